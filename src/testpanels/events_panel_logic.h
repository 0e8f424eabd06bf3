// What the Events tab does with a collection of the event logs, as plain values: the events
// gathered from every list once each, newest first, the 300 newest explained and tagged; the
// filters by tag; the hardware-error counts; one event's detail text; and the saved folder with
// events.json and RESUMO.txt. Pure except save_collection (writes only its folder); any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "diskevents/records/collected_events.h"

namespace orvo::testpanels {

inline constexpr std::array<std::int64_t, 8> DISK_IDS{7, 11, 50, 51, 55, 129, 153, 157};
inline constexpr std::array<std::int64_t, 3> BSOD_IDS{41, 6008, 1001};
inline constexpr std::array<std::int64_t, 3> WHEA_CORRECTED_IDS{17, 18, 46};
inline constexpr std::array<std::int64_t, 3> WHEA_GRAVE_IDS{19, 20, 47};
inline constexpr std::size_t kTranslatedEvents = 300;

// The filters, in card order, with the names the status line gives them.
struct EventFilter {
  std::string_view key;
  std::string_view name;
};
inline constexpr std::array<EventFilter, 6> EVENT_FILTERS{{
    {"all", "todos"},
    {"crit", "críticos/erro"},
    {"bsod", "BSOD/sujo"},
    {"disk", "disco"},
    {"whea_ok", "HW corrigido"},
    {"whea_grave", "HW grave"},
}};
// A key that is not one of the filters means "all".
std::string_view filter_key(std::string_view key);
std::string_view filter_name(std::string_view key);

struct EventRow {
  diskevents::TranslatedEvent event;
  std::vector<std::string> tags;  // "all", "crit", "bsod", "disk", "whea", "whea_grave"/"whea_ok"
  bool has(std::string_view tag) const;
};

// The tags of an explained event.
std::vector<std::string> event_tags(const diskevents::TranslatedEvent& event);

// Every list's events in the collector's order of importance, each (time, id, provider) once,
// sorted newest first (equal times keep that order; no time sorts last), the first 300
// explained and tagged.
std::vector<EventRow> gather_events(const diskevents::EventCollection& collection);

// The rows a filter shows, in row order.
std::vector<const EventRow*> filtered_rows(const std::vector<EventRow>& rows,
                                           std::string_view filter);
// "2025-03-14 09:12:44" from the event's ISO time; "" without one.
std::string short_time(const std::optional<std::string>& time);
// The table line of one row: time, id, title ("—" without one), level (14 characters).
std::vector<std::string> table_cells(const EventRow& row);
// The detail view's text of one row.
std::string detail_text(const EventRow& row);

// The four hardware-error cards: the collection's corrected and grave counts, the newest
// hardware-error time, and this run's events as "{ok} ok · {grave} grave" ("0" before any).
struct WheaCards {
  int corrected = 0;
  int grave = 0;
  std::string last = "—";
  std::string session = "0";
  bool session_grave = false;
};
WheaCards whea_cards(const std::vector<EventRow>& rows, const std::vector<common::Json>& session);

// The collection as received with `_translated` last: each row's event, its explanations and its
// tags as a list.
common::Json collection_json(const diskevents::EventCollection& collection,
                             const std::vector<EventRow>& rows);

// Writes events.json and RESUMO.txt into a new folder under base/"RevadAriva" named by the
// collector's rule; the folder, or nullopt when anything failed.
std::optional<std::filesystem::path> save_collection(const std::filesystem::path& base,
                                                     std::int64_t unix_seconds,
                                                     const diskevents::EventCollection& collection,
                                                     const std::vector<EventRow>& rows);

}  // namespace orvo::testpanels
