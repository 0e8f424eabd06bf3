// Process and user facts the rest of the program starts from: environment variables, the running
// executable, the home and per-user data folders. Thread-safe (environment reads only).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// The variable's value; nullopt when unset. An empty value is returned as an empty text.
std::optional<std::string> get_env(std::string_view name);
// The variable's value, or fallback when unset or empty.
std::string get_env_or(std::string_view name, std::string_view fallback);

// Absolute path of the running executable with links resolved (empty when unknown).
std::filesystem::path executable_path();
// The user's home folder (HOME / USERPROFILE); empty when unknown.
std::filesystem::path home_dir();
// The system's temporary folder.
std::filesystem::path temp_dir();
// Executable file name suffix of this platform: ".exe" on Windows, "" elsewhere.
std::string_view exe_suffix();
// This process's arguments (main's argc and argv) as UTF-8 text; on Windows read again from the
// system's UTF-16 command line, since argv there is in the ANSI code page.
std::vector<std::string> program_arguments(int argc, const char* const* argv);
// The current process id.
long current_pid();

}  // namespace orvo::platform
