// The skeleton both event watchers share: a thread that runs one query cycle per poll interval,
// de-duplicates what it fetched and keeps it pending until the window polls. No operation raises
// to the caller; a failed cycle costs that cycle only. The pending list and the seen sets are
// guarded by one lock; the query runs outside it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diskevents/event_fetcher.h"
#include "diskevents/records/hw_events.h"

namespace orvo::diskevents {

struct WatcherConfig {
  std::string thread_name;
  double min_interval_s = 1.0;
  bool fingerprint_dedupe = false;  // also de-duplicate events without a record number
  bool report_errors = false;       // keep last_error and write the first one to stderr
  std::string error_prefix;         // "[windows_gpu_events] "
};

// Event is GpuWindowsEvent or WheaEvent.
template <typename Event>
class HwEventWatcher {
 public:
  HwEventWatcher(WatcherConfig cfg, EventFetcher<Event> fetch, std::optional<SystemTime> start,
                 double poll_interval_s);
  virtual ~HwEventWatcher();
  HwEventWatcher(const HwEventWatcher&) = delete;
  HwEventWatcher& operator=(const HwEventWatcher&) = delete;

  void start();
  // Signals the thread and waits for it at most 2 s; a thread still inside a query ends alone.
  void stop();
  // The events collected since the previous poll, in fetch order. When no thread is alive and the
  // watcher was not stopped, a cycle is started on the watcher's own thread, never the caller's.
  std::vector<Event> poll();

  SystemTime start_time() const;
  double poll_interval_s() const;
  std::optional<std::string> last_error() const;
  bool thread_alive() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

extern template class HwEventWatcher<GpuWindowsEvent>;
extern template class HwEventWatcher<WheaEvent>;

// Reads the start time argument: absent is now.
SystemTime watcher_start(std::optional<SystemTime> start);

}  // namespace orvo::diskevents
