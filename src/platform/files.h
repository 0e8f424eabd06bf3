// Whole-file reads and crash-safe writes. Writes go to a temporary name in the same folder,
// are flushed, and then renamed over the target, so a reader sees the old file or the new one,
// never a torn one. The folders written are often open to an unelevated user while this program
// runs elevated, so the temporary file is always a new file of its own under a name nobody can
// guess, never something found at that name. Failures are values; nothing throws.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::platform {

// A C library error number (errno) as the operator reads it, in Portuguese: the common causes of
// a failed file write by name, any other with its number and the system's own text.
std::string os_error_text(int code);

std::optional<std::string> read_file(const std::filesystem::path& path);
// The first line of a small text file (sysfs, procfs), blanks around it trimmed; absent when the
// file cannot be read.
std::optional<std::string> read_first_line(const std::filesystem::path& path);
// A regular file, after links; false on any error.
bool is_file(const std::filesystem::path& path);

// Reads from places another user may write while this program runs elevated (the per-user
// folder, a USB stick, the crash journal's folder): a link found there is never followed, so
// nobody can make the program read a file of their choosing through it.
// The bytes of a regular file of at most max_bytes; absent for a link, anything but a regular
// file, a larger file, or a read error.
std::optional<std::string> read_plain_file(const std::filesystem::path& path,
                                           std::size_t max_bytes);
// The same file's last max_bytes (all of a smaller one).
std::optional<std::string> read_plain_file_tail(const std::filesystem::path& path,
                                                std::size_t max_bytes);
// A folder that is itself a folder, not a link or junction to one.
bool is_plain_dir(const std::filesystem::path& path);

// Returns an empty text on success, else a short description of what failed.
// With durable, the data is fsynced before the rename. A link or any other file found at the
// target is replaced, never written through.
std::string write_file_atomic(const std::filesystem::path& path, std::string_view data,
                              bool durable = false);

// The same write for a text made piece by piece, never held whole: produce hands each piece to
// the sink in order, and the sink answers false once the file can no longer be written (produce
// may then stop early; the write fails either way).
using PieceSink = std::function<bool(std::string_view)>;
using PieceProducer = std::function<void(const PieceSink&)>;
std::string write_file_atomic_in_pieces(const std::filesystem::path& path,
                                        const PieceProducer& produce, bool durable = false);

// Whether a file name is one the crash-safe writes give their temporary files ("<target>.tmp" and
// sixteen hexadecimal digits): one found when no write runs was left by a write that was killed.
bool is_interrupted_write_name(std::string_view name);

// Temporary files and folders this process is still using (a dump zip being sent), which its own
// purges of temporary files spare; what a process left when it ended is held by nobody.
void hold_temporary(const std::filesystem::path& path);
void release_temporary(const std::filesystem::path& path);
// Whether path, or anything below it, is held.
bool temporary_held(const std::filesystem::path& path);

// Makes a new folder named prefix plus random characters inside parent, which no other user can
// enter, for files that would otherwise sit under fixed names in a shared folder where someone
// else could plant or read them. nullopt when no such folder can be made.
std::optional<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                                      std::string_view prefix);

namespace detail {

// Sixteen hex digits from the system's random source, for names another user cannot guess.
std::string random_suffix();

// The crash-safe write with its temporary names ("<target>.tmp" and a suffix) taken from
// next_suffix: a name that is taken, by anything, is passed over for the next one, and after a
// few taken names the write fails. Each side's files.cpp defines it; tests choose the names.
std::string write_file_atomic(const std::filesystem::path& path, const PieceProducer& produce,
                              bool durable, const std::function<std::string()>& next_suffix);

}  // namespace detail

}  // namespace orvo::platform
