// The Linux source of hardware-error and GPU-driver events: the kernel log (/dev/kmsg records
// "priority,sequence,microseconds,flags;text"). Machine-check, EDAC and PCIe AER lines become
// WHEA-style events, GPU driver lines (NVIDIA Xid, amdgpu ring time-outs and resets, i915 hangs)
// display-driver events. The record's sequence number is its record id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "diskevents/hw_event_records.h"

namespace orvo::diskevents {

// The event one kernel line stands for, or nullopt; time and record id are left to the caller.
// Event is GpuWindowsEvent or WheaEvent.
template <typename Event>
std::optional<Event> kernel_line_event(std::string_view text);

struct KernelLogSource {
  std::filesystem::path path = "/dev/kmsg";
  // Wall-clock time of the kernel's time zero in microseconds since the epoch; nullopt: this boot.
  std::optional<std::int64_t> boot_epoch_us;
};

// Events of the kind logged at or after start_epoch_us. A log that cannot be opened fails.
template <typename Event>
FetchResult<Event> read_kernel_events(const KernelLogSource& src, std::int64_t start_epoch_us);

}  // namespace orvo::diskevents
