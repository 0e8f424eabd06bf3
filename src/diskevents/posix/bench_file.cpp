#include "diskevents/bench_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/direct_file.h"

namespace orvo::diskevents {
namespace {

[[noreturn]] void fail(std::string_view doing) {
  throw_storage_error(platform::last_os_error(), doing);
}

class PosixBenchFile final : public BenchFile {
 public:
  explicit PosixBenchFile(int fd) : fd_(fd) {}
  ~PosixBenchFile() override { ::close(fd_); }
  PosixBenchFile(const PosixBenchFile&) = delete;
  PosixBenchFile& operator=(const PosixBenchFile&) = delete;

  void seek(std::uint64_t offset) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) fail("posicionamento no arquivo");
  }
  void write(const std::uint8_t* data, std::size_t n) override {
    while (n > 0) {
      const ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        fail("grava\xC3\xA7\xC3\xA3o");
      }
      data += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  std::size_t read(std::uint8_t* data, std::size_t n) override {
    for (;;) {
      const ssize_t r = ::read(fd_, data, n);
      if (r >= 0) return static_cast<std::size_t>(r);
      if (errno != EINTR) fail("leitura");
    }
  }
  void sync() override {
    if (::fdatasync(fd_) != 0) fail("descarga para o disco");
  }
  void drop_cache() override { ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED); }
  std::uint64_t size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail("tamanho do arquivo");
    return static_cast<std::uint64_t>(st.st_size);
  }
  void preallocate(std::uint64_t size) override {
    // posix_fallocate answers with the error instead of setting errno.
    const int e = ::posix_fallocate(fd_, 0, static_cast<off_t>(size));
    if (e == 0) return;
    if (e == EOPNOTSUPP || e == EINVAL) {  // a file system without reservation: length only
      if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return;
      fail("reserva de espa\xC3\xA7o");
    }
    throw_storage_error({e, std::generic_category()}, "reserva de espa\xC3\xA7o");
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<BenchFile> BenchFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail("cria\xC3\xA7\xC3\xA3o do arquivo de teste");
  return std::make_unique<PosixBenchFile>(fd);
}

}  // namespace orvo::diskevents
