// Windows side: writes through one handle; reads through a second handle opened without the
// system cache (FILE_FLAG_NO_BUFFERING), with sector-aligned offsets and buffers, so the verify
// pass compares what the drive returns.
#include "diskevents/bench_file.h"

#include <malloc.h>
#include <windows.h>

#include <cstring>
#include <system_error>

#include "platform/direct_file.h"

namespace orvo::diskevents {
namespace {

// Unbuffered reads need the offset, length and buffer address to be multiples of the sector size;
// 4096 suits both 512-byte and 4096-byte sectors.
constexpr std::size_t kAlign = 4096;

// Must come straight after the failing call, before another one replaces the thread's last error.
[[noreturn]] void fail(std::string_view doing) {
  throw_storage_error(platform::last_os_error(), doing);
}

// Codes by which a file system says it does not know the request; a full disk is not among them
// and still fails.
bool reservation_unsupported(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Owns both handles and the aligned buffer. pos_ mirrors the write handle's position, because
// reads use another handle and pass their offset explicitly.
class WinBenchFile final : public BenchFile {
 public:
  WinBenchFile(HANDLE w, std::filesystem::path path) : w_(w), path_(std::move(path)) {}
  ~WinBenchFile() override {
    if (r_ != INVALID_HANDLE_VALUE) CloseHandle(r_);
    CloseHandle(w_);
    _aligned_free(bounce_);
  }

  void seek(std::uint64_t offset) override {
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(w_, li, nullptr, FILE_BEGIN)) fail("posicionamento no arquivo");
    pos_ = offset;
  }
  void write(const std::uint8_t* data, std::size_t n) override {
    // WriteFile may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (n > 0) {
      DWORD done = 0;
      if (!WriteFile(w_, data, static_cast<DWORD>(n), &done, nullptr))
        fail("grava\xC3\xA7\xC3\xA3o");
      data += done;
      n -= done;
      pos_ += done;
    }
  }
  std::size_t read(std::uint8_t* data, std::size_t n) override {
    if (r_ == INVALID_HANDLE_VALUE) open_reader();
    // Aligned window around [pos_, pos_ + n).
    const std::uint64_t start = pos_ / kAlign * kAlign;
    const std::size_t lead = static_cast<std::size_t>(pos_ - start);
    // With pos_ 8000 and n 500, start is 4096, lead 3904 and want 8192: two whole sectors for a
    // range that crosses their border.
    const std::size_t want = (lead + n + kAlign - 1) / kAlign * kAlign;
    ensure_bounce(want);
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(start);
    ov.OffsetHigh = static_cast<DWORD>(start >> 32);
    DWORD got = 0;
    // Reading at the end of the file with an explicit offset reports ERROR_HANDLE_EOF; that is a
    // read of 0 bytes, not a failure.
    if (!ReadFile(r_, bounce_, static_cast<DWORD>(want), &got, &ov) &&
        GetLastError() != ERROR_HANDLE_EOF) {
      fail("leitura");
    }
    // Near the end got may not even reach lead; the check keeps the unsigned subtraction from
    // wrapping.
    const std::size_t avail = got > lead ? got - lead : 0;
    const std::size_t out = avail < n ? avail : n;
    std::memcpy(data, bounce_ + lead, out);
    pos_ += out;
    // Moves the write handle along, so a following write continues after the bytes just read.
    seek(pos_);
    return out;
  }
  void sync() override {
    if (!FlushFileBuffers(w_)) fail("descarga para o disco");
  }
  void drop_cache() override {
    if (r_ != INVALID_HANDLE_VALUE) CloseHandle(r_);
    r_ = INVALID_HANDLE_VALUE;  // reopened unbuffered on the next read
  }
  std::uint64_t size() override {
    LARGE_INTEGER li{};
    if (!GetFileSizeEx(w_, &li)) fail("tamanho do arquivo");
    return static_cast<std::uint64_t>(li.QuadPart);
  }
  void preallocate(std::uint64_t size) override {
    FILE_ALLOCATION_INFO alloc{};
    alloc.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    FILE_END_OF_FILE_INFO eof{};
    eof.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    // Space is reserved first and the length set afterwards, so size() reports the full size
    // before any data is written.
    if (!SetFileInformationByHandle(w_, FileAllocationInfo, &alloc, sizeof alloc) &&
        !reservation_unsupported(GetLastError())) {
      fail("reserva de espa\xC3\xA7o");
    }
    // A file system without reservation gets the length alone.
    if (!SetFileInformationByHandle(w_, FileEndOfFileInfo, &eof, sizeof eof)) {
      fail("reserva de espa\xC3\xA7o");
    }
  }

 private:
  void open_reader() {
    // Write sharing is required because w_ is still open for writing; without it the open fails
    // with a sharing violation.
    r_ = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (r_ == INVALID_HANDLE_VALUE) fail("abertura para leitura");
  }
  void ensure_bounce(std::size_t n) {
    // The buffer only grows; old contents can go, since each read fills it anew.
    if (n <= bounce_size_) return;
    _aligned_free(bounce_);
    bounce_ = static_cast<std::uint8_t*>(_aligned_malloc(n, kAlign));
    if (!bounce_) throw std::bad_alloc();
    bounce_size_ = n;
  }

  HANDLE w_;
  HANDLE r_ = INVALID_HANDLE_VALUE;
  std::filesystem::path path_;
  std::uint64_t pos_ = 0;
  std::uint8_t* bounce_ = nullptr;
  std::size_t bounce_size_ = 0;
};

}  // namespace

std::unique_ptr<BenchFile> BenchFile::create(const std::filesystem::path& path) {
  // CREATE_NEW refuses an existing file, so nothing is overwritten; read sharing lets
  // open_reader() in later.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("cria\xC3\xA7\xC3\xA3o do arquivo de teste");
  return std::make_unique<WinBenchFile>(h, path);
}

}  // namespace orvo::diskevents
