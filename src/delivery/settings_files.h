// What the delivery settings and the workshop profile share about their files: the two folders
// they live in (the program folder, maybe a read-only USB stick, and the per-user folder), the
// one lock under which every read-modify-write of them runs, the tolerant JSON read, the
// crash-safe write, the program folder's write probe and the text rule for values read from
// the files. Any thread; callers hold the lock around their whole operation.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace orvo::delivery {

struct SettingsFolders {
  std::filesystem::path app_dir;   // the program folder
  std::filesystem::path user_dir;  // the per-user "OrvoVantrex" folder

  // The folders of this process (the runtime's program folder and per-user folder).
  static SettingsFolders of_process();
};

// The outcome of a save: the per-user file written, or why not.
struct SavedFile {
  std::filesystem::path path;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Held around every operation that reads and then writes these files, so a load on a delivery
// thread and a save on the UI thread never interleave their rewrites.
[[nodiscard]] std::unique_lock<std::mutex> lock_settings_files();

// Creates the per-user folder with its parents; an empty text on success, else why not (a link
// in its place or in place of any folder above it counts as a failure: nothing is read or written
// through it).
std::string ensure_user_dir(const std::filesystem::path& user_dir);

// A JSON object file: absent when it is missing, a link, not a regular file, larger than any
// settings file, unreadable, not JSON or not an object. A UTF-8 byte-order mark is skipped.
std::optional<common::Json> read_json_object_file(const std::filesystem::path& path);

// The JSON text these files are written in: two-space indentation, non-ASCII unescaped.
std::string settings_json_text(const common::Json& j, bool final_line_break);

// Writes through a temporary name and a flushed rename, so a crash or a power cut leaves the old
// file or the new one; an empty text on success.
std::string write_settings_file(const std::filesystem::path& path, std::string_view text);

// The write probe: a file ".write_test_<process id>" holding "ok" is written into the program
// folder and deleted again; false when that fails (a read-only stick).
bool program_folder_writable(const std::filesystem::path& app_dir);

// A value read from these files as text: texts as they are, whole numbers as their digits (a
// chat id written as a number, 1e12 included, gives "1000000000000"), other numbers and truth
// values in their JSON form; null, lists and objects give "".
std::string setting_text(const common::Json& v);

}  // namespace orvo::delivery
