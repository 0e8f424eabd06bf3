// Appending to a journal-like file: one whole line per call, written with a single append so
// lines of several processes sharing the file never tear each other, and optionally flushed to
// the disk before returning. The journal's folder may be open to an unelevated user while this
// program runs elevated, so an append writes only into a plain file with a single name, never
// through a link planted at the path, and a line that cannot be written whole is taken back.
// Failures are values; nothing throws. append_file is thread-safe; one JournalFile is not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::platform {

// Which file a path named when it was opened, whatever it is called now.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Appends data to path (created when missing). With durable, the data reaches the disk before
// the call returns; a failing disk flush is not reported. Returns an empty text on success,
// else a short description of what failed. Nothing is written into a symbolic link or junction,
// a file with more than one name (a hard link), a folder or a device found at path. When the
// data cannot be written whole (a full disk), the file is cut back to its size before the call.
std::string append_file(const std::filesystem::path& path, std::string_view data,
                        bool durable = false);

// A journal appended to over a session: the first append that succeeds remembers the file the
// path named, and every later one refuses to write when the path has come to name another file
// (the journal was swapped behind the writer's back).
class JournalFile {
 public:
  explicit JournalFile(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }
  // As append_file, and refuses another file than the remembered one.
  std::string append(std::string_view data, bool durable = false);

 private:
  std::filesystem::path path_;
  std::optional<FileIdentity> file_;
};

namespace detail {

// The append with its checks. expected, when set, is the only file written into; written
// receives the file that was. Each side's file_append.cpp defines it.
std::string append_checked(const std::filesystem::path& path, std::string_view data, bool durable,
                           const std::optional<FileIdentity>& expected, FileIdentity& written);

// The words of the refusals, the same on every system.
inline constexpr std::string_view kRefusedLink = "recusado: há um link no lugar do arquivo";
inline constexpr std::string_view kRefusedNotPlain = "recusado: não é um arquivo comum";
inline constexpr std::string_view kRefusedManyNames = "recusado: o arquivo tem mais de um nome";
inline constexpr std::string_view kRefusedSwapped = "recusado: o arquivo foi trocado por outro";

}  // namespace detail

}  // namespace orvo::platform
