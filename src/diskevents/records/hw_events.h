// The hardware-error (WHEA) and display-driver events seen during a test, as the watchers hand
// them to the window and the run report keeps them, with their kinds. Plain values; safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "diskevents/records/hw_events_fwd.h"

namespace orvo::diskevents {

// tdr, xid and reset are serious.
enum class GpuEventKind { other, tdr, xid, reset };
// The Windows watcher gives other, corrected and uncorrectable; the kernel log also gives fatal (a
// machine check that corrupted the processor's context), and older reports carry it.
enum class WheaEventKind { other, corrected, uncorrectable, fatal };

// "tdr", "xid", "reset", "other"; "corrected", "uncorrectable", "fatal", "other".
std::string_view kind_name(GpuEventKind kind);
std::string_view kind_name(WheaEventKind kind);
// Unknown names read as other.
GpuEventKind gpu_event_kind_from_name(std::string_view name);
WheaEventKind whea_event_kind_from_name(std::string_view name);

template <typename Kind>
struct HwEventRecord {
  std::string time{};  // ISO 8601 with offset
  std::string provider{};
  std::optional<std::int64_t> id{};
  std::string level{};
  std::string message{};
  Kind kind = Kind::other;
  // The source's record number; it only de-duplicates inside a watcher and is never written.
  std::optional<std::int64_t> record_id{};

  bool operator==(const HwEventRecord&) const = default;
};

// Keys in order: time, provider, id (left out when absent), level, message, kind.
common::Json to_json(const GpuWindowsEvent& e);
common::Json to_json(const WheaEvent& e);
// Tolerant: wrong types read as absent, an unknown kind as other; a WHEA kind in any letter
// case is read.
GpuWindowsEvent gpu_windows_event_from_json(const common::Json& j);
WheaEvent whea_event_from_json(const common::Json& j);

}  // namespace orvo::diskevents
