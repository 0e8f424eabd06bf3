// Where the watchers' events come from: on Windows a hidden PowerShell query of the System event
// log, on Linux the kernel log. The PowerShell fetcher is portable code around a Runner, so its
// parsing is tested here with a fake runner. Event is GpuWindowsEvent or WheaEvent.
#pragma once

#include <functional>
#include <string>

#include "diskevents/hw_event_types.h"
#include "platform/process.h"

namespace orvo::diskevents {

template <typename Event>
using EventFetcher = std::function<FetchResult<Event>(SystemTime start)>;

// The fetcher of this platform.
template <typename Event>
EventFetcher<Event> default_event_fetcher();
template <typename Event>
EventFetcher<Event> powershell_event_fetcher(platform::Runner runner);
// The query text, with the start written as local time YYYY-MM-DDTHH:MM:SS.
std::string event_query_script(EventFlavor flavor, const std::string& start_local);

}  // namespace orvo::diskevents
