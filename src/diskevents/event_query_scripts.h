// The fixed parts of the event watchers' PowerShell queries, kept as scripts/event_query_*.ps1
// and embedded at build time. event_query_script puts them after a head that carries the start
// time; the texts are constant, so any thread may read them.
#pragma once

#include <string_view>

namespace orvo::diskevents::detail {

// Defines Emit-Events: the events as one compact JSON object, messages cleaned in the query.
extern const std::string_view EVENT_QUERY_EMIT;
// The WHEA-Logger query; "no events" prints an empty list.
extern const std::string_view EVENT_QUERY_WHEA;
// The display-driver query; a failure other than "no events" prints {"error": ...}.
extern const std::string_view EVENT_QUERY_GPU;

}  // namespace orvo::diskevents::detail
