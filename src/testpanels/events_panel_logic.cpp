/*
 * Turns a raw collection into the rows the tab shows, and derives filters, counts, texts and the
 * saved files from them. gather_events merges the lists, sorts and cuts them, has the remainder
 * translated and calls event_tags on each result; the tags then drive filtered_rows and
 * whea_cards. The newest-first order it sets up is relied on later, since whea_cards takes the
 * first tagged row as the latest. No state is kept between calls.
 */
#include "testpanels/events_panel_logic.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "common/text.h"
#include "diskevents/event_scoop.h"
#include "diskevents/event_translate.h"
#include "platform/files.h"

namespace orvo::testpanels {

namespace {

template <std::size_t N>
bool in(const std::array<std::int64_t, N>& ids, std::int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// The returned view points into the constant table, not into the argument, so it stays valid after
// the caller's string is gone.
std::string_view filter_key(std::string_view key) {
  for (const auto& f : EVENT_FILTERS) {
    if (f.key == key) return f.key;
  }
  return EVENT_FILTERS[0].key;
}

std::string_view filter_name(std::string_view key) {
  for (const auto& f : EVENT_FILTERS) {
    if (f.key == key) return f.name;
  }
  return EVENT_FILTERS[0].name;
}

bool EventRow::has(std::string_view tag) const {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Tags are appended in a fixed order after "all", and one event can carry several: id 41 with
// level "Crítico" gives all, crit, bsod.
std::vector<std::string> event_tags(const diskevents::TranslatedEvent& t) {
  const diskevents::CollectedEvent& e = t.event;
  const std::int64_t id = e.id.value_or(-1);
  const std::int64_t level_num = e.level_num.value_or(-1);
  const std::string level = common::to_lower(e.level);
  const std::string provider = common::to_lower(e.provider);

  std::vector<std::string> tags{"all"};
  // Either the number or the text is enough, because an event may lack one of them. The text is
  // lowercased first and accepted in Portuguese, with or without the accent, and in English.
  if (level_num == 1 || level_num == 2 || contains(level, "crít") || contains(level, "crit") ||
      level.starts_with("erro") || contains(level, "error"))
    tags.emplace_back("crit");
  // Uses the provider as received, so "BugCheck" matches and "bugcheck" does not; the disk test on
  // the next line ignores case.
  if (in(BSOD_IDS, id) || contains(e.provider, "BugCheck")) tags.emplace_back("bsod");
  if (in(DISK_IDS, id) || contains(provider, "disk")) tags.emplace_back("disk");

  // Includes the translated title, so an event whose own message says nothing of hardware can
  // still be tagged through its explanation.
  const std::string text =
      provider + " " + common::to_lower(e.message) + " " + common::to_lower(t.translated_title);
  const bool whea = common::contains_any(text, {"whea", "machine check", "ecc"}) ||
                    in(WHEA_CORRECTED_IDS, id) || in(WHEA_GRAVE_IDS, id);
  if (whea) {
    tags.emplace_back("whea");
    // The grave test must come first: "não corrigido" also contains "corrigid" and would otherwise
    // be tagged whea_ok. An event matching neither group keeps just "whea" and is in neither
    // count.
    if (in(WHEA_GRAVE_IDS, id) ||
        common::contains_any(text, {"uncorrectable", "fatal", "não corrig", "nao corrig"}))
      tags.emplace_back("whea_grave");
    else if (in(WHEA_CORRECTED_IDS, id) || common::contains_any(text, {"corrected", "corrigid"}))
      tags.emplace_back("whea_ok");
  }
  return tags;
}

std::vector<EventRow> gather_events(const diskevents::EventCollection& c) {
  using Key = std::tuple<std::optional<std::string>, std::optional<std::int64_t>, std::string>;
  std::set<Key> seen;
  std::vector<diskevents::CollectedEvent> events;
  // The order decides which copy of a repeated event is kept: the one from the earliest list, as
  // later inserts of the same key fail.
  for (const auto* list : {&c.system_key_ids, &c.system_critical_error, &c.kernel_pnp,
                           &c.application_errors, &c.boot_markers, &c.whea, &c.kernel_power}) {
    for (const auto& e : *list) {
      if (seen.insert(Key{e.time, e.id, e.provider}).second) events.push_back(e);
    }
  }
  // Compares the times as text, which follows the clock for ISO times of the same form and offset.
  // A missing time becomes "", the smallest string, and so goes to the end.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    return a.time.value_or("") > b.time.value_or("");
  });
  // Cut after sorting, so that the newest remain, and before translation, so that dropped events
  // cost nothing. The size check keeps resize from padding a shorter list with blank events.
  if (events.size() > kTranslatedEvents) events.resize(kTranslatedEvents);
  std::vector<EventRow> rows;
  for (auto& t : diskevents::translate_event_list(events)) {
    // Read the tags before t is moved into the row.
    std::vector<std::string> tags = event_tags(t);
    rows.push_back({std::move(t), std::move(tags)});
  }
  return rows;
}

// The result points into rows, so the vector must outlive it and stay unchanged meanwhile.
std::vector<const EventRow*> filtered_rows(const std::vector<EventRow>& rows,
                                           std::string_view filter) {
  std::vector<const EventRow*> out;
  for (const auto& r : rows) {
    if (filter == "all" || r.has(filter)) out.push_back(&r);
  }
  return out;
}

// Keeps the first 19 characters: "2025-03-19T08:12:31.9020000-03:00" becomes "2025-03-19
// 08:12:31". The offset is dropped, not applied, and a shorter text is used whole.
std::string short_time(const std::optional<std::string>& time) {
  if (!time) return "";
  return common::replace_all(time->substr(0, 19), "T", " ");
}

// The cells follow the order of the panel's kColumns; change both together.
std::vector<std::string> table_cells(const EventRow& row) {
  const auto& e = row.event.event;
  return {short_time(e.time), e.id ? std::to_string(*e.id) : "",
          row.event.translated_title.empty() ? "—" : row.event.translated_title,
          common::cut_codepoints(e.level, 14)};
}

std::string detail_text(const EventRow& row) {
  const auto& t = row.event;
  const auto& e = t.event;
  std::string rule;
  // The rule character takes several bytes in UTF-8, so it is appended as a string and not
  // repeated as a char.
  for (int i = 0; i < 40; ++i) rule += "─";
  return fmt::format(
      "{}\n{}\nO que significa:\n{}\n\nPróximo passo:\n{}\n\nId: {}   Nível: {}\nFonte: {}\n"
      "Quando: {}\n\nMensagem original:\n{}\n",
      t.translated_title, rule, t.translated_meaning, t.translated_action,
      e.id ? std::to_string(*e.id) : "", e.level, e.provider, e.time.value_or(""),
      e.message.empty() ? "(vazia)" : e.message);
}

WheaCards whea_cards(const std::vector<EventRow>& rows, const std::vector<common::Json>& session) {
  WheaCards cards;
  const EventRow* newest = nullptr;
  for (const auto& r : rows) {
    if (r.has("whea_ok")) ++cards.corrected;
    if (r.has("whea_grave")) ++cards.grave;
    // The first match is the newest only because the rows arrive sorted.
    if (r.has("whea") && !newest) newest = &r;
  }
  if (newest) {
    const std::string when = short_time(newest->event.event.time);
    if (!when.empty()) cards.last = when;
  }
  if (!session.empty()) {
    int ok = 0;
    int grave = 0;
    for (const auto& ev : session) {
      // Kinds are compared in lower case, and others count on neither side: corrected,
      // UNCORRECTABLE and other give "1 ok · 1 grave".
      const std::string kind = common::to_lower(common::get_string(ev, "kind").value_or(""));
      if (kind == "corrected") ++ok;
      if (kind == "fatal" || kind == "uncorrectable") ++grave;
    }
    cards.session = fmt::format("{} ok · {} grave", ok, grave);
    cards.session_grave = grave > 0;
  }
  return cards;
}

common::Json collection_json(const diskevents::EventCollection& collection,
                             const std::vector<EventRow>& rows) {
  common::Json j = diskevents::to_json(collection);
  common::Json translated = common::Json::array();
  for (const auto& r : rows) {
    common::Json item = diskevents::to_json(r.event);
    item["_tags"] = r.tags;
    translated.push_back(std::move(item));
  }
  j["_translated"] = std::move(translated);
  return j;
}

// Both writers return an empty text on success. If the second one fails, events.json is already
// written and stays, so nullopt doesn't mean that the disk is untouched.
std::optional<std::filesystem::path> save_collection(const std::filesystem::path& base,
                                                     std::int64_t unix_seconds,
                                                     const diskevents::EventCollection& collection,
                                                     const std::vector<EventRow>& rows) {
  try {
    const std::filesystem::path dir = diskevents::out_dir(base, unix_seconds);
    const std::string json = common::dump(collection_json(collection, rows), {.indent = 2});
    if (!platform::write_file_atomic(dir / "events.json", json).empty()) return std::nullopt;
    if (!diskevents::write_resumo(dir / "RESUMO.txt", collection).empty()) return std::nullopt;
    return dir;
  } catch (const std::exception&) {  // a folder that cannot be made, or no memory for the text
    return std::nullopt;
  }
}

}  // namespace orvo::testpanels
