// The start of an update's apply script, the one part of the hand-over that differs between
// systems: cmd.exe or PowerShell from the system folder in a console of its own on Windows;
// elsewhere there is no interpreter for the package's scripts and the start says so.
#pragma once

#include <filesystem>
#include <string>

namespace orvo::delivery {

// The start of an apply script as Windows gets it: the interpreter (taken from the system folder,
// never looked up on PATH), the exact command line, and the working folder.
struct ApplyLaunch {
  std::string program;  // "cmd.exe" or "powershell.exe"
  std::string command_line;
  std::filesystem::path cwd;
};

namespace detail {
// "" once the script runs (it is not waited for), else why not.
std::string start_apply_script(const ApplyLaunch& launch);
}  // namespace detail

}  // namespace orvo::delivery
