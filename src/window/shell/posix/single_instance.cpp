#include "window/shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace orvo::window {

namespace {
int g_lock_fd = -1;  // main thread only
}  // namespace

InstanceCheck acquire_single_instance(const std::filesystem::path& user_dir) {
  std::error_code ec;
  std::filesystem::create_directories(user_dir, ec);
  // The folder belongs to the user while this process may run as root: neither it nor the lock
  // file is followed through a link.
  const int dir = ::open(user_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return InstanceCheck::check_failed;
  const std::string name(SINGLE_INSTANCE_LOCK_FILE);
  // Close-on-exec, so a worker or helper started later never carries the lock past this process.
  const int fd = ::openat(dir, name.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  ::close(dir);
  if (fd < 0) return InstanceCheck::check_failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return InstanceCheck::check_failed;
  }
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    g_lock_fd = fd;  // stays open until released or the process ends
    return InstanceCheck::only_copy;
  }
  const int err = errno;
  ::close(fd);
  return err == EWOULDBLOCK ? InstanceCheck::another_copy_open : InstanceCheck::check_failed;
}

void release_single_instance() {
  if (g_lock_fd < 0) return;
  ::close(g_lock_fd);  // the lock goes with the last descriptor of the open file
  g_lock_fd = -1;
}

}  // namespace orvo::window
