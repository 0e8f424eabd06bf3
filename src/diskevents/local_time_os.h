// Broken-down local time for texts that carry no zone, such as the start of an event query. The
// C libraries of the two systems spell the thread-safe call differently, so each side has its own.
// No shared buffer: any thread may call it.
#pragma once

#include <ctime>

namespace orvo::diskevents {

// The local calendar time of t; all fields zero when the system cannot convert it.
std::tm local_calendar(std::time_t t);

}  // namespace orvo::diskevents
