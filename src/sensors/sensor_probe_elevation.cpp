#include "sensors/sensor_probe_elevation.h"

#include "platform/command_line.h"
#include "platform/system.h"
#include "sensors/sensor_backends.h"

namespace orvo::sensors::sensor_probe {

std::string relaunch_parameters(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out += ' ';
    out += platform::quote_windows_arg_always(arg);
  }
  return out;
}

bool ensure_admin(const std::vector<std::string>& args, const ElevationEnv& env) {
  if (env.is_admin()) return true;
  if (env.get_env(NO_ELEVATE_ENV) == "1") return true;
  const std::filesystem::path exe = env.executable();
  if (exe.empty()) return true;
  return !env.run_elevated(exe, relaunch_parameters(args), exe.parent_path());
}

bool ensure_admin(const std::vector<std::string>& args) {
  ElevationEnv env;
  env.is_admin = sensors::is_admin;
  env.get_env = [](const char* name) { return platform::get_env(name); };
  env.executable = platform::executable_path;
  env.run_elevated = shell_run_elevated;
  return ensure_admin(args, env);
}

}  // namespace orvo::sensors::sensor_probe
