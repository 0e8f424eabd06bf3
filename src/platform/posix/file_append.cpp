#include "platform/file_append.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvo::platform {

std::string append_file(const std::filesystem::path& path, std::string_view data, bool durable) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::string("open: ") + std::strerror(errno);
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string err = std::string("write: ") + std::strerror(errno);
      ::close(fd);
      return err;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (durable) ::fdatasync(fd);
  if (::close(fd) != 0) return std::string("close: ") + std::strerror(errno);
  return {};
}

}  // namespace orvo::platform
