/*
 * Turns the worker's phase, alert and telemetry records into JSON status messages under the "GPU"
 * source. Only a phase also leaves a line in the crash journal, after its message has gone to the
 * queue.
 */
#include "engines/gpu_worker.h"

namespace orvo::engines {
namespace {

// The journal is best effort: a worker never stops because a line could not be written.
void journal_line(const GpuChannel& channel, const std::string& line) {
  // An empty function means no journal, and calling it would throw.
  if (!channel.journal) return;
  try {
    channel.journal(line);
  } catch (...) {
  }
}

}  // namespace

namespace detail {

void phase(const GpuChannel& channel, std::string_view key, std::string_view label,
           std::string_view detail, std::optional<int> round) {
  const GpuPhaseUpdate update{std::string(key), std::string(label), std::string(detail), round};
  notify_json(channel.queue, StatusKind::gpu_phase, kGpuSource, to_json(update));
  std::string line = "GPU: " + update.label;
  if (!update.detail.empty()) line += " · " + update.detail;
  journal_line(channel, line);
}

void alert(const GpuChannel& channel, const GpuAlert& a) {
  notify_json(channel.queue, StatusKind::gpu_alert, kGpuSource, to_json(a));
}

void send_telemetry(const GpuChannel& channel, std::string_view when, const GpuTelemetry& t,
                    std::optional<double> peak_temp_c) {
  // The caller's record stays untouched. Both fields are overwritten, so a peak already in the
  // record is dropped when none is passed.
  GpuTelemetry message = t;
  message.when = std::string(when);
  message.peak_temp_c = peak_temp_c;
  notify_json(channel.queue, StatusKind::gpu_telemetry, kGpuSource, to_json(message));
}

}  // namespace detail
}  // namespace orvo::engines
