// The event-log collection as the collector writes it (events.json), the Events tab reads it and
// the translation table explains it: the machine block, the event lists, the crash dumps and the
// Measured Boot logs. The readers take whatever shape a value arrives in from PowerShell (numbers
// as text, a list of one as a lone object) and never throw. Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace orvo::diskevents {

// One event. Times are local ISO 8601 texts with the UTC offset
// ("2025-03-14T09:12:44.1234567-03:00").
struct CollectedEvent {
  std::optional<std::string> time{};
  std::optional<std::int64_t> id{};  // absent for journal entries, which have no event id
  std::string level{};  // "Crítico", "Erro", "Aviso", "Informação", "Verbose", "Nível {n}"
  std::optional<std::int64_t> level_num{};
  std::string provider{};
  std::string log{};
  std::string message{};  // at most 1,200 characters plus "..."

  bool operator==(const CollectedEvent&) const = default;
};

struct MachineInfo {
  std::optional<std::string> computer{};
  std::optional<std::string> user{};
  std::optional<std::string> manufacturer{};
  std::optional<std::string> model{};
  std::optional<double> total_ram_gb{};
  std::optional<std::string> os{};
  std::optional<std::string> os_version{};
  std::optional<std::string> os_build{};
  std::optional<std::string> last_boot{};
  std::optional<std::string> bios{};
  std::optional<std::string> board{};
  std::optional<std::string> collected_at{};
  std::optional<std::int64_t> days_lookback{};

  bool operator==(const MachineInfo&) const = default;
};

struct DumpFile {
  std::string name{};
  std::optional<double> size_kb{};
  std::optional<std::string> modified{};

  bool operator==(const DumpFile&) const = default;
};

struct MemoryDump {
  std::string name{};
  std::optional<double> size_mb{};
  std::optional<std::string> modified{};

  bool operator==(const MemoryDump&) const = default;
};

struct MeasuredBootFile {
  std::string name{};
  std::optional<std::string> modified{};
  std::optional<double> size_kb{};
  common::Json json;  // the file's text (or a parsed object or list); null when absent

  bool operator==(const MeasuredBootFile&) const = default;
};

struct EventCollection {
  MachineInfo machine{};
  std::vector<CollectedEvent> system_critical_error{};
  std::vector<CollectedEvent> system_key_ids{};
  std::vector<CollectedEvent> kernel_pnp{};
  std::vector<CollectedEvent> kernel_power{};
  std::vector<CollectedEvent> whea{};
  std::vector<CollectedEvent> application_errors{};
  std::vector<CollectedEvent> boot_markers{};
  std::vector<DumpFile> minidumps{};
  std::optional<MemoryDump> memory_dmp{};
  std::vector<MeasuredBootFile> measured_boot{};

  bool operator==(const EventCollection&) const = default;
};

// A collected event together with the texts that explain it.
struct TranslatedEvent {
  CollectedEvent event{};
  std::string translated_title{};
  std::string translated_meaning{};
  std::string translated_action{};
  bool translated = false;  // false: no row matched and the fallback texts were used

  bool operator==(const TranslatedEvent&) const = default;
};

// The Portuguese name of an event level (1 "Crítico" ... 5 "Verbose", else "Nível {n}").
std::string level_name(std::int64_t level);

// JSON forms, keys in member order, absent values as null. Readers are tolerant: texts may come
// as numbers and numbers as text, other wrong types read as absent, a list given as a single
// object counts as a list of one, and items that are not objects are skipped.
common::Json to_json(const CollectedEvent& e);
common::Json to_json(const MachineInfo& m);
common::Json to_json(const DumpFile& d);
common::Json to_json(const MemoryDump& d);
common::Json to_json(const MeasuredBootFile& f);
common::Json to_json(const EventCollection& c);
// The event's own keys first, then translated_title, translated_meaning, translated_action and
// translated.
common::Json to_json(const TranslatedEvent& t);
// A missing level is named after level_num.
CollectedEvent collected_event_from_json(const common::Json& j);
MachineInfo machine_info_from_json(const common::Json& j);
DumpFile dump_file_from_json(const common::Json& j);
MemoryDump memory_dump_from_json(const common::Json& j);
MeasuredBootFile measured_boot_file_from_json(const common::Json& j);
EventCollection event_collection_from_json(const common::Json& j);
TranslatedEvent translated_event_from_json(const common::Json& j);

}  // namespace orvo::diskevents
