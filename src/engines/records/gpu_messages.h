// The GPU worker's message records: the phase update (gpu_phase), the alert with its kinds
// (gpu_alert; the run report keeps the run's alerts) and the NVIDIA telemetry record
// (gpu_telemetry; the run report keeps the newest ones). Plain values, no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "engines/records/mats_cycle.h"

namespace orvo::engines {

// The payload of a gpu_phase message. Keys: phase, label, detail, and round on scan phases.
struct GpuPhaseUpdate {
  std::string phase;
  std::string label;
  std::string detail;
  std::optional<int> round;

  bool operator==(const GpuPhaseUpdate&) const = default;
};
common::Json to_json(const GpuPhaseUpdate& p);
GpuPhaseUpdate gpu_phase_update_from_json(const common::Json& j);

// Every alert kind of the system. Some are only ever read (the readers name them); tdr_resume is
// added by the main window itself, and gpu is the kind it gives an alert that came without one.
// unknown has no name of its own: the alert keeps the text it was read from.
enum class GpuAlertKind {
  compute_fail,
  pcie_fail,
  mats_errors,
  vram_hold,
  vram_soak,
  compute,
  compute_nan,
  thermal_pause,
  graphics_warn,
  tdr_resume,
  info,
  thermal,
  soft,
  warning,
  graphics_skip,
  graphics_fail,
  inject,
  gpu,
  unknown,
};
// The kind's name; empty for unknown.
std::string_view gpu_alert_kind_name(GpuAlertKind kind);
// The kind of a name, exactly as written; nullopt for any other text.
std::optional<GpuAlertKind> gpu_alert_kind_from_name(std::string_view name);

// The payload of a gpu_alert message. Keys: kind, message, then those extras that are set, in
// this order.
struct GpuAlert {
  GpuAlertKind kind = GpuAlertKind::info;
  std::string message;
  std::optional<std::int64_t> total_errors{};
  std::optional<int> cycle{};
  std::optional<std::vector<MatsFault>> faults{};  // at most 8 are written
  std::optional<double> temp_c{};
  std::optional<std::string> engine{};
  std::string unknown_kind{};  // the kind as read, for an alert of kind unknown

  // The kind as written: its name, or the text kept for an unknown kind.
  std::string_view kind_text() const;
  bool operator==(const GpuAlert&) const = default;
};
common::Json to_json(const GpuAlert& a);
// A kind that is missing, not text or empty reads as gpu; any text that names no kind as unknown,
// keeping the text.
GpuAlert gpu_alert_from_json(const common::Json& j);

// A value read from the NVIDIA tool: null (no value), an integer, a number with a fraction or
// text.
using TelemetryValue = common::Json;

// One telemetry query, and the message around it. Keys: when (when set), supported, then when
// supported: source ("nvidia-smi"), clock_graphics_mhz, clock_memory_mhz, power_w, temp_c,
// pcie_gen, pcie_width, throttle_reasons, memory_used_mb, memory_total_mb, util_gpu,
// ecc_corrected, ecc_uncorrected, retired_sbe, retired_dbe, ecc, retired_pages (the last two made
// from the four before them); otherwise reason; and last peak_temp_c (when set).
struct GpuTelemetry {
  std::optional<std::string> when{};  // "before", "during" or "after", on a message
  bool supported = false;
  std::string reason;
  TelemetryValue clock_graphics_mhz, clock_memory_mhz, power_w, temp_c, pcie_gen, pcie_width,
      throttle_reasons, memory_used_mb, memory_total_mb, util_gpu;
  TelemetryValue ecc_corrected, ecc_uncorrected, retired_sbe, retired_dbe;
  std::optional<double> peak_temp_c{};  // on an "after" message, when a temperature was read
  // The tool's own line saying the card cannot be reached (fallen off the bus, lost handle).
  std::optional<std::string> gpu_failure{};

  bool operator==(const GpuTelemetry&) const = default;
};
common::Json to_json(const GpuTelemetry& t);
// Values that are neither null, a number nor text read as null.
GpuTelemetry gpu_telemetry_from_json(const common::Json& j);

}  // namespace orvo::engines
