// The capture tool asks for administrator rights at start, because the makers' fan methods
// usually refuse a caller without them: without the rights it starts its own executable again
// through the shell's elevation prompt and lets that copy take over. Standard headers only, so
// the Windows side builds with nothing but the system's own headers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvo::sensors::sensor_probe {

// Setting this variable to "1" skips the elevation request.
inline constexpr const char* NO_ELEVATE_ENV = "ORVO_STRESS_NO_ELEVATE";

// The parameter text of the relaunch: each argument in double quotes, quoted by the Windows
// command-line rules so the elevated copy reads back exactly the same arguments.
std::string relaunch_parameters(const std::vector<std::string>& args);

// Asks the shell to start exe with the "runas" verb, shown normally, in folder cwd. True when
// the shell accepted (the elevated copy takes over); false on refusal, failure and off Windows.
bool shell_run_elevated(const std::filesystem::path& exe, const std::string& parameters,
                        const std::filesystem::path& cwd);

struct ElevationEnv {
  std::function<bool()> is_admin;
  std::function<std::optional<std::string>(const char*)> get_env;
  std::function<std::filesystem::path()> executable;
  std::function<bool(const std::filesystem::path&, const std::string&,
                     const std::filesystem::path&)>
      run_elevated;
};

// True when this copy goes on: it has the rights, elevation is switched off, or the request was
// refused or failed. False when an elevated copy was started and this one should end.
// args: the program's own arguments, without the program name.
bool ensure_admin(const std::vector<std::string>& args, const ElevationEnv& env);
// The same on this machine: the administrator test of the sensor back-ends, the environment,
// this executable and shell_run_elevated.
bool ensure_admin(const std::vector<std::string>& args);

}  // namespace orvo::sensors::sensor_probe
