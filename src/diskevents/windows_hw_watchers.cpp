/*
 * Sets up the hardware-error and GPU event watchers and gives callers free functions to start,
 * poll and stop them. Both classes add only their settings to HwEventWatcher, which does the work.
 * A start function hands back a watcher that is already started, and the caller passes that
 * pointer to poll and stop. Both of those accept a null pointer, so a caller without a watcher
 * needs no special case.
 */
#include "diskevents/windows_gpu_events.h"
#include "diskevents/windows_whea_events.h"

namespace orvo::diskevents {

WindowsWheaEventWatcher::WindowsWheaEventWatcher(std::optional<SystemTime> start,
                                                 double poll_interval_s,
                                                 EventFetcher<WheaEvent> fetch)
    : HwEventWatcher({"WindowsWheaEventWatcher", 2.0, false, false, ""}, std::move(fetch), start,
                     poll_interval_s) {}

WindowsGpuEventWatcher::WindowsGpuEventWatcher(std::optional<SystemTime> start,
                                               double poll_interval_s,
                                               EventFetcher<GpuWindowsEvent> fetch)
    : HwEventWatcher({"WindowsGpuEventWatcher", 1.0, true, true, "[windows_gpu_events] "},
                     std::move(fetch), start, poll_interval_s) {}

std::shared_ptr<WindowsWheaEventWatcher> start_whea_event_watcher(std::optional<SystemTime> start,
                                                                  double poll_interval_s) {
  // No fetcher is passed, so the default one from the constructor's declaration is used; supplying
  // another means constructing the class directly.
  auto w = std::make_shared<WindowsWheaEventWatcher>(start, poll_interval_s);
  w->start();
  return w;
}

void stop_whea_event_watcher(const std::shared_ptr<WindowsWheaEventWatcher>& w) {
  if (w) w->stop();
}

std::vector<WheaEvent> poll_whea_events(const std::shared_ptr<WindowsWheaEventWatcher>& w) {
  // Null gives an empty list, the same answer as a watcher with no events to report.
  return w ? w->poll() : std::vector<WheaEvent>{};
}

std::shared_ptr<WindowsGpuEventWatcher> start_gpu_event_watcher(std::optional<SystemTime> start,
                                                                double poll_interval_s) {
  auto w = std::make_shared<WindowsGpuEventWatcher>(start, poll_interval_s);
  w->start();
  return w;
}

void stop_gpu_event_watcher(const std::shared_ptr<WindowsGpuEventWatcher>& w) {
  // The caller's pointer is const here and stays set after the stop.
  if (w) w->stop();
}

std::vector<GpuWindowsEvent> poll_gpu_events(const std::shared_ptr<WindowsGpuEventWatcher>& w) {
  return w ? w->poll() : std::vector<GpuWindowsEvent>{};
}

}  // namespace orvo::diskevents
