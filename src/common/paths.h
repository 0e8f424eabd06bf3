// The text form of file-system paths. Texts in this program are UTF-8, while a path's native
// narrow form on Windows is the ANSI code page, which loses every character outside it; these two
// convert through UTF-8 on every system. Pure and thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvo::common {

// The path as UTF-8 text, for records, logs and child-process arguments.
std::string path_text(const std::filesystem::path& p);
// The path a UTF-8 text names (a setting, a record, a tool's output).
std::filesystem::path path_from_text(std::string_view text);

}  // namespace orvo::common
