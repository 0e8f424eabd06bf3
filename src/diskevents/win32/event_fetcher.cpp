/*
 * Binds the PowerShell event fetcher to the default runner; each event type needs its own
 * instantiation here.
 */
#include "diskevents/event_fetcher.h"

namespace orvo::diskevents {

template <typename Event>
EventFetcher<Event> default_event_fetcher() {
  return powershell_event_fetcher<Event>(platform::default_runner());
}

template EventFetcher<GpuWindowsEvent> default_event_fetcher<GpuWindowsEvent>();
template EventFetcher<WheaEvent> default_event_fetcher<WheaEvent>();

}  // namespace orvo::diskevents
