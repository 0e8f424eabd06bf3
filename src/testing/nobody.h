// Test-only: an unprivileged user acting on a folder the program writes while it runs as root,
// as a user without rights can on a customer's PC (the per-user, temporary and report folders
// are theirs). Changing user needs root: tests skip with why_not() elsewhere.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "testing/test_util.h"

namespace orvo::testing {

class NobodysFolder {
 public:
  static constexpr uid_t kUid = 65534;  // nobody
  static constexpr gid_t kGid = 65534;  // nogroup

  // Why a test cannot act as nobody here; empty when it can.
  static std::string why_not() {
    if (::geteuid() != 0) return "only root can act as another user";
    if (::access(kSetpriv, X_OK) != 0) return std::string(kSetpriv) + " is missing";
    return {};
  }

  // A folder of nobody's inside a temporary folder of root's that nobody may pass through but
  // not read, beside a file only root may read or write.
  NobodysFolder() : dir_(tmp_ / "user"), root_only_(tmp_ / "root-only.txt") {
    ::chmod(tmp_.path().c_str(), 0711);
    std::filesystem::create_directory(dir_);
    if (::chown(dir_.c_str(), kUid, kGid) != 0) dir_.clear();
    write_text(root_only_, kRootOnlyText);
    ::chmod(root_only_.c_str(), 0600);
  }

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& root_only_file() const { return root_only_; }
  // True while the root-only file holds what it was made with.
  bool root_only_untouched() const { return slurp(root_only_) == kRootOnlyText; }

  // Runs a shell command in dir() as nobody, with no groups.
  platform::RunResult act(const std::string& shell_command) const {
    platform::RunOptions opts;
    opts.cwd = dir_;
    return platform::run_process(
        {kSetpriv, "--reuid=" + std::to_string(kUid), "--regid=" + std::to_string(kGid),
         "--clear-groups", "/bin/sh", "-c", shell_command},
        opts);
  }

 private:
  static constexpr const char* kSetpriv = "/usr/bin/setpriv";
  static constexpr const char* kRootOnlyText = "root:only\n";
  TempDir tmp_;
  std::filesystem::path dir_;
  std::filesystem::path root_only_;
};

}  // namespace orvo::testing
