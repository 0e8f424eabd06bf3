#include "diskevents/event_fetcher.h"

namespace orvo::diskevents {

EventFetcher default_event_fetcher(EventFlavor flavor) {
  return powershell_event_fetcher(flavor, platform::default_runner());
}

}  // namespace orvo::diskevents
