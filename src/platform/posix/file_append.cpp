#include "platform/file_append.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/write_all.h"

namespace orvo::platform {

std::string append_file(const std::filesystem::path& path, std::string_view data, bool durable) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::string("open: ") + std::strerror(errno);
  if (auto err = write_all(fd, data); !err.empty()) {
    ::close(fd);
    return err;
  }
  if (durable) ::fdatasync(fd);
  if (::close(fd) != 0) return std::string("close: ") + std::strerror(errno);
  return {};
}

}  // namespace orvo::platform
