// The event watchers' fetcher against the system's PowerShell and event log. Where the query
// cannot read the log (Wine's PowerShell runs no command and prints nothing) no event is made
// up: the cycle is an empty one, or a failed one that says why.
#include "diskevents/event_fetcher.h"

#include <gtest/gtest.h>

#include <chrono>

#include "diskevents/records/hw_events.h"

namespace orvo::diskevents {
namespace {

TEST(WindowsEventFetcher, UnreadableLogGivesNoEvents) {
  const auto start = std::chrono::system_clock::now() - std::chrono::hours(1);
  const auto gpu = default_event_fetcher<GpuWindowsEvent>()(start);
  EXPECT_TRUE(gpu.ok || !gpu.error.empty());
  EXPECT_TRUE(gpu.events.empty());

  const auto whea = default_event_fetcher<WheaEvent>()(start);
  EXPECT_TRUE(whea.ok);
  EXPECT_TRUE(whea.events.empty());
}

}  // namespace
}  // namespace orvo::diskevents
