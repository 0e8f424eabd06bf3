#include "diskevents/records/collected_events.h"

#include <fmt/format.h>

#include "common/record_fields.h"
#include "diskevents/records/loose_json.h"

namespace orvo::diskevents {

namespace fields = common::fields;
namespace {

using common::Json;
using fields::Field;
using fields::Loose;

using Ev = CollectedEvent;
constexpr Field kLevel{"level", &Ev::level};
constexpr std::tuple kEventFields{
    Field{"time", &Ev::time},
    Field{"id", &Ev::id},
    kLevel,
    Field{"level_num", &Ev::level_num},
    Field{"provider", &Ev::provider},
    Field{"log", &Ev::log},
    Field{"message", &Ev::message},
};

using M = MachineInfo;
constexpr std::tuple kMachineFields{
    Field{"computer", &M::computer},
    Field{"user", &M::user},
    Field{"manufacturer", &M::manufacturer},
    Field{"model", &M::model},
    Field{"total_ram_gb", &M::total_ram_gb},
    Field{"os", &M::os},
    Field{"os_version", &M::os_version},
    Field{"os_build", &M::os_build},
    Field{"last_boot", &M::last_boot},
    Field{"bios", &M::bios},
    Field{"board", &M::board},
    Field{"collected_at", &M::collected_at},
    Field{"days_lookback", &M::days_lookback},
};

constexpr std::tuple kDumpFields{
    Field{"name", &DumpFile::name},
    Field{"size_kb", &DumpFile::size_kb},
    Field{"modified", &DumpFile::modified},
};

constexpr std::tuple kMemoryDumpFields{
    Field{"name", &MemoryDump::name},
    Field{"size_mb", &MemoryDump::size_mb},
    Field{"modified", &MemoryDump::modified},
};

using Mb = MeasuredBootFile;
constexpr std::tuple kMeasuredFields{
    Field{"name", &Mb::name},
    Field{"modified", &Mb::modified},
    Field{"size_kb", &Mb::size_kb},
};
constexpr Field kMeasuredBody{"json", &Mb::json};

using C = EventCollection;
constexpr Field kMachine{"machine", &C::machine};
constexpr std::tuple kEventLists{
    Field{"system_critical_error", &C::system_critical_error},
    Field{"system_key_ids", &C::system_key_ids},
    Field{"kernel_pnp", &C::kernel_pnp},
    Field{"kernel_power", &C::kernel_power},
    Field{"whea", &C::whea},
    Field{"application_errors", &C::application_errors},
    Field{"boot_markers", &C::boot_markers},
};
constexpr Field kMinidumps{"minidumps", &C::minidumps};
constexpr Field kMemoryDmp{"memory_dmp", &C::memory_dmp};
constexpr Field kMeasuredBoot{"measured_boot", &C::measured_boot};

using T = TranslatedEvent;
constexpr std::tuple kTranslationFields{
    Field{"translated_title", &T::translated_title},
    Field{"translated_meaning", &T::translated_meaning},
    Field{"translated_action", &T::translated_action},
    Field{"translated", &T::translated},
};

// A list as PowerShell may hand it over: an array (object items only), or a lone object for a
// list of one.
template <typename Record, typename Item, typename Read>
void take_items(const Json& j, Record& r, const Field<Record, std::vector<Item>>& f, Read read) {
  const Json* v = detail::present_member(j, f.key);
  if (!v) return;
  auto& out = r.*f.member;
  if (v->is_object()) {
    out.push_back(read(*v));
  } else if (v->is_array()) {
    for (const auto& item : *v) {
      if (item.is_object()) out.push_back(read(item));
    }
  }
}

template <typename Record, typename... Fields>
Json record_json(const Record& r, const std::tuple<Fields...>& table) {
  Json j = Json::object();
  fields::put_all(j, r, table);
  return j;
}

template <typename Record, typename... Fields>
Record loose_record(const Json& j, const std::tuple<Fields...>& table) {
  Record r;
  fields::take_all<Loose>(j, r, table);
  return r;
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

Json to_json(const CollectedEvent& e) { return record_json(e, kEventFields); }
Json to_json(const MachineInfo& m) { return record_json(m, kMachineFields); }
Json to_json(const DumpFile& d) { return record_json(d, kDumpFields); }
Json to_json(const MemoryDump& d) { return record_json(d, kMemoryDumpFields); }

Json to_json(const MeasuredBootFile& f) {
  Json j = record_json(f, kMeasuredFields);
  fields::put(j, f, kMeasuredBody);
  return j;
}

Json to_json(const EventCollection& c) {
  Json j = Json::object();
  fields::put_record(j, c, kMachine);
  std::apply([&](const auto&... f) { (fields::put_record(j, c, f), ...); }, kEventLists);
  fields::put_record(j, c, kMinidumps);
  fields::put_record(j, c, kMemoryDmp);
  fields::put_record(j, c, kMeasuredBoot);
  return j;
}

Json to_json(const TranslatedEvent& t) {
  Json j = to_json(t.event);
  fields::put_all(j, t, kTranslationFields);
  return j;
}

CollectedEvent collected_event_from_json(const Json& j) {
  auto e = loose_record<CollectedEvent>(j, kEventFields);
  const Json* level = fields::find(j, kLevel.key);
  if (!(level && fields::value_as<std::string, Loose>(*level)) && e.level_num) {
    e.level = level_name(*e.level_num);
  }
  return e;
}

MachineInfo machine_info_from_json(const Json& j) {
  return loose_record<MachineInfo>(j, kMachineFields);
}

DumpFile dump_file_from_json(const Json& j) { return loose_record<DumpFile>(j, kDumpFields); }

MemoryDump memory_dump_from_json(const Json& j) {
  return loose_record<MemoryDump>(j, kMemoryDumpFields);
}

MeasuredBootFile measured_boot_file_from_json(const Json& j) {
  auto f = loose_record<MeasuredBootFile>(j, kMeasuredFields);
  if (const Json* body = detail::present_member(j, kMeasuredBody.key)) f.json = *body;
  return f;
}

EventCollection event_collection_from_json(const Json& j) {
  EventCollection c;
  fields::take_record(j, c, kMachine, machine_info_from_json);
  std::apply([&](const auto&... f) { (take_items(j, c, f, collected_event_from_json), ...); },
             kEventLists);
  take_items(j, c, kMinidumps, dump_file_from_json);
  fields::take_record(j, c, kMemoryDmp, memory_dump_from_json);
  take_items(j, c, kMeasuredBoot, measured_boot_file_from_json);
  return c;
}

TranslatedEvent translated_event_from_json(const Json& j) {
  TranslatedEvent t;
  t.event = collected_event_from_json(j);
  fields::take_all(j, t, kTranslationFields);
  return t;
}

}  // namespace orvo::diskevents
