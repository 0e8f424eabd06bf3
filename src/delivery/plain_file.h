// Reads and folder checks for places another user may write while this program runs elevated
// (the per-user folder, a USB stick): a link found there is never followed, so nobody can make
// the program read or write through it into a file of their choosing. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace orvo::delivery {

// The bytes of a regular file of at most max_bytes; absent for a link, anything but a regular
// file, a larger file, or a read error.
std::optional<std::string> read_plain_file(const std::filesystem::path& path,
                                           std::size_t max_bytes);

// A folder that is itself a folder, not a link or junction to one.
bool is_plain_dir(const std::filesystem::path& path);

// A new file at path opened for binary writing, never one found there: any name that exists, a
// planted link included, is refused (null), so nothing is written through somebody else's link.
std::FILE* create_new_file(const std::filesystem::path& path);

}  // namespace orvo::delivery
