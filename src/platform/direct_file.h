// Files read and written past the system's cache, so that every transfer reaches the device and
// its time is the device's: O_DIRECT on Linux, FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH
// on Windows. Offsets, lengths and buffer addresses must be multiples of kDirectAlign (an
// AlignedBuffer's are). A link at the path is never followed. Failures are error codes in the
// generic category where the cause has a portable name (no space, read-only, I/O error, ...);
// nothing throws but the buffer's allocation. One DirectFile belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

namespace orvo::platform {

inline constexpr std::size_t kDirectAlign = 4096;

// The calling thread's last operating-system error (errno, GetLastError) as a portable code.
std::error_code last_os_error();

class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t n)
      : size_((n + kDirectAlign - 1) / kDirectAlign * kDirectAlign),
        data_(static_cast<std::uint8_t*>(::operator new (size_, std::align_val_t{kDirectAlign}))) {}
  ~AlignedBuffer() { ::operator delete (data_, std::align_val_t{kDirectAlign}); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::uint8_t* data_;
};

class DirectFile {
 public:
  // With create_new the file is made here and must not exist yet; otherwise it must be an
  // existing regular file. Null with ec set when the system refuses (a file system without
  // direct I/O refuses with invalid_argument).
  static std::unique_ptr<DirectFile> open(const std::filesystem::path& path, bool create_new,
                                          std::error_code& ec);
  virtual ~DirectFile() = default;

  // One transfer at offset: the bytes read, fewer at the end of the file.
  virtual std::size_t read_at(std::uint64_t offset, std::uint8_t* data, std::size_t n,
                              std::error_code& ec) = 0;
  // Writes all n bytes at offset.
  virtual void write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t n,
                        std::error_code& ec) = 0;
  // Forces what was written, and the file's size, to the disk.
  virtual std::error_code sync() = 0;
  // Asks the system, not this object, whether the open handle goes past the cache.
  virtual bool bypasses_cache() const = 0;
};

}  // namespace orvo::platform
