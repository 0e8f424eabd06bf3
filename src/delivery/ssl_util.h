// The one HTTPS opener of the delivery side. Shop PCs often run an antivirus or proxy that puts
// its own certificate into the chain, so each request tries several trust sources in a fixed
// order, moving on only after a certificate failure; every source verifies the chain and the
// host name. Nothing is cached between calls. Each call is independent and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "delivery/cert_store.h"

namespace orvo::delivery {

struct TrustSettings {
  // Stands in for the Windows stores where the system has none (see cert_store.h); ignored on
  // Windows. Unset: no store source here.
  std::optional<std::filesystem::path> system_store_folder{};
  std::filesystem::path ca_bundle = default_ca_bundle();
};

enum class TrustSourceKind {
  kSystemStores,   // the Windows "ROOT" store anchors trust, "CA" only helps build chains
  kCaBundle,       // only the roots of the CA bundle
  kTlsDefaults,    // the TLS library's default trust paths
  kClientDefault,  // the HTTP client's own default handling
};

namespace detail {
struct StoreCertificates;  // the stores' certificates, parsed once per request
}

struct TrustSource {
  TrustSourceKind kind = TrustSourceKind::kClientDefault;
  std::shared_ptr<const detail::StoreCertificates> store;  // kSystemStores only
};

const char* trust_source_name(TrustSourceKind kind);

// The trust sources available now, in the order of trial, each at most once; never empty (the
// HTTP client's default always comes last). The stores source is left out when the stores gave
// no certificate and the TLS library's default paths hold none either; the bundle source when
// the bundle holds no certificate.
std::vector<TrustSource> iter_ssl_contexts(const TrustSettings& settings);

inline constexpr std::size_t kDefaultMaxResponseBytes = std::size_t{4} << 20;
inline constexpr double kDefaultUrlopenTimeoutS = 30.0;

// Takes a successful answer's body block by block, with the length the server announced (absent
// without a Content-Length); returning false stops the transfer.
using BodySink =
    std::function<bool(std::string_view block, std::optional<std::uint64_t> announced)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::optional<std::string> body{};  // sent again on every attempt
  std::size_t max_response_bytes = kDefaultMaxResponseBytes;
  // Streams a 2xx body here instead of keeping it in the response (other answers are kept as
  // usual); max_response_bytes still bounds it.
  BodySink body_sink{};
  // Above 0: the whole transfer has no time limit, so a large body on a slow line can finish, and
  // is cut once no byte has moved either way for this long; urlopen's time-out then bounds the
  // connection alone.
  double idle_timeout_s = 0;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // the status line's phrase; empty over HTTP/2
  std::string body;
};

// A request that got no answer. The text is built from the client's and the TLS library's fixed
// messages only, never from the client's error buffer, so it names no address.
struct TransferFailure {
  int code = 0;                      // the HTTP client's result code
  bool certificate_problem = false;  // the peer's certificate did not verify with that source
  bool too_large = false;            // the answer passed max_response_bytes
  std::string text{};
};

struct UrlOpenResult {
  std::optional<HttpResponse> response;  // any status the server answered with
  std::optional<TransferFailure> failure;
  int attempts = 0;
  std::optional<TrustSourceKind> answered_with;
};

// Sends the request with each trust source in turn: an answer, whatever its status, ends the
// trial at once, so does any failure but a certificate one; after the last source its failure is
// the result. The time-out bounds each attempt (its connection only, with an idle time-out).
UrlOpenResult urlopen(const HttpRequest& request, const TrustSettings& trust,
                      double timeout_s = kDefaultUrlopenTimeoutS);

// The operator-facing text of a failure: the fixed antivirus/proxy advice for a certificate
// failure, else the first line of the text cut to 220 characters.
std::string humanize_ssl_error(std::string_view text);
std::string humanize_ssl_error(const TransferFailure& failure);

}  // namespace orvo::delivery
