// Appending to a journal-like file: one whole line per call, written with a single append so
// lines of several processes sharing the file never tear each other, and optionally flushed to
// the disk before returning. Failures are values; nothing throws. Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvo::platform {

// Appends data to path (created when missing). With durable, the data reaches the disk before
// the call returns; a failing disk flush is not reported. Returns an empty text on success,
// else a short description of what failed.
std::string append_file(const std::filesystem::path& path, std::string_view data,
                        bool durable = false);

}  // namespace orvo::platform
