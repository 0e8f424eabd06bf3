// Writes a whole buffer to a file descriptor, going on after short writes and interruptions.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace orvo::platform {

// Empty on success, else "write: " and the reason.
inline std::string write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string("write: ") + os_error_text(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace orvo::platform
