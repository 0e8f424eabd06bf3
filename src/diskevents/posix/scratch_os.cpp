#include "diskevents/scratch_os.h"

#include <unistd.h>

#include <cstdio>

namespace orvo::diskevents::scratch_os {

std::filesystem::path system_root() { return "/"; }

std::filesystem::path c_root() { return "/"; }

std::filesystem::path drive_root(const std::string& drive) { return drive == "C:" ? "/" : drive; }

bool file_names_ignore_case() { return false; }

bool accepts_new_files(const std::filesystem::path& dir) {
  return ::access(dir.c_str(), W_OK) == 0;
}

bool create_new_file(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "wbx");
  return f && std::fclose(f) == 0;
}

bool is_link(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

void remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  // remove_all removes links inside the folder as links; only the top needs telling apart.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
    std::filesystem::remove_all(path, ec);
  } else {
    std::filesystem::remove(path, ec);
  }
}

}  // namespace orvo::diskevents::scratch_os
