// No system certificate stores here: a folder given by a setting stands in for them.
#include "delivery/cert_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace orvo::delivery {

namespace {

constexpr off_t kMaxCertificateBytes = 1 << 20;

// The file's bytes, or absent for a link, anything but a regular file, or an oversized one: the
// folder may be writable by someone other than this elevated process.
std::optional<std::string> read_plain_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxCertificateBytes) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == bytes.size()) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> read_system_store(
    SystemStore store, const std::optional<std::filesystem::path>& standin_folder) {
  if (!standin_folder || standin_folder->empty()) return std::nullopt;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(*standin_folder / system_store_name(store), ec), end;
       !ec && it != end; it.increment(ec)) {
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) {
    if (auto bytes = read_plain_file(f)) out.push_back(std::move(*bytes));
  }
  return out;
}

std::filesystem::path default_ca_bundle() { return "/etc/ssl/certs/ca-certificates.crt"; }

}  // namespace orvo::delivery
