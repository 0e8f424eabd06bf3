#include "diskevents/event_fetcher.h"

#include <chrono>

#include "diskevents/kernel_log.h"

namespace orvo::diskevents {

template <typename Event>
EventFetcher<Event> default_event_fetcher() {
  return [](SystemTime start) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count();
    return read_kernel_events<Event>(KernelLogSource{}, us);
  };
}

template EventFetcher<GpuWindowsEvent> default_event_fetcher<GpuWindowsEvent>();
template EventFetcher<WheaEvent> default_event_fetcher<WheaEvent>();

}  // namespace orvo::diskevents
