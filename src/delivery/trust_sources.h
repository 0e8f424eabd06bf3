// Inside the HTTPS opener: how one trust source is put on one HTTP client handle.
#pragma once

#include <curl/curl.h>

#include "delivery/ssl_util.h"

namespace orvo::delivery::detail {

// Sets the handle's trust anchors (and, for the stores, the chain helpers) to those of the
// source. False when the client refuses a setting, and the attempt is then not made.
bool apply_trust_source(CURL* handle, const TrustSource& source, const TrustSettings& settings);

}  // namespace orvo::delivery::detail
