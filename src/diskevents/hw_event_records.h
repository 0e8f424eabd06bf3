// The kind rules of hardware-error (WHEA) and display-driver events seen during a test, and the
// reading of the event query's JSON answer. Pure; shared by both watchers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "diskevents/hw_event_types.h"
#include "diskevents/records/hw_events.h"

namespace orvo::diskevents {

// uncorrectable, corrected or other.
WheaEventKind classify_whea_kind(std::optional<std::int64_t> id, std::string_view message);
// xid, tdr, reset or other.
GpuEventKind classify_gpu_kind(std::string_view provider, std::optional<std::int64_t> id,
                               std::string_view message);

// Control-character runs become one blank; with collapse_ws, then every white-space run too;
// trimmed and cut to max_chars code points.
std::string clean_event_message(std::string_view s, std::size_t max_chars, bool collapse_ws);

// The current UTC time as ISO date-time with offset ("2026-12-17T01:55:35.123456+00:00").
std::string utc_now_iso();

// Reads the query's JSON answer (text before the first "{" is noise). For WHEA every failure is
// "no events"; for the display driver, malformed output or an error object that is not a
// no-events message fails the cycle. Event is GpuWindowsEvent or WheaEvent.
template <typename Event>
FetchResult<Event> parse_event_query_output(std::string_view output);

bool is_no_events_message(std::string_view text);

}  // namespace orvo::diskevents
