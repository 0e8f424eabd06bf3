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

}  // namespace orvo::diskevents::scratch_os
