// Linux side of the live snapshot's counters: /proc and /sys.
#include "sensors/hardware_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "common/ttl_cache.h"
#include "sensors/hardware_hwmon.h"

namespace orvo::sensors::detail {

namespace {

// A /proc file opened once and read again from its start on every call: the kernel makes its
// text afresh for each read, so the open and close would be all the difference.
class KeptProcFile {
 public:
  explicit KeptProcFile(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
  ~KeptProcFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  KeptProcFile(const KeptProcFile&) = delete;
  KeptProcFile& operator=(const KeptProcFile&) = delete;

  // Up to `limit` bytes from the start; nullopt when it cannot be read.
  std::optional<std::string> head(std::size_t limit) const {
    if (fd_ < 0) return std::nullopt;
    std::string text(limit, '\0');
    const ssize_t n = ::pread(fd_, text.data(), text.size(), 0);
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text;
  }

 private:
  int fd_;
};

std::optional<double> read_clock_now() {
  // The clock files are looked for once: listing the CPU folders costs more than reading them.
  // Files that stop answering (a CPU taken offline) send the next call looking again.
  static std::mutex mu;
  static std::optional<std::vector<std::filesystem::path>> found;
  std::vector<std::filesystem::path> files;
  {
    std::lock_guard lock(mu);
    if (!found) found = cpufreq_files("/sys/devices/system/cpu");
    files = *found;
  }
  if (!files.empty()) {
    if (auto mhz = cpufreq_mean_mhz(files)) return mhz;
    std::lock_guard lock(mu);
    found.reset();
  }
  const auto text = read_small_file("/proc/cpuinfo");
  return text ? cpuinfo_mhz(*text) : std::nullopt;
}

}  // namespace

std::optional<CpuTimes> read_cpu_times() {
  // The machine-wide "cpu" line comes first; the rest of the file is per-CPU and interrupt counts.
  static const KeptProcFile stat("/proc/stat");
  const auto text = stat.head(4096);
  return text ? parse_proc_stat(*text) : std::nullopt;
}

std::optional<double> read_cpu_frequency_mhz() {
  // Reading /proc/cpuinfo asks every CPU for its clock, which costs more than the rest of a
  // snapshot together; a clock a second old is as good for a sampler that ticks slower than that.
  static common::TtlCache<std::optional<double>> cache(1.0);
  return cache.get(read_clock_now);
}

std::optional<BatteryState> read_battery_state() {
  return power_supply_battery("/sys/class/power_supply");
}

std::optional<std::filesystem::path> platform_hwmon_root() { return "/sys/class/hwmon"; }

}  // namespace orvo::sensors::detail
