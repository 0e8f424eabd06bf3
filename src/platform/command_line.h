// Building a Windows command line from an argument vector, so that the child's argument parser
// (CommandLineToArgvW and the C runtime) reads back exactly the same arguments. Pure; used by the
// Windows process runner and by the self-elevating relaunches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// One argument, quoted only when it needs it (blank, tab, quote, or empty).
std::string quote_windows_arg(std::string_view arg);
// Always quoted, as a relaunch that wraps every argument in double quotes does.
std::string quote_windows_arg_always(std::string_view arg);
std::string build_windows_command_line(const std::vector<std::string>& argv);

}  // namespace orvo::platform
