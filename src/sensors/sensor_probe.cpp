#include "sensors/sensor_probe.h"

#include <fmt/format.h>

#include <exception>

#include "common/clock.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/powershell.h"
#include "runtime/portable_assets.h"
#include "sensors/oem_probe.h"
#include "sensors/sensor_backends.h"
#include "sensors/sensor_probe_scripts.h"

namespace orvo::sensors::sensor_probe {
namespace {

using common::Json;

constexpr std::size_t kStderrKeep = 4000;
constexpr std::size_t kRawKeep = 20000;

void tell(const Progress& progress, std::string_view text) {
  if (progress) progress(std::string(text));
}

}  // namespace

Json to_json(const CaptureReport& r) {
  Json j = Json::object();
  j["application"] = r.application;
  j["generated_at"] = r.generated_at;
  j["admin"] = r.admin;
  j["exe_dir"] = r.exe_dir;
  j["powershell_exit"] = r.powershell_exit;
  if (r.powershell_stderr) j["powershell_stderr"] = *r.powershell_stderr;
  j["wmi_dump"] = r.wmi_dump.is_object() ? r.wmi_dump : Json::object();
  if (r.wmi_dump_raw) j["wmi_dump_raw"] = *r.wmi_dump_raw;
  j["app_oem_probe"] = r.app_oem_probe;
  j["sensor_helper"] = r.sensor_helper;
  if (r.linux_sources.is_object()) j["linux_sources"] = r.linux_sources;
  j["summary"] = to_json(r.summary);
  return j;
}

std::string_view detail::capture_script() { return detail::kCaptureScript; }

PsOutput detail::run_ps_with(const platform::Runner& runner, std::string_view script,
                             double timeout_s) {
  platform::RunOptions opts;
  opts.timeout = std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000.0));
  platform::RunResult r;
  try {
    r = runner(platform::powershell_argv(script), opts);
  } catch (const std::exception& e) {
    return {"", e.what(), 1};
  }
  if (r.status != platform::RunResult::Status::exited) {
    std::string why = r.error;
    if (why.empty())
      why = r.status == platform::RunResult::Status::timed_out ? "timed out" : "failed";
    return {"", why, 1};
  }
  return {common::decode_utf16_utf8_or_cp1252(r.out), common::decode_utf16_utf8_or_cp1252(r.err),
          r.exit_code};
}

PsOutput run_ps(std::string_view script, double timeout_s) {
  if constexpr (!platform::kIsWindows) return {"", "not windows", 1};
  return detail::run_ps_with(platform::default_runner(), script, timeout_s);
}

detail::ParsedDump detail::parse_dump(std::string_view out) {
  ParsedDump parsed;
  std::string_view text = common::trim_view(out);
  if (text.empty()) return parsed;
  // PowerShell may print a warning ahead of the object; anything after it is not skipped, since
  // the object is printed last and trailing text means the output is not what the script wrote.
  const auto brace = text.find('{');
  if (brace != std::string_view::npos) text.remove_prefix(brace);
  const auto json = common::parse_json(text);
  if (json && json->is_object()) {
    parsed.dump = *json;
  } else {
    parsed.raw = common::cut_codepoints(common::sanitize_utf8(out), kRawKeep);
  }
  return parsed;
}

Json capture_oem_app_logic() {
  try {
    return Json{{"ok", true}, {"data", oem::to_json(oem::probe_oem_sensors())}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
}

std::filesystem::path reports_dir() { return runtime::app_dir() / REPORTS_FOLDER; }

CaptureEnv default_capture_env() {
  CaptureEnv env;
  env.run_ps = [](std::string_view script, double timeout_s) { return run_ps(script, timeout_s); };
  env.oem_app_logic = capture_oem_app_logic;
  env.sensor_helper = capture_sensor_helper;
  env.is_admin = sensors::is_admin;
  env.exe_dir = [] { return common::path_text(runtime::app_dir()); };
  env.local_now = common::local_now;
  if constexpr (!platform::kIsWindows) {
    env.linux_sources = [] { return read_linux_sources("/sys"); };
  }
  return env;
}

CaptureReport run_capture(const Progress& progress) {
  return run_capture(progress, default_capture_env());
}

CaptureReport run_capture(const Progress& progress, const CaptureEnv& env) {
  CaptureReport report;
  report.application = fmt::format("{} {}", APP_TITLE, APP_VERSION);
  report.generated_at = detail::iso_seconds(env.local_now());
  report.admin = env.is_admin();
  report.exe_dir = env.exe_dir();

  tell(progress, PROGRESS_DUMP);
  const PsOutput ps = env.run_ps(detail::capture_script(), DUMP_TIMEOUT_S);
  report.powershell_exit = ps.exit_code;
  const std::string err = common::trim(ps.err);
  if (!err.empty()) report.powershell_stderr = common::cut_codepoints(err, kStderrKeep);
  auto dump = detail::parse_dump(ps.out);
  report.wmi_dump = std::move(dump.dump);
  report.wmi_dump_raw = std::move(dump.raw);

  tell(progress, PROGRESS_OEM);
  report.app_oem_probe = env.oem_app_logic();

  tell(progress, PROGRESS_HELPER);
  report.sensor_helper = env.sensor_helper();

  if (env.linux_sources) report.linux_sources = env.linux_sources();

  tell(progress, PROGRESS_SUMMARY);
  report.summary = build_summary(report);
  return report;
}

}  // namespace orvo::sensors::sensor_probe
