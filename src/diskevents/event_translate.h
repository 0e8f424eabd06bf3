// Portuguese explanations of collected Windows events for the bench technician: a fixed table
// keyed by event id and, for some rows, by a provider name fragment, with a fallback for events
// the table does not know. Stateless and pure; safe from any thread.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "diskevents/event_scoop.h"
#include "diskevents/records/collected_events.h"

namespace orvo::diskevents {

TranslatedEvent translate_event(const CollectedEvent& event);
std::vector<TranslatedEvent> translate_event_list(const std::vector<CollectedEvent>& events);
// From a JSON list: every item that is an object is read as an event and translated, in order;
// other items (and a value that is not a list) give nothing.
std::vector<TranslatedEvent> translate_event_list(const common::Json& events);

namespace detail {

struct TranslationRow {
  std::string_view provider;  // empty: any provider; else a fragment of the provider name
  long long id;
  std::string_view title;
  std::string_view meaning;
  std::string_view action;
};

extern const std::array<TranslationRow, 31> EXACT;

}  // namespace detail
}  // namespace orvo::diskevents
