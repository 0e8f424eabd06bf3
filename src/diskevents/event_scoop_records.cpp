// JSON forms of the collection. The PowerShell side and the journal side both end here, so the
// readers take whatever shape a value arrives in and never throw.
#include <fmt/format.h>

#include <cmath>

#include "common/numbers.h"
#include "common/text.h"
#include "diskevents/event_scoop.h"

namespace orvo::diskevents {
namespace {

using common::Json;

const Json* member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(std::string(key));
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> text_of(const Json& j, std::string_view key) {
  const Json* v = member(j, key);
  if (!v) return std::nullopt;
  if (v->is_string()) return common::sanitize_utf8(v->get_ref<const std::string&>());
  if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
  if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
  if (v->is_number_float()) return common::float_repr(v->get<double>());
  return std::nullopt;
}

std::optional<std::int64_t> int_of(const Json& j, std::string_view key) {
  const Json* v = member(j, key);
  return v ? common::whole_number(*v) : std::nullopt;
}

std::optional<double> number_of(const Json& j, std::string_view key) {
  const Json* v = member(j, key);
  if (!v) return std::nullopt;
  if (v->is_number()) {
    const double d = v->get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (v->is_string()) return common::parse_number(v->get_ref<const std::string&>());
  return std::nullopt;
}

// A list as PowerShell may hand it over: an array, or a lone object for a list of one.
std::vector<const Json*> items_of(const Json& j, std::string_view key) {
  std::vector<const Json*> out;
  const Json* v = member(j, key);
  if (!v) return out;
  if (v->is_object()) {
    out.push_back(v);
  } else if (v->is_array()) {
    for (const auto& item : *v) {
      if (item.is_object()) out.push_back(&item);
    }
  }
  return out;
}

std::vector<CollectedEvent> events_of(const Json& j, std::string_view key) {
  std::vector<CollectedEvent> out;
  for (const Json* item : items_of(j, key)) out.push_back(collected_event_from_json(*item));
  return out;
}

Json events_json(const std::vector<CollectedEvent>& events) {
  Json arr = Json::array();
  for (const auto& e : events) arr.push_back(to_json(e));
  return arr;
}

}  // namespace

std::string level_name(std::int64_t level) {
  switch (level) {
    case 1:
      return "Crítico";
    case 2:
      return "Erro";
    case 3:
      return "Aviso";
    case 4:
      return "Informação";
    case 5:
      return "Verbose";
    default:
      return fmt::format("Nível {}", level);
  }
}

Json to_json(const CollectedEvent& e) {
  Json j = Json::object();
  j["time"] = common::opt(e.time);
  j["id"] = common::opt(e.id);
  j["level"] = e.level;
  j["level_num"] = common::opt(e.level_num);
  j["provider"] = e.provider;
  j["log"] = e.log;
  j["message"] = e.message;
  return j;
}

CollectedEvent collected_event_from_json(const Json& j) {
  CollectedEvent e;
  if (const Json* t = member(j, "time"); t && t->is_string()) e.time = t->get<std::string>();
  e.id = int_of(j, "id");
  e.level_num = int_of(j, "level_num");
  if (auto level = text_of(j, "level")) {
    e.level = *level;
  } else if (e.level_num) {
    e.level = level_name(*e.level_num);
  }
  e.provider = text_of(j, "provider").value_or("");
  e.log = text_of(j, "log").value_or("");
  e.message = text_of(j, "message").value_or("");
  return e;
}

Json to_json(const MachineInfo& m) {
  Json j = Json::object();
  j["computer"] = common::opt(m.computer);
  j["user"] = common::opt(m.user);
  j["manufacturer"] = common::opt(m.manufacturer);
  j["model"] = common::opt(m.model);
  j["total_ram_gb"] = common::opt(m.total_ram_gb);
  j["os"] = common::opt(m.os);
  j["os_version"] = common::opt(m.os_version);
  j["os_build"] = common::opt(m.os_build);
  j["last_boot"] = common::opt(m.last_boot);
  j["bios"] = common::opt(m.bios);
  j["board"] = common::opt(m.board);
  j["collected_at"] = common::opt(m.collected_at);
  j["days_lookback"] = common::opt(m.days_lookback);
  return j;
}

Json to_json(const EventCollection& c) {
  Json j = Json::object();
  j["machine"] = to_json(c.machine);
  j["system_critical_error"] = events_json(c.system_critical_error);
  j["system_key_ids"] = events_json(c.system_key_ids);
  j["kernel_pnp"] = events_json(c.kernel_pnp);
  j["kernel_power"] = events_json(c.kernel_power);
  j["whea"] = events_json(c.whea);
  j["application_errors"] = events_json(c.application_errors);
  j["boot_markers"] = events_json(c.boot_markers);
  Json dumps = Json::array();
  for (const auto& d : c.minidumps) {
    dumps.push_back(Json{{"name", d.name},
                         {"size_kb", common::opt(d.size_kb)},
                         {"modified", common::opt(d.modified)}});
  }
  j["minidumps"] = std::move(dumps);
  if (c.memory_dmp) {
    j["memory_dmp"] = Json{{"name", c.memory_dmp->name},
                           {"size_mb", common::opt(c.memory_dmp->size_mb)},
                           {"modified", common::opt(c.memory_dmp->modified)}};
  } else {
    j["memory_dmp"] = nullptr;
  }
  Json measured = Json::array();
  for (const auto& f : c.measured_boot) {
    measured.push_back(Json{{"name", f.name},
                            {"modified", common::opt(f.modified)},
                            {"size_kb", common::opt(f.size_kb)},
                            {"json", f.json}});
  }
  j["measured_boot"] = std::move(measured);
  return j;
}

EventCollection event_collection_from_json(const Json& j) {
  EventCollection c;
  if (const Json* m = member(j, "machine"); m && m->is_object()) {
    auto& mi = c.machine;
    mi.computer = text_of(*m, "computer");
    mi.user = text_of(*m, "user");
    mi.manufacturer = text_of(*m, "manufacturer");
    mi.model = text_of(*m, "model");
    mi.total_ram_gb = number_of(*m, "total_ram_gb");
    mi.os = text_of(*m, "os");
    mi.os_version = text_of(*m, "os_version");
    mi.os_build = text_of(*m, "os_build");
    mi.last_boot = text_of(*m, "last_boot");
    mi.bios = text_of(*m, "bios");
    mi.board = text_of(*m, "board");
    mi.collected_at = text_of(*m, "collected_at");
    mi.days_lookback = int_of(*m, "days_lookback");
  }
  c.system_critical_error = events_of(j, "system_critical_error");
  c.system_key_ids = events_of(j, "system_key_ids");
  c.kernel_pnp = events_of(j, "kernel_pnp");
  c.kernel_power = events_of(j, "kernel_power");
  c.whea = events_of(j, "whea");
  c.application_errors = events_of(j, "application_errors");
  c.boot_markers = events_of(j, "boot_markers");
  for (const Json* d : items_of(j, "minidumps")) {
    c.minidumps.push_back(
        {text_of(*d, "name").value_or(""), number_of(*d, "size_kb"), text_of(*d, "modified")});
  }
  if (const Json* d = member(j, "memory_dmp"); d && d->is_object()) {
    c.memory_dmp = MemoryDump{text_of(*d, "name").value_or(""), number_of(*d, "size_mb"),
                              text_of(*d, "modified")};
  }
  for (const Json* f : items_of(j, "measured_boot")) {
    const Json* body = member(*f, "json");
    c.measured_boot.push_back({text_of(*f, "name").value_or(""), text_of(*f, "modified"),
                               number_of(*f, "size_kb"), body ? *body : Json(nullptr)});
  }
  return c;
}

}  // namespace orvo::diskevents
