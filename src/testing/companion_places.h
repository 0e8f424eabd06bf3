// Test-only: folders with real owners and modes for the lookups of companion programs, and a
// policy whose lines a test reads. Owners can only be set by root: tests that use these skip
// elsewhere.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/companion.h"
#include "testing/test_util.h"

namespace orvo::testing {

inline constexpr uid_t kNobody = 65534;

class CompanionPlaces {
 public:
  CompanionPlaces() {
    for (const auto& d : {system(), world_writable(), user_owned()}) {
      std::filesystem::create_directories(d);
    }
    // The temporary folder itself is root's with the sticky bit: only the leaves differ.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(world_writable(), std::filesystem::perms(0777));
    own(user_owned(), kNobody);
  }

  // Only root may change it or a folder on its way.
  std::filesystem::path system() const { return dir_ / "system"; }
  // Any user may put files in it.
  std::filesystem::path world_writable() const { return dir_ / "shared"; }
  // An ordinary user's own folder, as a home or a per-user install.
  std::filesystem::path user_owned() const { return dir_ / "home"; }
  const std::filesystem::path& root() const { return dir_.path(); }

  // An executable script at `path` that prints its own path; its folders are made as root's.
  static std::filesystem::path program(const std::filesystem::path& path) {
    return write_script(path, "echo \"$0\"\n");
  }
  static void own(const std::filesystem::path& p, uid_t uid) {
    if (::chown(p.c_str(), uid, static_cast<gid_t>(-1)) != 0) {
      ADD_FAILURE() << "chown " << p;
    }
  }

 private:
  TempDir dir_;
};

// Whether this test may set owners; the lookups' rule is about owners, so without it a test has
// nothing to show.
inline bool may_set_owners() { return ::geteuid() == 0; }

// A policy of the given elevation whose lines are kept in `lines`.
inline platform::CompanionPolicy companion_policy(bool elevated, std::vector<std::string>* lines) {
  return {elevated, [lines](std::string_view l) { lines->emplace_back(l); }};
}

}  // namespace orvo::testing
