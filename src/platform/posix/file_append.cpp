#include "platform/file_append.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/write_all.h"

namespace orvo::platform::detail {
namespace {

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// What the open file is, or why it is refused.
std::string check_open_file(int fd, const std::optional<FileIdentity>& expected, FileIdentity& id) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error("fstat");
  if (!S_ISREG(st.st_mode)) return std::string(kRefusedNotPlain);
  if (st.st_nlink != 1) return std::string(kRefusedManyNames);
  id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  if (expected && *expected != id) return std::string(kRefusedSwapped);
  return {};
}

// Writes data at the end of the file whole, or cuts the file back to where it ended, so that a
// line cut short (a full disk, a size limit) is never left for the next line to be glued to.
// Another process of this program appending at the same time waits on the lock, so "where it
// ended" is not a line of theirs.
std::string append_whole(int fd, std::string_view data) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return os_error("flock");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error("fstat");
  auto err = write_all(fd, data);
  if (!err.empty() && ::ftruncate(fd, st.st_size) != 0) {
    err += "; ftruncate: " + std::string(std::strerror(errno));
  }
  return err;
}

}  // namespace

std::string append_checked(const std::filesystem::path& path, std::string_view data, bool durable,
                           const std::optional<FileIdentity>& expected, FileIdentity& written) {
  // O_NOFOLLOW refuses a symbolic link at the path, dangling or not, so nothing is written or
  // created where it points; O_NONBLOCK keeps a FIFO planted there from holding the open.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return errno == ELOOP ? std::string(kRefusedLink) : os_error("open");
  FileIdentity id;
  auto err = check_open_file(fd, expected, id);
  if (err.empty()) err = append_whole(fd, data);
  if (err.empty() && durable) ::fdatasync(fd);
  if (::close(fd) != 0 && err.empty()) err = os_error("close");
  if (err.empty()) written = id;
  return err;
}

}  // namespace orvo::platform::detail
