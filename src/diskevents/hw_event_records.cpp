#include "diskevents/hw_event_records.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "common/text.h"
#include "diskevents/records/loose_json.h"

namespace orvo::diskevents {
namespace {

using common::Json;

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// The text of a value the query printed; "" when it is missing or no scalar.
std::string text_at(const Json& obj, std::string_view key) {
  return detail::scalar_text(detail::present_member(obj, key)).value_or("");
}

}  // namespace

WheaEventKind classify_whea_kind(std::optional<std::int64_t> id, std::string_view message) {
  const auto m = common::to_lower(message);
  if ((id && (*id == 19 || *id == 20 || *id == 47)) || contains(m, "uncorrectable") ||
      contains(m, "fatal")) {
    return WheaEventKind::uncorrectable;
  }
  if ((id && (*id == 17 || *id == 18 || *id == 46)) || contains(m, "corrected") ||
      contains(m, "corrigid")) {
    return WheaEventKind::corrected;
  }
  return WheaEventKind::other;
}

GpuEventKind classify_gpu_kind(std::string_view provider, std::optional<std::int64_t> id,
                               std::string_view message) {
  std::string text(provider);
  text += ' ';
  if (id && *id != 0) text += std::to_string(*id);
  text += ' ';
  text += message;
  const auto t = common::to_lower(text);
  if (contains(t, "xid")) return GpuEventKind::xid;
  if (common::contains_any(t, {"tdr", "timeout detection", "stopped responding",
                               "recovered from a timeout", "dma timeout", "parou de responder"})) {
    return GpuEventKind::tdr;
  }
  // The display driver's own time-out-and-recovery event, whatever the system's language.
  if (id && *id == 4101 && common::to_lower(common::trim(provider)) == "display") {
    return GpuEventKind::tdr;
  }
  if (contains(t, "reset")) return GpuEventKind::reset;
  return GpuEventKind::other;
}

std::string clean_event_message(std::string_view s, std::size_t max_chars, bool collapse_ws) {
  std::string out;
  bool in_run = false;
  for (const char c : common::sanitize_utf8(s)) {
    const auto u = static_cast<unsigned char>(c);
    const bool ctrl = u < 32 || u == 127;
    const bool ws = collapse_ws && (ctrl || c == ' ');
    if (ctrl || ws) {
      if (!in_run) out += ' ';
      in_run = true;
      continue;
    }
    in_run = false;
    out += c;
  }
  return common::cut_codepoints(common::trim(out), max_chars);
}

std::string utc_now_iso() {
  const auto now = std::chrono::system_clock::now();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch());
  const auto secs = std::chrono::floor<std::chrono::seconds>(us);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06d}+00:00",
                     fmt::gmtime(static_cast<std::time_t>(secs.count())),
                     static_cast<int>((us - secs).count()));
}

bool is_no_events_message(std::string_view text) {
  const auto t = common::to_lower(text);
  return common::contains_any(
      t, {"no events were found", "no matching events", "nenhum evento",
          "não foi encontrado nenhum evento", "nao foi encontrado nenhum evento"});
}

template <typename Event>
FetchResult<Event> parse_event_query_output(std::string_view output) {
  constexpr bool gpu = kFlavorOf<Event> == EventFlavor::gpu;
  FetchResult<Event> r;
  std::string text = common::strip_utf8_bom(common::trim(output));
  const auto brace = text.find('{');
  if (brace == std::string::npos) return r;  // nothing usable: no events
  text = text.substr(brace);
  auto parsed = common::parse_json(text);
  if (!parsed) {
    for (auto& c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 32 || u == 127) c = ' ';
    }
    parsed = common::parse_json(text);
  }
  if (!parsed) {
    if (gpu) {
      r.ok = false;
      r.error = "saída JSON inválida da consulta de eventos";
    }
    return r;
  }
  const Json& doc = *parsed;
  if (gpu && doc.is_object()) {
    const auto err = text_at(doc, "error");
    if (!common::trim(err).empty()) {
      if (is_no_events_message(err)) return r;
      r.ok = false;
      r.error = common::cut_codepoints(err, 400);
      return r;
    }
  }
  Json list = doc.is_object() ? (doc.contains("events") ? doc["events"] : Json()) : doc;
  if (list.is_object()) list = Json::array({list});
  if (!list.is_array()) return r;
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    Event e;
    e.record_id = common::get_int(item, "record_id");
    e.id = common::get_int(item, "id");
    e.time = text_at(item, "time");
    if (common::trim(e.time).empty()) e.time = utc_now_iso();
    e.provider = text_at(item, "provider");
    if (!gpu && common::trim(e.provider).empty()) e.provider = "Microsoft-Windows-WHEA-Logger";
    e.level = text_at(item, "level");
    e.message = clean_event_message(text_at(item, "message"), gpu ? 800 : 500, gpu);
    if constexpr (gpu) {
      e.kind = classify_gpu_kind(e.provider, e.id, e.message);
    } else {
      e.kind = classify_whea_kind(e.id, e.message);
    }
    r.events.push_back(std::move(e));
  }
  return r;
}

template FetchResult<GpuWindowsEvent> parse_event_query_output<GpuWindowsEvent>(std::string_view);
template FetchResult<WheaEvent> parse_event_query_output<WheaEvent>(std::string_view);

}  // namespace orvo::diskevents
