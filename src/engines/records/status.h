// The status protocol's values: the kinds of message, the message itself and its frame, the one
// line a worker writes on its status channel. Plain values; the run's queue is in
// engines/stress_workers.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvo::engines {

enum class StatusKind {
  ready,
  stopped,
  error,
  metric,
  cpu_progress,
  ram_progress,
  ram_summary,
  gpu_phase,
  gpu_alert,
  gpu_telemetry,
  gpu_allocation,
  gpu_clear_hold,
  gpu_engine_report,
  gpu_graphics,
  mats_report,
  storage_progress,
  storage_smart,
  storage_queue,
  storage_result,
};

std::string_view status_kind_name(StatusKind kind);
std::optional<StatusKind> status_kind_from_name(std::string_view name);

// One report on the run's status queue: kind, sender ("CPU 1", "RAM 2", "GPU", "DISCO"), plain
// text or one JSON value as text, and the wall-clock time of sending in seconds since the epoch.
struct StatusMessage {
  StatusKind kind = StatusKind::metric;
  std::string source;
  std::string message;
  double timestamp = 0.0;
  bool operator==(const StatusMessage&) const = default;
};

// A message as one line of a status channel (no line feed), and back. Decoding gives nullopt for
// anything that is not a well-formed frame of a known kind.
std::string encode_status_frame(const StatusMessage& msg);
std::optional<StatusMessage> decode_status_frame(std::string_view line);

}  // namespace orvo::engines
