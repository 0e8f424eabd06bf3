#include "sensors/sensor_backends.h"

#include <chrono>
#include <thread>

#include "common/json.h"
#include "common/text.h"
#include "platform/elevation.h"
#include "platform/powershell.h"
#include "platform/system.h"

namespace orvo::sensors {
namespace fs = std::filesystem;

namespace {

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

void add_root(std::vector<fs::path>& roots, const fs::path& p) {
  for (const auto& r : roots) {
    if (r == p) return;
  }
  roots.push_back(p);
}

}  // namespace

std::vector<std::vector<std::string>> sensor_helper_layouts() {
  const auto exe = runtime::sensor_helper_exe();
  return {{"sensor_helper", exe}, {"tools", "sensor_helper", exe}};
}

std::vector<std::vector<std::string>> libre_monitor_layouts() {
  const auto exe = "LibreHardwareMonitor" + std::string(platform::exe_suffix());
  return {{"libre_hardware_monitor", exe}, {"tools", "libre_hardware_monitor", exe}};
}

std::vector<fs::path> project_roots(runtime::ToolLocator& tools) {
  try {
    tools.ensure_tools_cached();
    return tools.search_roots();
  } catch (const std::exception&) {
    // The cache could not be made (read-only profile, full disk): the program's own folders
    // still hold the packaged tools.
    std::vector<fs::path> roots;
    add_root(roots, tools.app_dir());
    if (tools.bundle_dir()) add_root(roots, *tools.bundle_dir());
    return roots;
  }
}

std::optional<fs::path> find_file(const std::vector<fs::path>& roots,
                                  const std::vector<std::string>& parts) {
  for (const auto& root : roots) {
    fs::path p = root;
    for (const auto& part : parts) p /= part;
    if (is_regular(p)) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> detail::find_program(const std::vector<fs::path>& roots,
                                             const std::vector<std::vector<std::string>>& layouts,
                                             const std::function<bool(const fs::path&)>& may_run) {
  for (const auto& parts : layouts) {
    for (const auto& root : roots) {
      if (auto p = find_file({root}, parts); p && may_run(*p)) return p;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_sensor_helper(runtime::ToolLocator& tools) {
  return detail::find_program(project_roots(tools), sensor_helper_layouts(),
                              [&](const fs::path& p) { return tools.may_run_elevated(p); });
}

std::optional<fs::path> find_libre_monitor(runtime::ToolLocator& tools) {
  return detail::find_program(project_roots(tools), libre_monitor_layouts(),
                              [&](const fs::path& p) { return tools.may_run_elevated(p); });
}

std::optional<std::string> run_hidden(const std::vector<std::string>& argv, double timeout_s,
                                      const platform::Runner& runner) {
  platform::RunOptions opts;
  opts.timeout = std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000.0));
  platform::RunResult r;
  try {
    r = runner(argv, opts);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!r.started() || r.status == platform::RunResult::Status::timed_out) return std::nullopt;
  return common::sanitize_utf8(r.out) + "\n" + common::sanitize_utf8(r.err);
}

void detail::run_taskkill(const platform::Runner& runner) {
  // Nothing running, or no right to end it: either way there is nothing more to do.
  (void)run_hidden({"taskkill", "/IM", "SensorHelper.exe", "/F"}, 4.0, runner);
}

void kill_stale_sensor_helpers(const platform::Runner& runner) {
  if constexpr (!platform::kIsWindows) {
    (void)runner;
    return;
  }
  detail::run_taskkill(runner);
  // The driver handle of the ended copy is released asynchronously.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

bool is_admin() {
  if constexpr (platform::kIsWindows) return platform::is_admin();
  return true;
}

std::optional<double> sane_temp(const common::Json& value) {
  const auto v = common::number_or_numeric_text(value);
  if (!v || *v < 5.0 || *v > 125.0) return std::nullopt;
  return v;
}

std::optional<double> sane_power(const common::Json& value) {
  const auto v = common::number_or_numeric_text(value);
  if (!v || *v <= 0.0 || *v > 1000.0) return std::nullopt;
  return v;
}

SensorPayload query_libre_wmi(const platform::Runner& runner) {
  if constexpr (!platform::kIsWindows) {
    (void)runner;
    return SensorPayload::object();
  }
  return detail::libre_query(runner);
}

std::vector<SensorRow> query_asus_fans(const platform::Runner& runner) {
  if constexpr (!platform::kIsWindows) {
    (void)runner;
    return {};
  }
  return detail::asus_query(runner);
}

SensorPayload detail::libre_query(const platform::Runner& runner) {
  const auto out = run_hidden(platform::powershell_argv(detail::libre_wmi_script()),
                              detail::kLibreQueryTimeoutS, runner);
  if (!out) return SensorPayload::object();
  return detail::libre_answer_from_output(*out);
}

std::vector<SensorRow> detail::asus_query(const platform::Runner& runner) {
  const auto out = run_hidden(platform::powershell_argv(detail::asus_fans_script()),
                              detail::kAsusQueryTimeoutS, runner);
  if (!out) return {};
  return detail::asus_fans_from_output(*out);
}

}  // namespace orvo::sensors
