// Live state of the first NVIDIA GPU, read with the driver's command-line query tool. Drivers
// differ in the query fields they accept, so one combined query is tried first and smaller field
// groups with older or newer names after it. A process-wide cache keeps the tool from running
// more than once per 2 s whatever the number of callers; the cache is locked, the tool runs
// outside the lock, and every caller gets its own copy.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "common/ttl_cache.h"

namespace orvo::inventory {

// The keys of GpuMetrics in the order the queries fill them.
enum GpuMetricKey : std::uint32_t {
  kGpuName = 1u << 0,
  kGpuLoad = 1u << 1,
  kGpuTemperature = 1u << 2,
  kGpuMemory = 1u << 3,
  kGpuMemoryUsedGb = 1u << 4,
  kGpuMemoryTotalGb = 1u << 5,
  kGpuPower = 1u << 6,
  kGpuClockMhz = 1u << 7,
  kGpuMemoryClockMhz = 1u << 8,
  kGpuPerfState = 1u << 9,
  kGpuThrottleReasons = 1u << 10,
};

// Without a telemetry source the record is empty: there is no NVIDIA data. Otherwise `filled`
// tells which keys a query filled; a filled key may still hold an absent value (a cell the tool
// marked as not available), a key no query reached is missing altogether.
struct GpuMetrics {
  std::optional<std::string> telemetry_source;
  std::optional<std::string> name;
  std::optional<double> load;             // percent
  std::optional<double> temperature;      // °C
  std::optional<double> memory;           // used / total × 100
  std::optional<double> memory_used_gb;   // GiB
  std::optional<double> memory_total_gb;  // GiB
  std::optional<double> power;            // W
  std::optional<double> clock_mhz;
  std::optional<double> memory_clock_mhz;
  std::optional<std::string> perf_state;  // only ever a real value
  std::optional<std::string> throttle_reasons;
  // The tool's words for an NVIDIA GPU it cannot reach (a lost device handle, a card off the
  // bus). Such a record is not empty: the card is there and failing, and without the first GPU's
  // line it holds no values.
  std::optional<std::string> gpu_failure;
  std::uint32_t filled = 0;

  bool empty() const { return !telemetry_source; }
  bool has(GpuMetricKey key) const { return (filled & key) != 0; }
  bool operator==(const GpuMetrics&) const = default;
};

// The dictionary form: telemetry_source first, then the filled keys in fill order (null for an
// absent value), then gpu_failure when there is one; an empty object for the empty record.
common::Json to_json(const GpuMetrics& m);

// Seconds a reading is reused, counted from the moment its query began.
inline constexpr double NVIDIA_CACHE_TTL = 2.0;
inline constexpr std::string_view kNvidiaSource = "nvidia-smi";

// The first GPU's metrics, from the process-wide cache while it is younger than 2 s.
GpuMetrics nvidia_metrics();

// The first GPU's total video memory in MiB; absent without the tool or a readable answer.
// Not cached.
std::optional<double> nvidia_vram_total_mb();

// A cache of its own over a query, for callers (and tests) that need their own clock.
class NvidiaMetricsCache {
 public:
  using Query = std::function<GpuMetrics()>;
  explicit NvidiaMetricsCache(common::MonotonicClock clock = common::steady_seconds,
                              Query query = {});
  GpuMetrics get();

 private:
  common::TtlCache<GpuMetrics> cache_;
  Query query_;
};

namespace detail {

// The reasons as labels: a hexadecimal mask (what the drivers print) decoded bit by bit, or
// reason names; idle and clock settings are no throttling. Linear in the length of the text.
std::optional<std::string> normalize_throttle_reasons(std::optional<std::string_view> raw);
bool is_real_perf_state(std::string_view value);

// A fresh query set, without the cache.
GpuMetrics nvidia_metrics_uncached();

}  // namespace detail
}  // namespace orvo::inventory
