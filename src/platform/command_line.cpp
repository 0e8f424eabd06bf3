#include "platform/command_line.h"

namespace orvo::platform {
namespace {
// Backslashes are literal except before a quote (or the closing quote), where they are doubled.
std::string quoted(std::string_view arg) {
  std::string out = "\"";
  std::size_t slashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  out += '"';
  return out;
}
}  // namespace

std::string quote_windows_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  return quoted(arg);
}

std::string quote_windows_arg_always(std::string_view arg) { return quoted(arg); }

std::string build_windows_command_line(const std::vector<std::string>& argv) {
  std::string out;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i) out += ' ';
    out += quote_windows_arg(argv[i]);
  }
  return out;
}

}  // namespace orvo::platform
