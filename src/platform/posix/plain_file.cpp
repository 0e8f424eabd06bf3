#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace orvo::platform {

namespace {

// The file's bytes, whole or its last max_bytes; see files.h.
std::optional<std::string> read_plain(const std::filesystem::path& path, std::size_t max_bytes,
                                      bool tail) {
  // O_NOFOLLOW refuses a link at the name; O_NONBLOCK keeps a planted FIFO from blocking the
  // open, and fstat then refuses it with anything else that is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      (tail || static_cast<std::size_t>(st.st_size) <= max_bytes)) {
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::size_t want = size < max_bytes ? size : max_bytes;
    std::string bytes(want, '\0');
    std::size_t got = 0;
    if (::lseek(fd, static_cast<off_t>(size - want), SEEK_SET) >= 0) {
      while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
    }
    if (got == bytes.size()) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<std::string> read_plain_file(const std::filesystem::path& path,
                                           std::size_t max_bytes) {
  return read_plain(path, max_bytes, false);
}

std::optional<std::string> read_plain_file_tail(const std::filesystem::path& path,
                                                std::size_t max_bytes) {
  return read_plain(path, max_bytes, true);
}

bool is_plain_dir(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace orvo::platform
