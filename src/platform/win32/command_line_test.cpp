#include <windows.h>
// The shell header needs windows.h first.
#include <gtest/gtest.h>
#include <shellapi.h>

#include "platform/command_line.h"
#include "platform/win32/wide.h"

namespace orvo::platform {
namespace {

// What the system's own parser reads back from a command line.
std::vector<std::string> parsed(const std::string& line) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(widen(line).c_str(), &n);
  std::vector<std::string> out;
  for (int i = 0; argv && i < n; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

// The elevated relaunch wraps every argument in quotes; the system's parser must read back each
// argument as it was, trailing backslashes and inner quotes included.
TEST(WindowsCommandLine, TheSystemParserReadsBackEveryArgument) {
  const std::vector<std::string> args = {"prog.exe",  "two words",    "",         "say \"hi\"",
                                         "C:\\dir\\", "C:\\my dir\\", "a\\\\\"b", "\\\"",
                                         "ação",      "tab\there",    "trail\\\\"};
  EXPECT_EQ(parsed(build_windows_command_line(args)), args);
  std::string relaunch = "prog.exe";
  for (std::size_t i = 1; i < args.size(); ++i) relaunch += " " + quote_windows_arg_always(args[i]);
  EXPECT_EQ(parsed(relaunch), args);
}

}  // namespace
}  // namespace orvo::platform
