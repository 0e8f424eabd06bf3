// Watches for hardware-error events (machine checks, ECC, PCIe) logged while a test runs.
// Polled from the UI thread; queries run on the watcher's own thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "diskevents/hw_event_records.h"
#include "diskevents/hw_event_watcher.h"

namespace orvo::diskevents {

inline constexpr double WHEA_POLL_INTERVAL_S = 8.0;

class WindowsWheaEventWatcher : public HwEventWatcher<WheaEvent> {
 public:
  explicit WindowsWheaEventWatcher(
      std::optional<SystemTime> start = std::nullopt, double poll_interval_s = WHEA_POLL_INTERVAL_S,
      EventFetcher<WheaEvent> fetch = default_event_fetcher<WheaEvent>());
};

std::shared_ptr<WindowsWheaEventWatcher> start_whea_event_watcher(
    std::optional<SystemTime> start = std::nullopt, double poll_interval_s = WHEA_POLL_INTERVAL_S);
void stop_whea_event_watcher(const std::shared_ptr<WindowsWheaEventWatcher>& w);
std::vector<WheaEvent> poll_whea_events(const std::shared_ptr<WindowsWheaEventWatcher>& w);

}  // namespace orvo::diskevents
