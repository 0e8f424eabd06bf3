// Where the watchers' events come from: on Windows a hidden PowerShell query of the System event
// log, on Linux the kernel log. The PowerShell fetcher is portable code around a Runner, so its
// parsing is tested here with a fake runner.
#pragma once

#include <functional>
#include <string>

#include "diskevents/hw_event_types.h"
#include "platform/process.h"

namespace orvo::diskevents {

using EventFetcher = std::function<FetchResult(SystemTime start)>;

// The fetcher of this platform.
EventFetcher default_event_fetcher(EventFlavor flavor);
EventFetcher powershell_event_fetcher(EventFlavor flavor, platform::Runner runner);
// The query text, with the start written as local time YYYY-MM-DDTHH:MM:SS.
std::string event_query_script(EventFlavor flavor, const std::string& start_local);

}  // namespace orvo::diskevents
