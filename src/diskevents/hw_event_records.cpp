#include "diskevents/hw_event_records.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "common/text.h"

namespace orvo::diskevents {
namespace {

using common::Json;

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

std::optional<std::int64_t> whole(const Json& obj, const char* key) {
  return common::get_int(obj, key);
}

std::string text_of(const Json& obj, const char* key) {
  if (!obj.contains(key) || obj[key].is_null()) return {};
  const auto& v = obj[key];
  return v.is_string() ? v.get<std::string>() : common::dump(v);
}

}  // namespace

Json to_json(const HwEvent& e) {
  Json j;
  j["time"] = e.time;
  j["provider"] = e.provider;
  if (e.id) j["id"] = *e.id;
  j["level"] = e.level;
  j["message"] = e.message;
  j["kind"] = e.kind;
  return j;
}

std::string classify_whea_kind(std::optional<std::int64_t> id, std::string_view message) {
  const auto m = common::to_lower(message);
  if ((id && (*id == 19 || *id == 20 || *id == 47)) || contains(m, "uncorrectable") ||
      contains(m, "fatal")) {
    return "uncorrectable";
  }
  if ((id && (*id == 17 || *id == 18 || *id == 46)) || contains(m, "corrected") ||
      contains(m, "corrigid")) {
    return "corrected";
  }
  return "other";
}

std::string classify_gpu_kind(std::string_view provider, std::optional<std::int64_t> id,
                              std::string_view message) {
  std::string text(provider);
  text += ' ';
  if (id && *id != 0) text += std::to_string(*id);
  text += ' ';
  text += message;
  const auto t = common::to_lower(text);
  if (contains(t, "xid")) return "xid";
  for (const char* p : {"tdr", "timeout detection", "stopped responding",
                        "recovered from a timeout", "dma timeout", "parou de responder"}) {
    if (contains(t, p)) return "tdr";
  }
  // The display driver's own time-out-and-recovery event, whatever the system's language.
  if (id && *id == 4101 && common::to_lower(common::trim(provider)) == "display") return "tdr";
  if (contains(t, "reset")) return "reset";
  return "other";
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
  for (const char* p : {"no events were found", "no matching events", "nenhum evento",
                        "não foi encontrado nenhum evento", "nao foi encontrado nenhum evento"}) {
    if (contains(t, p)) return true;
  }
  return false;
}

FetchResult parse_event_query_output(std::string_view output, EventFlavor flavor) {
  const bool gpu = flavor == EventFlavor::gpu;
  FetchResult r;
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
    const auto err = text_of(doc, "error");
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
    HwEvent e;
    e.record_id = whole(item, "record_id");
    e.id = whole(item, "id");
    e.time = text_of(item, "time");
    if (common::trim(e.time).empty()) e.time = utc_now_iso();
    e.provider = text_of(item, "provider");
    if (!gpu && common::trim(e.provider).empty()) e.provider = "Microsoft-Windows-WHEA-Logger";
    e.level = text_of(item, "level");
    e.message = clean_event_message(text_of(item, "message"), gpu ? 800 : 500, gpu);
    e.kind =
        gpu ? classify_gpu_kind(e.provider, e.id, e.message) : classify_whea_kind(e.id, e.message);
    r.events.push_back(std::move(e));
  }
  return r;
}

}  // namespace orvo::diskevents
