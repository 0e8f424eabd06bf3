#include "inventory/nvidia_metrics.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <unordered_set>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"
#include "inventory/nvidia_smi.h"

namespace orvo::inventory {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCombinedFields =
    "name,utilization.gpu,temperature.gpu,memory.used,memory.total,power.draw,"
    "clocks.current.graphics,clocks.current.memory,pstate,clocks_throttle_reasons.active";
const std::vector<std::string_view> kPerfGroups = {"pstate", "performance_state"};

// The first GPU's line is read even from a run that ends with an error code, which another GPU
// of the machine may have caused.
constexpr SmiOptions kFirstGpuAnyExit{.answer_despite_exit_code = true};

// The first GPU's row of a reply, or absent; a GPU the tool says it cannot reach is noted on the
// record whichever card it is.
std::optional<std::vector<std::string>> first_row(GpuMetrics& m, SmiReply reply) {
  if (!reply.gpu_failures.empty() && !m.gpu_failure) m.gpu_failure = reply.gpu_failures.front();
  if (!reply.answered() || reply.first_gpu_failed) return std::nullopt;
  return std::move(reply.rows.front());
}

std::optional<std::vector<std::string>> query_first(GpuMetrics& m, const std::filesystem::path& exe,
                                                    const std::vector<std::string_view>& groups) {
  return first_row(m, nvidia_smi_query_first(exe, groups, 2s, kFirstGpuAnyExit));
}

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

// The driver's clock event reasons, one bit each, named as its per-reason query fields name
// them.
struct ThrottleBit {
  std::uint64_t bit;
  std::string_view reason;
};
constexpr std::array<ThrottleBit, 9> THROTTLE_BITS = {{
    {0x1, "gpu_idle"},
    {0x2, "applications_clocks_setting"},
    {0x4, "sw_power_cap"},
    {0x8, "hw_slowdown"},
    {0x10, "sync_boost"},
    {0x20, "sw_thermal_slowdown"},
    {0x40, "hw_thermal_slowdown"},
    {0x80, "hw_power_brake_slowdown"},
    {0x100, "displays_clocks_setting"},
}};

// A part written as the drivers print the mask ("0x0000000000000001"), as a number.
std::optional<std::uint64_t> throttle_mask(std::string_view part) {
  if (part.size() < 3 || part[0] != '0' || (part[1] != 'x' && part[1] != 'X')) return std::nullopt;
  const auto digits = part.substr(2);
  if (digits.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : digits) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  return v;
}

std::optional<double> cell_number(const std::vector<std::string>& row, std::size_t i) {
  if (i >= row.size()) return std::nullopt;
  return common::parse_number(row[i]);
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
  if (m.gpu_failure) j["gpu_failure"] = *m.gpu_failure;
  return j;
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
  GpuMetrics unused;
  const auto row =
      first_row(unused, nvidia_smi_query(*exe, "memory.total", 2500ms, kFirstGpuAnyExit));
  if (!row) return std::nullopt;
  return common::parse_number(row->front());
}

namespace detail {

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
  std::unordered_set<std::string> seen;  // lower-cased, so a long list stays linear
  auto add = [&](std::string text) {
    if (seen.insert(common::to_lower(text)).second) result.push_back(std::move(text));
  };
  auto add_reason = [&](const std::string& part) {
    const std::string key = common::trim(common::replace_all(common::to_lower(part), "-", " "));
    const std::string compact = common::replace_all(key, " ", "_");
    bool ignored = key == "0";
    for (const auto ig : THROTTLE_IGNORE) ignored = ignored || key == ig || compact == ig;
    if (ignored) return;
    for (const auto& group : THROTTLE_LABELS) {
      for (const auto needle : group.needles) {
        if (key.find(needle) != std::string::npos || compact.find(needle) != std::string::npos) {
          add(std::string(group.label));
          return;
        }
      }
    }
    add(part);
  };
  for (const auto& part : parts) {
    if (const auto mask = throttle_mask(part)) {
      std::uint64_t unknown = *mask;
      for (const auto& bit : THROTTLE_BITS) {
        if ((*mask & bit.bit) == 0) continue;
        unknown &= ~bit.bit;
        add_reason(std::string(bit.reason));
      }
      // Bits of a newer driver keep their value, so nothing that slows the card goes unseen.
      if (unknown != 0) add(fmt::format("0x{:016X}", unknown));
    } else {
      add_reason(part);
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

  const SmiReply combined = nvidia_smi_query(*exe, kCombinedFields, 1500ms, kFirstGpuAnyExit);
  // A card the tool cannot reach answers no other field group either.
  const bool first_gone = combined.outcome == SmiOutcome::gpu_failed || combined.first_gpu_failed;
  if (const auto row = first_row(m, combined); row && row->size() >= 6) {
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
  if (first_gone) return m;

  const auto basic = query_first(m, *exe, kSmiBasicGroups);
  if (!basic || basic->size() < 3) {
    if (m.gpu_failure) return m;
    return GpuMetrics{};
  }
  if (basic->size() >= 6) {
    merge_basic_from_row(m, *basic, true);
  } else if (basic->size() == 5) {
    merge_basic_from_row(m, *basic, false);
  } else {
    merge_name_load_temperature(m, *basic);
  }

  if (const auto clocks = query_first(m, *exe, kSmiClockGroups); clocks && !clocks->empty()) {
    m.clock_mhz = cell_number(*clocks, 0);
    m.filled |= kGpuClockMhz;
    if (clocks->size() > 1) {
      m.memory_clock_mhz = cell_number(*clocks, 1);
      m.filled |= kGpuMemoryClockMhz;
    }
  }
  if (const auto perf = query_first(m, *exe, kPerfGroups); perf && !perf->empty()) {
    set_perf_state(m, (*perf)[0]);
  }
  if (const auto thr = query_first(m, *exe, kSmiThrottleGroups); thr && !thr->empty()) {
    set_throttle(m, (*thr)[0]);
  }
  return m;
} catch (const std::exception&) {
  return {};  // callers are promised a value, never an exception
}

}  // namespace detail
}  // namespace orvo::inventory
