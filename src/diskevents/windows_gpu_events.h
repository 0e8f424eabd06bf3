// Watches for display-driver events (time-out detection and recovery, Xid errors, GPU resets)
// logged while a GPU test runs. Polled from the UI thread; queries run on the watcher's thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "diskevents/hw_event_records.h"
#include "diskevents/hw_event_watcher.h"

namespace orvo::diskevents {

inline constexpr double GPU_EVENTS_POLL_INTERVAL_S = 5.0;

class WindowsGpuEventWatcher : public HwEventWatcher<GpuWindowsEvent> {
 public:
  explicit WindowsGpuEventWatcher(
      std::optional<SystemTime> start = std::nullopt,
      double poll_interval_s = GPU_EVENTS_POLL_INTERVAL_S,
      EventFetcher<GpuWindowsEvent> fetch = default_event_fetcher<GpuWindowsEvent>());
};

std::shared_ptr<WindowsGpuEventWatcher> start_gpu_event_watcher(
    std::optional<SystemTime> start = std::nullopt,
    double poll_interval_s = GPU_EVENTS_POLL_INTERVAL_S);
void stop_gpu_event_watcher(const std::shared_ptr<WindowsGpuEventWatcher>& w);
std::vector<GpuWindowsEvent> poll_gpu_events(const std::shared_ptr<WindowsGpuEventWatcher>& w);

}  // namespace orvo::diskevents
