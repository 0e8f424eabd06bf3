#include "engines/records/status.h"

#include <array>

#include "common/json.h"

namespace orvo::engines {
namespace {

constexpr std::array<std::string_view, 19> kKindNames = {
    "ready",
    "stopped",
    "error",
    "metric",
    "cpu_progress",
    "ram_progress",
    "ram_summary",
    "gpu_phase",
    "gpu_alert",
    "gpu_telemetry",
    "gpu_allocation",
    "gpu_clear_hold",
    "gpu_engine_report",
    "gpu_graphics",
    "mats_report",
    "storage_progress",
    "storage_smart",
    "storage_queue",
    "storage_result",
};
static_assert(kKindNames.size() == static_cast<std::size_t>(StatusKind::storage_result) + 1);

}  // namespace

std::string_view status_kind_name(StatusKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kKindNames.size() ? kKindNames[i] : std::string_view();
}

std::optional<StatusKind> status_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<StatusKind>(i);
  }
  return std::nullopt;
}

std::string encode_status_frame(const StatusMessage& msg) {
  return common::dump(
      common::Json::array({status_kind_name(msg.kind), msg.source, msg.message, msg.timestamp}));
}

std::optional<StatusMessage> decode_status_frame(std::string_view line) {
  const auto j = common::parse_json(line);
  if (!j || !j->is_array() || j->size() != 4) return std::nullopt;
  const auto& a = *j;
  if (!a[0].is_string() || !a[1].is_string() || !a[2].is_string() || !a[3].is_number()) {
    return std::nullopt;
  }
  const auto kind = status_kind_from_name(a[0].get_ref<const std::string&>());
  if (!kind) return std::nullopt;
  return StatusMessage{*kind, a[1].get<std::string>(), a[2].get<std::string>(), a[3].get<double>()};
}

}  // namespace orvo::engines
