// Whole-file reads and crash-safe writes. Writes go to a temporary name in the same folder,
// are flushed, and then renamed over the target, so a reader sees the old file or the new one,
// never a torn one. Failures are values; nothing throws.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::platform {

std::optional<std::string> read_file(const std::filesystem::path& path);

// Returns an empty text on success, else a short description of what failed.
// With durable, the data is fsynced before the rename.
std::string write_file_atomic(const std::filesystem::path& path, std::string_view data,
                              bool durable = false);

// Makes a new folder named prefix plus random characters inside parent, which no other user can
// enter, for files that would otherwise sit under fixed names in a shared folder where someone
// else could plant or read them. nullopt when no such folder can be made.
std::optional<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                                      std::string_view prefix);

}  // namespace orvo::platform
