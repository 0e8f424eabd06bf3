// No system certificate stores here: a folder given by a setting stands in for them.
#include "delivery/cert_store.h"

#include <algorithm>

#include "delivery/plain_file.h"

namespace orvo::delivery {

namespace {

// Equals 1,048,576 bytes for one file; a file above it is left out of the result.
constexpr std::size_t kMaxCertificateBytes = 1 << 20;

}  // namespace

std::optional<std::vector<std::string>> read_system_store(
    SystemStore store, const std::optional<std::filesystem::path>& standin_folder) {
  // No folder, or an empty path, gives no value; a folder that yields no readable file gives an
  // empty list instead.
  if (!standin_folder || standin_folder->empty()) return std::nullopt;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(*standin_folder / system_store_name(store), ec), end;
       !ec && it != end; it.increment(ec)) {
    files.push_back(it->path());
  }
  // Directory iteration has no defined order, so sorting keeps the result the same from run to
  // run.
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) {
    if (auto bytes = read_plain_file(f, kMaxCertificateBytes)) out.push_back(std::move(*bytes));
  }
  return out;
}

std::filesystem::path default_ca_bundle() { return "/etc/ssl/certs/ca-certificates.crt"; }

}  // namespace orvo::delivery
