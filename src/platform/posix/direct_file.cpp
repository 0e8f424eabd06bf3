#include "platform/direct_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvo::platform {
namespace {

class PosixDirectFile final : public DirectFile {
 public:
  explicit PosixDirectFile(int fd) : fd_(fd) {}
  ~PosixDirectFile() override { ::close(fd_); }
  PosixDirectFile(const PosixDirectFile&) = delete;
  PosixDirectFile& operator=(const PosixDirectFile&) = delete;

  std::size_t read_at(std::uint64_t offset, std::uint8_t* data, std::size_t n,
                      std::error_code& ec) override {
    for (;;) {
      const ssize_t r = ::pread(fd_, data, n, static_cast<off_t>(offset));
      if (r >= 0) return static_cast<std::size_t>(r);
      if (errno != EINTR) {
        ec = last_os_error();
        return 0;
      }
    }
  }
  void write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t n,
                std::error_code& ec) override {
    while (n > 0) {
      const ssize_t w = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ec = w < 0 ? last_os_error() : std::make_error_code(std::errc::no_space_on_device);
        return;
      }
      data += w;
      offset += static_cast<std::uint64_t>(w);
      n -= static_cast<std::size_t>(w);
    }
  }
  std::error_code sync() override {
    return ::fdatasync(fd_) == 0 ? std::error_code() : last_os_error();
  }
  bool bypasses_cache() const override {
    const int flags = ::fcntl(fd_, F_GETFL);
    return flags >= 0 && (flags & O_DIRECT) != 0;
  }

 private:
  int fd_;
};

}  // namespace

std::error_code last_os_error() { return {errno, std::generic_category()}; }

std::unique_ptr<DirectFile> DirectFile::open(const std::filesystem::path& path, bool create_new,
                                             std::error_code& ec) {
  const int flags =
      O_RDWR | O_DIRECT | O_NOFOLLOW | O_CLOEXEC | (create_new ? O_CREAT | O_EXCL : 0);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    ec = last_os_error();
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    ec = std::make_error_code(std::errc::not_supported);
    return nullptr;
  }
  ec.clear();
  return std::make_unique<PosixDirectFile>(fd);
}

}  // namespace orvo::platform
