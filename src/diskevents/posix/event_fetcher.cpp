#include "diskevents/event_fetcher.h"

#include <chrono>

#include "diskevents/kernel_log.h"

namespace orvo::diskevents {

EventFetcher default_event_fetcher(EventFlavor flavor) {
  return [flavor](SystemTime start) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count();
    return read_kernel_events(KernelLogSource{}, us, flavor);
  };
}

}  // namespace orvo::diskevents
