#include "diskevents/bench_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvo::diskevents {
namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

class PosixBenchFile final : public BenchFile {
 public:
  explicit PosixBenchFile(int fd) : fd_(fd) {}
  ~PosixBenchFile() override { ::close(fd_); }

  void seek(std::uint64_t offset) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) fail("lseek");
  }
  void write(const std::uint8_t* data, std::size_t n) override {
    while (n > 0) {
      const ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        fail("write");
      }
      data += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  std::size_t read(std::uint8_t* data, std::size_t n) override {
    for (;;) {
      const ssize_t r = ::read(fd_, data, n);
      if (r >= 0) return static_cast<std::size_t>(r);
      if (errno != EINTR) fail("read");
    }
  }
  void sync() override {
    if (::fdatasync(fd_) != 0) fail("fdatasync");
  }
  void drop_cache() override { ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED); }
  std::uint64_t size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail("fstat");
    return static_cast<std::uint64_t>(st.st_size);
  }
  void extend(std::uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) fail("ftruncate");
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<BenchFile> BenchFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail("open");
  return std::make_unique<PosixBenchFile>(fd);
}

}  // namespace orvo::diskevents
