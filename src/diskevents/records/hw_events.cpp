#include "diskevents/records/hw_events.h"

#include <array>

#include "common/record_fields.h"
#include "common/text.h"

namespace orvo::common::fields {

template <>
struct EnumNames<diskevents::GpuEventKind> {
  static constexpr std::array<std::pair<diskevents::GpuEventKind, std::string_view>, 4> table{{
      {diskevents::GpuEventKind::other, "other"},
      {diskevents::GpuEventKind::tdr, "tdr"},
      {diskevents::GpuEventKind::xid, "xid"},
      {diskevents::GpuEventKind::reset, "reset"},
  }};
};

template <>
struct EnumNames<diskevents::WheaEventKind> {
  static constexpr std::array<std::pair<diskevents::WheaEventKind, std::string_view>, 4> table{{
      {diskevents::WheaEventKind::other, "other"},
      {diskevents::WheaEventKind::corrected, "corrected"},
      {diskevents::WheaEventKind::uncorrectable, "uncorrectable"},
      {diskevents::WheaEventKind::fatal, "fatal"},
  }};
};

}  // namespace orvo::common::fields

namespace orvo::diskevents {

namespace fields = common::fields;

namespace {

using common::Json;
using fields::Field;

template <typename Kind>
struct EventFields {
  using E = HwEventRecord<Kind>;
  static constexpr Field time{"time", &E::time};
  static constexpr Field provider{"provider", &E::provider};
  static constexpr Field id{"id", &E::id};
  static constexpr Field level{"level", &E::level};
  static constexpr Field message{"message", &E::message};
  static constexpr Field kind{"kind", &E::kind};
};

template <typename Kind>
Json event_json(const HwEventRecord<Kind>& e) {
  using F = EventFields<Kind>;
  Json j = Json::object();
  fields::put_all(j, e, std::tuple{F::time, F::provider});
  fields::put_present(j, e, F::id);
  fields::put_all(j, e, std::tuple{F::level, F::message, F::kind});
  return j;
}

template <typename Kind>
HwEventRecord<Kind> event_from_json(const Json& j) {
  using F = EventFields<Kind>;
  HwEventRecord<Kind> e;
  fields::take_all(j, e, std::tuple{F::time, F::provider, F::id, F::level, F::message, F::kind});
  return e;
}

}  // namespace

std::string_view kind_name(GpuEventKind kind) { return fields::name_of(kind); }
std::string_view kind_name(WheaEventKind kind) { return fields::name_of(kind); }

GpuEventKind gpu_event_kind_from_name(std::string_view name) {
  return fields::enum_from_name<GpuEventKind>(name);
}

WheaEventKind whea_event_kind_from_name(std::string_view name) {
  return fields::enum_from_name<WheaEventKind>(name);
}

Json to_json(const GpuWindowsEvent& e) { return event_json(e); }
Json to_json(const WheaEvent& e) { return event_json(e); }

GpuWindowsEvent gpu_windows_event_from_json(const Json& j) {
  return event_from_json<GpuEventKind>(j);
}

WheaEvent whea_event_from_json(const Json& j) {
  WheaEvent e = event_from_json<WheaEventKind>(j);
  // Reports of older versions wrote the WHEA kind in any letter case.
  if (const auto text = common::get_string(j, "kind")) {
    e.kind = whea_event_kind_from_name(common::ascii_lower(*text));
  }
  return e;
}

}  // namespace orvo::diskevents
