#include "inventory/nvidia_metrics.h"

#include <array>
#include <chrono>
#include <cmath>

#include "common/numbers.h"
#include "common/text.h"
#include "platform/process.h"
#include "platform/system.h"

namespace orvo::inventory {

const std::vector<std::string_view> detail::kSmiBasicGroups = {
    "name,utilization.gpu,temperature.gpu,memory.used,memory.total,power.draw",
    "name,utilization.gpu,temperature.gpu,memory.used,memory.total",
    "name,utilization.gpu,temperature.gpu"};
const std::vector<std::string_view> detail::kSmiClockGroups = {
    "clocks.current.graphics,clocks.current.memory", "clocks.gr,clocks.mem",
    "clocks.current.graphics", "clocks.gr"};
const std::vector<std::string_view> detail::kSmiThrottleGroups = {"clocks_throttle_reasons.active",
                                                                  "clocks_event_reasons.active",
                                                                  "clocks.throttle_reasons.active"};

namespace {

constexpr std::string_view kCombinedFields =
    "name,utilization.gpu,temperature.gpu,memory.used,memory.total,power.draw,"
    "clocks.current.graphics,clocks.current.memory,pstate,clocks_throttle_reasons.active";
const std::vector<std::string_view> kPerfGroups = {"pstate", "performance_state"};

constexpr std::array<std::string_view, 10> THROTTLE_IGNORE = {"none",
                                                              "gpu_idle",
                                                              "not_active",
                                                              "displays_clocks_setting",
                                                              "applications_clocks_setting",
                                                              "gpu idle",
                                                              "not active",
                                                              "app clocks setting",
                                                              "displays clocks setting",
                                                              "applications clocks setting"};

struct ThrottleLabel {
  std::vector<std::string_view> needles;
  std::string_view label;
};
const std::vector<ThrottleLabel> THROTTLE_LABELS = {
    {{"thermal", "sw_thermal", "hw_thermal"}, "térmica"},
    {{"power", "sw_power", "hw_power", "power_cap", "power brake", "power_brake"}, "potência"},
    {{"hw_slowdown", "hw slowdown", "hardware slowdown"}, "slowdown HW"},
    {{"sync_boost", "sync boost"}, "sync boost"},
};

std::optional<double> cell_number(const std::vector<std::string>& row, std::size_t i) {
  if (i >= row.size()) return std::nullopt;
  return common::parse_number(row[i]);
}

// The tool writes in the system's ANSI code page on Windows; UTF-8 text passes unchanged.
std::string decode_tool_text(std::string_view raw) {
  if (common::is_valid_utf8(raw)) return common::strip_utf8_bom(raw);
  return common::cp1252_to_utf8(raw);
}

void merge_basic_from_row(GpuMetrics& m, const std::vector<std::string>& row, bool with_power) {
  const auto used = cell_number(row, 3);
  const auto total = cell_number(row, 4);
  const std::string name = common::trim(row[0]);
  m.name = name.empty() ? std::nullopt : std::optional<std::string>(name);
  m.load = cell_number(row, 1);
  m.temperature = cell_number(row, 2);
  m.memory =
      (used && total && *total != 0) ? std::optional<double>(*used / *total * 100.0) : std::nullopt;
  m.memory_used_gb = used ? std::optional<double>(*used / 1024.0) : std::nullopt;
  m.memory_total_gb = total ? std::optional<double>(*total / 1024.0) : std::nullopt;
  m.filled |=
      kGpuName | kGpuLoad | kGpuTemperature | kGpuMemory | kGpuMemoryUsedGb | kGpuMemoryTotalGb;
  if (with_power) {
    m.power = cell_number(row, 5);
    m.filled |= kGpuPower;
  }
}

void merge_name_load_temperature(GpuMetrics& m, const std::vector<std::string>& row) {
  const std::string name = common::trim(row[0]);
  m.name = name.empty() ? std::nullopt : std::optional<std::string>(name);
  m.load = cell_number(row, 1);
  m.temperature = cell_number(row, 2);
  m.filled |= kGpuName | kGpuLoad | kGpuTemperature;
}

void set_perf_state(GpuMetrics& m, const std::string& cell) {
  if (!detail::is_real_perf_state(cell)) return;
  m.perf_state = common::trim(cell);
  m.filled |= kGpuPerfState;
}

void set_throttle(GpuMetrics& m, const std::string& cell) {
  // The tool's "[N/A]" and "[Not Supported]" markers carry no reason; split at "/" they would
  // read as the two reasons "[N" and "A]".
  if (!detail::is_real_perf_state(cell)) return;
  m.throttle_reasons = detail::normalize_throttle_reasons(cell);
  m.filled |= kGpuThrottleReasons;
}

}  // namespace

common::Json to_json(const GpuMetrics& m) {
  common::Json j = common::Json::object();
  if (m.empty()) return j;
  j["telemetry_source"] = *m.telemetry_source;
  auto put = [&](GpuMetricKey key, const char* name, const auto& value) {
    if (m.has(key)) j[name] = common::opt(value);
  };
  put(kGpuName, "name", m.name);
  put(kGpuLoad, "load", m.load);
  put(kGpuTemperature, "temperature", m.temperature);
  put(kGpuMemory, "memory", m.memory);
  put(kGpuMemoryUsedGb, "memory_used_gb", m.memory_used_gb);
  put(kGpuMemoryTotalGb, "memory_total_gb", m.memory_total_gb);
  put(kGpuPower, "power", m.power);
  put(kGpuClockMhz, "clock_mhz", m.clock_mhz);
  put(kGpuMemoryClockMhz, "memory_clock_mhz", m.memory_clock_mhz);
  put(kGpuPerfState, "perf_state", m.perf_state);
  put(kGpuThrottleReasons, "throttle_reasons", m.throttle_reasons);
  return j;
}

std::optional<std::filesystem::path> nvidia_smi_path() {
  if (auto found = platform::find_program("nvidia-smi")) return found;
  const std::filesystem::path program_files =
      platform::get_env_or("ProgramFiles", "C:\\Program Files");
  // A folder that is not absolute (the Windows default read elsewhere, or a relative setting)
  // would be looked up under the current folder, where anyone may have left a program.
  if (!program_files.is_absolute()) return std::nullopt;
  const auto fallback = program_files / "NVIDIA Corporation" / "NVSMI" / "nvidia-smi.exe";
  std::error_code ec;
  if (std::filesystem::is_regular_file(fallback, ec)) return fallback;
  return std::nullopt;
}

NvidiaMetricsCache::NvidiaMetricsCache(common::MonotonicClock clock, Query query)
    : cache_(NVIDIA_CACHE_TTL, std::move(clock)),
      query_(query ? std::move(query) : Query(detail::nvidia_metrics_uncached)) {}

GpuMetrics NvidiaMetricsCache::get() { return cache_.get(query_); }

GpuMetrics nvidia_metrics() {
  static NvidiaMetricsCache cache;
  return cache.get();
}

std::optional<double> nvidia_vram_total_mb() {
  const auto exe = nvidia_smi_path();
  if (!exe) return std::nullopt;
  platform::RunOptions opts;
  opts.timeout = std::chrono::milliseconds(2500);
  const auto res = platform::run_process(
      {exe->string(), "--query-gpu=memory.total", "--format=csv,noheader,nounits"}, opts);
  if (!res.started() || res.status == platform::RunResult::Status::timed_out) return std::nullopt;
  const std::string text =
      common::trim(decode_tool_text(res.out) + "\n" + decode_tool_text(res.err));
  if (text.empty()) return std::nullopt;
  return common::parse_number(common::split_lines(text).front());
}

namespace detail {

std::optional<std::vector<std::string>> parse_csv_record(std::string_view line) {
  std::vector<std::string> cells;
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    std::string cell;
    std::size_t j = i;
    while (j < n && (line[j] == ' ' || line[j] == '\t')) ++j;
    if (j < n && line[j] == '"') {
      ++j;
      for (;;) {
        if (j >= n) return std::nullopt;  // unterminated quote
        if (line[j] == '"') {
          if (j + 1 < n && line[j + 1] == '"') {
            cell += '"';
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        cell += line[j++];
      }
      while (j < n && (line[j] == ' ' || line[j] == '\t')) ++j;
      if (j < n && line[j] != ',') return std::nullopt;  // text after the closing quote
    } else {
      while (j < n && line[j] != ',') {
        if (line[j] == '"') return std::nullopt;  // a quote inside an unquoted cell
        ++j;
      }
      cell.assign(line.substr(i, j - i));
    }
    cells.push_back(common::trim(cell));
    if (j >= n) break;
    i = j + 1;  // past the comma
  }
  return cells;
}

std::optional<std::vector<std::string>> nvidia_query_csv(const std::filesystem::path& exe,
                                                         std::string_view fields,
                                                         double timeout_s) {
  platform::RunOptions opts;
  opts.timeout = std::chrono::milliseconds(static_cast<long long>(std::lround(timeout_s * 1000)));
  const auto res = platform::run_process(
      {exe.string(), "--query-gpu=" + std::string(fields), "--format=csv,noheader,nounits"}, opts);
  if (res.status != platform::RunResult::Status::exited) return std::nullopt;
  const std::string out = decode_tool_text(res.out);
  const std::string trimmed = common::trim(out);
  if (res.exit_code != 0 && out.empty()) return std::nullopt;
  if (trimmed.empty()) return std::nullopt;
  const std::string lower = common::to_lower(trimmed);
  auto has = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
  // The refusal reads 'Field "x" is not a valid field to query.', which the words "invalid" and
  // "unknown" alone would let through as a one-cell answer.
  if (has("field") && (has("invalid") || has("unknown") || has("not a valid"))) {
    return std::nullopt;
  }
  if (has("error") && has("nvidia-smi")) return std::nullopt;
  return parse_csv_record(common::split_lines(trimmed).front());
}

std::optional<std::vector<std::string>> nvidia_query_first(
    const std::filesystem::path& exe, const std::vector<std::string_view>& groups) {
  for (const auto group : groups) {
    if (auto row = nvidia_query_csv(exe, group)) return row;
  }
  return std::nullopt;
}

bool is_real_perf_state(std::string_view value) {
  const std::string t = common::to_lower(common::trim(value));
  return !t.empty() && t.find("n/a") == std::string::npos &&
         t.find("not support") == std::string::npos;
}

std::optional<std::string> normalize_throttle_reasons(std::optional<std::string_view> raw) {
  if (!raw || common::trim(*raw).empty()) return std::nullopt;
  std::vector<std::string> parts;
  std::string current;
  auto flush = [&] {
    std::string t = common::trim(current);
    if (!t.empty()) parts.push_back(std::move(t));
    current.clear();
  };
  for (char c : *raw) {
    if (c == ';' || c == '|' || c == '/' || c == ',') {
      flush();
    } else {
      current += c;
    }
  }
  flush();
  if (parts.empty()) parts.push_back(common::trim(*raw));

  std::vector<std::string> result;
  auto contains_lower = [&](const std::string& lower) {
    for (const auto& r : result) {
      if (common::to_lower(r) == lower) return true;
    }
    return false;
  };
  for (const auto& part : parts) {
    const std::string key = common::trim(common::replace_all(common::to_lower(part), "-", " "));
    const std::string compact = common::replace_all(key, " ", "_");
    bool ignored = key == "0" || key == "0x0" || key == "0x0000000000000000";
    for (const auto ig : THROTTLE_IGNORE) ignored = ignored || key == ig || compact == ig;
    if (ignored) continue;
    const ThrottleLabel* hit = nullptr;
    for (const auto& group : THROTTLE_LABELS) {
      for (const auto needle : group.needles) {
        if (key.find(needle) != std::string::npos || compact.find(needle) != std::string::npos) {
          hit = &group;
          break;
        }
      }
      if (hit) break;
    }
    if (hit) {
      if (!contains_lower(common::to_lower(hit->label))) result.emplace_back(hit->label);
    } else if (!contains_lower(common::to_lower(part))) {
      result.push_back(part);
    }
  }
  if (result.empty()) return std::nullopt;
  return common::join(result, ", ");
}

GpuMetrics nvidia_metrics_uncached() try {
  GpuMetrics m;
  const auto exe = nvidia_smi_path();
  if (!exe) return m;
  m.telemetry_source = std::string(kNvidiaSource);

  if (const auto row = nvidia_query_csv(*exe, kCombinedFields, 1.5); row && row->size() >= 6) {
    merge_basic_from_row(m, *row, true);
    if (row->size() > 6) {
      m.clock_mhz = cell_number(*row, 6);
      m.filled |= kGpuClockMhz;
    }
    if (row->size() > 7) {
      m.memory_clock_mhz = cell_number(*row, 7);
      m.filled |= kGpuMemoryClockMhz;
    }
    if (row->size() > 8) set_perf_state(m, (*row)[8]);
    if (row->size() > 9) set_throttle(m, (*row)[9]);
    return m;
  }

  const auto basic = nvidia_query_first(*exe, detail::kSmiBasicGroups);
  if (!basic || basic->size() < 3) return GpuMetrics{};
  if (basic->size() >= 6) {
    merge_basic_from_row(m, *basic, true);
  } else if (basic->size() == 5) {
    merge_basic_from_row(m, *basic, false);
  } else {
    merge_name_load_temperature(m, *basic);
  }

  if (const auto clocks = nvidia_query_first(*exe, detail::kSmiClockGroups);
      clocks && !clocks->empty()) {
    m.clock_mhz = cell_number(*clocks, 0);
    m.filled |= kGpuClockMhz;
    if (clocks->size() > 1) {
      m.memory_clock_mhz = cell_number(*clocks, 1);
      m.filled |= kGpuMemoryClockMhz;
    }
  }
  if (const auto perf = nvidia_query_first(*exe, kPerfGroups); perf && !perf->empty()) {
    set_perf_state(m, (*perf)[0]);
  }
  if (const auto thr = nvidia_query_first(*exe, detail::kSmiThrottleGroups); thr && !thr->empty()) {
    set_throttle(m, (*thr)[0]);
  }
  return m;
} catch (const std::exception&) {
  return {};  // callers are promised a value, never an exception
}

}  // namespace detail
}  // namespace orvo::inventory
