#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/posix/write_all.h"

namespace orvo::platform::detail {

std::string write_file_atomic(const std::filesystem::path& path, const PieceProducer& produce,
                              bool durable, const std::function<std::string()>& next_suffix) {
  // O_EXCL makes the file new and ours: whatever sits at the name (a link planted towards another
  // file included, which O_NOFOLLOW refuses even when it dangles) fails the open instead.
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = path;
    tmp += ".tmp" + next_suffix();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::string("open: ") + os_error_text(errno);
  std::string err;
  try {
    produce([&](std::string_view piece) {
      if (err.empty()) err = write_all(fd, piece);
      return err.empty();
    });
  } catch (const std::exception& e) {
    err = std::string("texto: ") + e.what();
  }
  if (!err.empty()) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  }
  if (durable && ::fsync(fd) != 0) {
    const std::string err = std::string("fsync: ") + os_error_text(errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  }
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return std::string("close: ") + os_error_text(errno);
  }
  // rename replaces the name at path, so a link planted there is replaced, not followed.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string err = std::string("rename: ") + os_error_text(errno);
    ::unlink(tmp.c_str());
    return err;
  }
  return {};
}

}  // namespace orvo::platform::detail

namespace orvo::platform {

std::optional<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                                      std::string_view prefix) {
  // mkdtemp makes the folder with mode 0700 in one step, so there is no moment in which it is
  // open to others.
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(tmpl);
}

}  // namespace orvo::platform
