// The CPU temperature chain: the kernel's sensor chips where the platform lists them, else the
// fallback monitor's WMI namespace, else the ACPI thermal zones, the two queries kept for a
// while so that a machine without either does not start PowerShell on every tick.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "common/numbers.h"
#include "common/text.h"
#include "platform/powershell.h"
#include "sensors/hardware.h"
#include "sensors/hardware_hwmon.h"
#include "sensors/hardware_temperature_scripts.h"

namespace orvo::sensors::detail {

namespace {

// An APU's amdgpu chip is left out with every other GPU chip: on a desktop the same name is a
// graphics card's.
constexpr std::array<std::string_view, 4> CPU_SENSOR_GROUPS = {"coretemp", "k10temp", "cpu_thermal",
                                                               "acpitz"};

void keep_max(std::optional<double>& slot, double v) {
  if (!slot || v > *slot) slot = v;
}

std::optional<double> highest_positive(const HwmonChip& chip) {
  std::optional<double> best;
  for (const auto& in : read_hwmon_inputs(chip, HwmonKind::temperature)) {
    if (in.value > 0) keep_max(best, in.value);
  }
  return best;
}

}  // namespace

std::optional<double> hwmon_cpu_temperature(const std::filesystem::path& root) {
  const auto chips = list_hwmon_chips(root);
  for (const auto group : CPU_SENSOR_GROUPS) {
    std::optional<double> best;
    for (const auto& chip : chips) {
      if (chip.name != group) continue;
      if (const auto v = highest_positive(chip)) keep_max(best, *v);
    }
    if (best) return best;
  }
  // Without a CPU chip, any other chip but another device's: a card's or a drive's heat is not
  // the CPU's.
  std::optional<double> best;
  for (const auto& chip : chips) {
    if (sensor_owner(chip) == SensorOwner::device) continue;
    if (const auto v = highest_positive(chip)) keep_max(best, *v);
  }
  return best;
}

std::string_view libre_temperature_script() { return kLibreTemperatureScript; }
std::string_view acpi_temperature_script() { return kAcpiTemperatureScript; }

std::optional<double> parse_libre_temperature(std::string_view output) {
  for (const auto& line : common::split_lines(output)) {
    const auto v = common::parse_number(line);
    if (v && *v >= 10.0 && *v <= 120.0) return v;
  }
  return std::nullopt;
}

std::optional<double> parse_acpi_temperature(std::string_view output) {
  std::optional<double> best;
  for (const auto& line : common::split_lines(output)) {
    const auto v = common::parse_number(line);
    if (v && *v >= 20.0 && *v <= 110.0) keep_max(best, *v);
  }
  return best;
}

CpuTemperatureChain::CpuTemperatureChain(Sources sources) : sources_(std::move(sources)) {
  if (!sources_.runner) sources_.runner = platform::default_runner();
  if (!sources_.clock) sources_.clock = common::steady_seconds;
}

std::optional<double> CpuTemperatureChain::run_query(
    std::string_view script, std::optional<double> (*parse)(std::string_view)) {
  platform::RunOptions opts;
  opts.timeout = std::chrono::milliseconds(
      static_cast<long long>(std::lround(kTemperatureQueryTimeoutS * 1000)));
  try {
    const auto res = sources_.runner(platform::powershell_argv(script), opts);
    if (!res.started() || res.status == platform::RunResult::Status::timed_out) {
      return std::nullopt;
    }
    // Windows PowerShell writes redirected output in the system's ANSI code page.
    return parse(common::decode_utf8_or_cp1252(res.out) + "\n" +
                 common::decode_utf8_or_cp1252(res.err));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TemperatureReading CpuTemperatureChain::read() {
  if (sources_.hwmon_root) {
    if (const auto v = hwmon_cpu_temperature(*sources_.hwmon_root)) {
      return {v, std::string(kHwmonSource)};
    }
  }
  const double now = sources_.clock();
  {
    std::lock_guard lock(mu_);
    if (entry_.ts && now - *entry_.ts < entry_.interval) return {entry_.value, entry_.source};
  }
  Entry fresh;
  if (sources_.windows_queries) {
    if (const auto v = run_query(kLibreTemperatureScript, parse_libre_temperature)) {
      fresh.value = v;
      fresh.source = std::string(kLibreTemperatureSource);
    } else if (const auto a = run_query(kAcpiTemperatureScript, parse_acpi_temperature)) {
      fresh.value = a;
      fresh.source = std::string(kAcpiTemperatureSource);
    }
  }
  fresh.ts = now;
  fresh.interval = fresh.value ? 4.0 : 20.0;
  std::lock_guard lock(mu_);
  entry_ = fresh;
  return {fresh.value, fresh.source};
}

}  // namespace orvo::sensors::detail
