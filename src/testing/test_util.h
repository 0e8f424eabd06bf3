// Helpers for tests only (header-only): temporary folders, files and fake executables put first
// on PATH, scoped environment variables and local times. Not linked into the program.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"

namespace orvo::testing {

class TempDir {
 public:
  TempDir() : path_(platform::make_private_dir(platform::temp_dir(), "orvo_test_").value_or("")) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// The whole file as bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A local calendar time, as the clock seams of the journal and the reports take it.
inline std::tm local_tm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

inline void write_text(const std::filesystem::path& p, const std::string& body) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << body;
}

// Writes an executable script (a "#!/bin/sh" line is added when body has no "#!").
inline std::filesystem::path write_script(const std::filesystem::path& p, const std::string& body) {
  write_text(p, body.rfind("#!", 0) == 0 ? body : "#!/bin/sh\n" + body);
  std::filesystem::permissions(p, std::filesystem::perms::owner_all |
                                      std::filesystem::perms::group_read |
                                      std::filesystem::perms::group_exec);
  return p;
}

// Sets (or unsets, with nullopt) an environment variable for the life of the guard.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    put(value);
  }
  ~ScopedEnv() { put(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void put(const std::optional<std::string>& value) const {
#ifdef _WIN32
    ::_putenv_s(name_.c_str(), value ? value->c_str() : "");  // Windows keeps no empty variable
#else
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Puts a folder first on PATH for the life of the guard.
class PathPrepend {
 public:
  explicit PathPrepend(const std::filesystem::path& dir)
      : env_("PATH", dir.string() + platform::detail::path_list_separator() +
                         (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin")) {}

 private:
  ScopedEnv env_;
};

}  // namespace orvo::testing
