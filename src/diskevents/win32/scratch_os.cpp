#include "diskevents/scratch_os.h"

#include <cstdio>

#include "platform/system.h"

namespace orvo::diskevents::scratch_os {

std::filesystem::path system_root() {
  auto sys = platform::get_env_or("SystemDrive", "C:");
  if (sys.back() != '\\') sys += '\\';
  return sys;
}

std::filesystem::path c_root() { return "C:\\"; }

std::filesystem::path drive_root(const std::string& drive) {
  return drive.empty() || drive.back() == '\\' ? drive : drive + "\\";
}

bool file_names_ignore_case() { return true; }

bool accepts_new_files(const std::filesystem::path&) { return true; }

bool create_new_file(const std::filesystem::path& path) {
  FILE* f = _wfopen(path.c_str(), L"wbx");
  return f && std::fclose(f) == 0;
}

}  // namespace orvo::diskevents::scratch_os
