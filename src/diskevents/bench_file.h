// The benchmark's file: raw, unbuffered reads and writes (one system call each) on a file created
// exclusively, forcing to disk, and dropping the file's cached pages so reads come from the drive.
// Not thread-safe: one benchmark thread owns it. Errors throw std::system_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace orvo::diskevents {

class BenchFile {
 public:
  // Creates path exclusively (an existing file is an error).
  static std::unique_ptr<BenchFile> create(const std::filesystem::path& path);
  virtual ~BenchFile() = default;

  virtual void seek(std::uint64_t offset) = 0;
  // Writes all of it (loops over short writes).
  virtual void write(const std::uint8_t* data, std::size_t n) = 0;
  // One read; returns the bytes read (0 at the end).
  virtual std::size_t read(std::uint8_t* data, std::size_t n) = 0;
  // Flushes and forces the data to the disk.
  virtual void sync() = 0;
  // Drops cached pages so the next reads come from the drive (after sync).
  virtual void drop_cache() = 0;
  virtual std::uint64_t size() = 0;
  virtual void extend(std::uint64_t size) = 0;
};

}  // namespace orvo::diskevents
