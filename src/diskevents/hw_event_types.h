// The records of hardware-error (WHEA) and display-driver events and of one query cycle.
// Standard types only, so the Windows side of the event seam can use them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo::diskevents {

// One event as handed out. `record_id` only serves de-duplication inside a watcher.
struct HwEvent {
  std::string time;
  std::string provider;
  std::optional<std::int64_t> id;
  std::string level;
  std::string message;
  std::string kind;
  std::optional<std::int64_t> record_id;
};
using WheaEvent = HwEvent;
using GpuWindowsEvent = HwEvent;

// What one query cycle fetched.
struct FetchResult {
  bool ok = true;
  std::vector<HwEvent> events;
  std::string error;  // when !ok
};

enum class EventFlavor { whea, gpu };

using SystemTime = std::chrono::system_clock::time_point;

}  // namespace orvo::diskevents
