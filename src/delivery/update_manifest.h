// The update check: fetch the manifest from the shop's object store, accept it only with a valid
// Ed25519 signature by one of the build's public keys over every field that changes what is
// installed or shown, and decide whether it offers an update. Blocking, on the caller's thread;
// stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "delivery/update_settings.h"

namespace orvo::delivery {

// An update that is offered.
struct UpdateInfo {
  std::string version;
  std::string url;
  std::string sha256;                 // lower case
  std::optional<std::uint64_t> size;  // bytes; the download never takes more
  std::string notes;
  std::optional<std::string> min_version;
  std::string current;  // the running version
  bool forced = false;  // min_version is above the running version
};

inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;
inline constexpr double kManifestTimeoutS = 8.0;

// The manifest fields the signature covers, in this order.
inline constexpr const char* kSignedManifestFields[] = {"version", "url",         "sha256", "size",
                                                        "channel", "min_version", "notes"};

// The exact bytes a manifest's signature is made over: a fixed first line, then one line per
// signed field, "name=" and the member's compact JSON ("null" when absent). JSON escapes line
// breaks, so no value can pass for another field; the release tool signs the same text.
std::string manifest_signed_text(const common::Json& manifest);

// Empty when `signature` (128 hexadecimal digits, any case) is a valid Ed25519 signature of the
// signed text by one of the keys; else the reason it is refused.
std::string check_manifest_signature(const common::Json& manifest,
                                     const std::vector<std::string>& public_keys);

// The user agents tried in order: the program's own, then a browser's for stores behind a filter
// that turns unknown agents away.
std::vector<std::string> update_user_agents();

// The offer, nothing (updates off, no newer version, or a beta on the stable channel), or why the
// check failed. A manifest that is unsigned, wrongly signed, over 1 MiB, not HTTPS, not an object
// or incomplete is never offered; nor is a version not newer than the running one, even when
// min_version says the running one is too old.
UpdateResult<UpdateInfo> fetch_update_info(const UpdateContext& ctx,
                                           double timeout_s = kManifestTimeoutS);

// Reads a manifest whose signature has been checked (steps shared by the fuzz target).
UpdateResult<UpdateInfo> read_update_info(const common::Json& manifest, const UpdateContext& ctx);

}  // namespace orvo::delivery
