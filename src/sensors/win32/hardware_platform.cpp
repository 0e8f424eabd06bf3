// Windows side of the live snapshot's counters: system times, the processor power information
// and the system power status.
#include "sensors/hardware_platform.h"

#include <windows.h>

#include <vector>

namespace orvo::sensors::detail {

namespace {

double ticks(const FILETIME& ft) {
  return static_cast<double>((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) |
                             ft.dwLowDateTime);
}

// The layout CallNtPowerInformation(ProcessorInformation) fills, one per logical processor.
struct ProcessorPowerInformation {
  ULONG Number;
  ULONG MaxMhz;
  ULONG CurrentMhz;
  ULONG MhzLimit;
  ULONG MaxIdleState;
  ULONG CurrentIdleState;
};

}  // namespace

std::optional<CpuTimes> read_cpu_times() {
  FILETIME idle{}, kernel{}, user{};
  if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
  // Kernel time includes the idle time.
  return CpuTimes{ticks(kernel) + ticks(user), ticks(idle)};
}

std::optional<double> read_cpu_frequency_mhz() {
  using CallNtPowerInformationFn = LONG(WINAPI*)(int, PVOID, ULONG, PVOID, ULONG);
  // Looked up once and kept for the life of the process.
  static const CallNtPowerInformationFn call = [] {
    HMODULE powrprof = LoadLibraryW(L"powrprof.dll");
    return powrprof ? reinterpret_cast<CallNtPowerInformationFn>(reinterpret_cast<void*>(
                          GetProcAddress(powrprof, "CallNtPowerInformation")))
                    : nullptr;
  }();
  if (!call) return std::nullopt;
  SYSTEM_INFO si{};
  GetSystemInfo(&si);
  std::vector<ProcessorPowerInformation> info(si.dwNumberOfProcessors ? si.dwNumberOfProcessors
                                                                      : 1);
  constexpr int kProcessorInformation = 11;
  const ULONG bytes = static_cast<ULONG>(info.size() * sizeof(ProcessorPowerInformation));
  if (call(kProcessorInformation, nullptr, 0, info.data(), bytes) != 0 || info[0].CurrentMhz == 0) {
    return std::nullopt;
  }
  return static_cast<double>(info[0].CurrentMhz);
}

std::optional<BatteryState> read_battery_state() {
  SYSTEM_POWER_STATUS st{};
  if (!GetSystemPowerStatus(&st)) return std::nullopt;
  // 128: no system battery; 255: the state is unknown.
  if (st.BatteryFlag == 128 || st.BatteryFlag == 255) return std::nullopt;
  BatteryState b;
  if (st.BatteryLifePercent <= 100) b.percent = static_cast<double>(st.BatteryLifePercent);
  if (st.ACLineStatus == 0 || st.ACLineStatus == 1) b.plugged = st.ACLineStatus == 1;
  return b;
}

std::optional<std::filesystem::path> platform_hwmon_root() { return std::nullopt; }

}  // namespace orvo::sensors::detail
