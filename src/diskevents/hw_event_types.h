// What one query cycle of an event watcher fetched, and which query it ran. The events are the
// travelling records of records/hw_events.h; a watcher of display-driver events fetches
// GpuWindowsEvent records, one of hardware errors WheaEvent records. Standard types only, so the
// Windows side of the event seam can use them.
#pragma once

#include <chrono>
#include <string>
#include <type_traits>
#include <vector>

#include "diskevents/records/hw_events_fwd.h"

namespace orvo::diskevents {

template <typename Event>
struct FetchResult {
  bool ok = true;
  std::vector<Event> events;
  std::string error;  // when !ok
};

enum class EventFlavor { whea, gpu };

template <typename Event>
inline constexpr EventFlavor kFlavorOf =
    std::is_same_v<Event, GpuWindowsEvent> ? EventFlavor::gpu : EventFlavor::whea;

using SystemTime = std::chrono::system_clock::time_point;

}  // namespace orvo::diskevents
