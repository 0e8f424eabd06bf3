// The Linux source of hardware-error and GPU-driver events: the kernel log (/dev/kmsg records
// "priority,sequence,microseconds,flags;text"). Machine-check, EDAC and PCIe AER lines become
// WHEA-style events (firmware-first APEI errors too), GPU driver hang, time-out and reset lines
// (NVIDIA, amdgpu, i915, xe, nouveau) display-driver events. A record's events get the record ids
// sequence x kMaxEventsPerKernelLine + 0, 1, ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "diskevents/hw_event_records.h"

namespace orvo::diskevents {

// A line that reports a count of errors (an EDAC line) stands for at most this many events.
inline constexpr int kMaxEventsPerKernelLine = 1000;

// The event one kernel line stands for, or nullopt; time and record id are left to the caller.
// Event is GpuWindowsEvent or WheaEvent.
template <typename Event>
std::optional<Event> kernel_line_event(std::string_view text);

// How many errors a hardware-error line reports (an EDAC line counts them), 1 to
// kMaxEventsPerKernelLine; the line stands for that many copies of its event.
int kernel_line_error_count(std::string_view text);

struct KernelLogSource {
  std::filesystem::path path = "/dev/kmsg";
  // Wall-clock time of the kernel's time zero in microseconds since the epoch; nullopt: this boot.
  std::optional<std::int64_t> boot_epoch_us;
};

// Events of the kind logged at or after start_epoch_us. A log that cannot be opened fails.
template <typename Event>
FetchResult<Event> read_kernel_events(const KernelLogSource& src, std::int64_t start_epoch_us);

}  // namespace orvo::diskevents
