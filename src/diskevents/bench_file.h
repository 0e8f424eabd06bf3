// The benchmark's file for its sequential passes: raw, unbuffered reads and writes (one system
// call each) on a file created exclusively, room reserved before the timed write, forcing to
// disk, and dropping the file's cached pages so reads come from the drive. Not thread-safe: one
// benchmark thread owns it. Its failures, and those of every storage test, are StorageError:
// told in Portuguese, without the system's English text, with the cause kept in code().
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace orvo::diskevents {

class StorageError : public std::system_error {
 public:
  StorageError(std::error_code ec, std::string text)
      : std::system_error(ec), text_(std::make_shared<const std::string>(std::move(text))) {}
  const char* what() const noexcept override { return text_->c_str(); }

 private:
  std::shared_ptr<const std::string> text_;  // shared, so copying the error cannot throw
};

// What went wrong, as the operator reads it: "sem espaço no volume", "volume somente leitura",
// "erro de E/S", ...; an unnamed cause gives "erro do sistema {number}".
inline std::string storage_error_words(const std::error_code& ec) {
  static const std::pair<std::errc, const char*> kWords[] = {
      {std::errc::no_space_on_device, "sem espa\xC3\xA7o no volume"},
      {std::errc::read_only_file_system, "volume somente leitura"},
      {std::errc::io_error, "erro de E/S"},
      {std::errc::permission_denied, "acesso negado"},
      {std::errc::operation_not_permitted, "acesso negado"},
      {std::errc::no_such_file_or_directory, "arquivo ou pasta inexistente"},
      {std::errc::file_exists, "o arquivo j\xC3\xA1 existe"},
      {std::errc::not_a_directory, "um arquivo ocupa o lugar da pasta"},
      {std::errc::invalid_argument, "opera\xC3\xA7\xC3\xA3o recusada pelo volume"},
      {std::errc::not_supported, "opera\xC3\xA7\xC3\xA3o n\xC3\xA3o suportada pelo volume"},
      {std::errc::operation_not_supported,
       "opera\xC3\xA7\xC3\xA3o n\xC3\xA3o suportada pelo volume"},
      {std::errc::not_enough_memory, "mem\xC3\xB3ria insuficiente"},
      {std::errc::no_such_device, "unidade indispon\xC3\xADvel"},
      {std::errc::no_such_device_or_address, "unidade indispon\xC3\xADvel"},
      {std::errc::device_or_resource_busy, "volume ocupado"},
      {std::errc::file_too_large, "arquivo grande demais para o volume"},
  };
  for (const auto& [cond, words] : kWords) {
    if (ec == cond) return words;
  }
  return "erro do sistema " + std::to_string(ec.value());
}

// "{words} ({doing})", such as "erro de E/S (leitura sequencial)".
[[noreturn]] inline void throw_storage_error(const std::error_code& ec, std::string_view doing) {
  throw StorageError(ec, storage_error_words(ec) + " (" + std::string(doing) + ")");
}

class BenchFile {
 public:
  // Creates path exclusively (an existing file, or a link at the path, is an error).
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
  // Reserves size bytes on the volume and makes them the file's length, so a timed write
  // measures writing, not the file system finding room.
  virtual void preallocate(std::uint64_t size) = 0;
};

}  // namespace orvo::diskevents
