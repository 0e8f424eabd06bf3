#include <algorithm>
#include <array>
#include <utility>

#include "engines/gpu_worker.h"

namespace orvo::engines {
namespace {

constexpr std::array<std::pair<GpuAlertKind, std::string_view>, 17> kAlertKinds = {{
    {GpuAlertKind::compute_fail, "compute_fail"},
    {GpuAlertKind::pcie_fail, "pcie_fail"},
    {GpuAlertKind::mats_errors, "mats_errors"},
    {GpuAlertKind::vram_hold, "vram_hold"},
    {GpuAlertKind::vram_soak, "vram_soak"},
    {GpuAlertKind::compute, "compute"},
    {GpuAlertKind::compute_nan, "compute_nan"},
    {GpuAlertKind::thermal_pause, "thermal_pause"},
    {GpuAlertKind::graphics_warn, "graphics_warn"},
    {GpuAlertKind::tdr_resume, "tdr_resume"},
    {GpuAlertKind::info, "info"},
    {GpuAlertKind::thermal, "thermal"},
    {GpuAlertKind::soft, "soft"},
    {GpuAlertKind::warning, "warning"},
    {GpuAlertKind::graphics_skip, "graphics_skip"},
    {GpuAlertKind::graphics_fail, "graphics_fail"},
    {GpuAlertKind::inject, "inject"},
}};

constexpr std::size_t kMaxAlertFaults = 8;

// The journal is best effort: a worker never stops because a line could not be written.
void journal_line(const GpuChannel& channel, const std::string& line) {
  if (!channel.journal) return;
  try {
    channel.journal(line);
  } catch (...) {
  }
}

}  // namespace

common::Json to_json(const GpuPhaseUpdate& p) {
  common::Json j = common::Json::object();
  j["phase"] = p.phase;
  j["label"] = p.label;
  j["detail"] = p.detail;
  if (p.round) j["round"] = *p.round;
  return j;
}

std::string_view gpu_alert_kind_name(GpuAlertKind kind) {
  for (const auto& [k, name] : kAlertKinds) {
    if (k == kind) return name;
  }
  return "info";
}

std::optional<GpuAlertKind> gpu_alert_kind_from_name(std::string_view name) {
  for (const auto& [k, n] : kAlertKinds) {
    if (n == name) return k;
  }
  return std::nullopt;
}

common::Json to_json(const GpuAlert& a) {
  common::Json j = common::Json::object();
  j["kind"] = gpu_alert_kind_name(a.kind);
  j["message"] = a.message;
  if (a.total_errors) j["total_errors"] = *a.total_errors;
  if (a.cycle) j["cycle"] = *a.cycle;
  if (a.faults) {
    common::Json faults = common::Json::array();
    const std::size_t n = std::min(a.faults->size(), kMaxAlertFaults);
    for (std::size_t i = 0; i < n; ++i) faults.push_back(to_json((*a.faults)[i]));
    j["faults"] = std::move(faults);
  }
  if (a.temp_c) j["temp_c"] = *a.temp_c;
  if (a.engine) j["engine"] = *a.engine;
  return j;
}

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
  common::Json j = common::Json::object();
  j["when"] = when;
  const common::Json record = to_json(t);
  for (auto it = record.begin(); it != record.end(); ++it) j[it.key()] = *it;
  if (peak_temp_c) j["peak_temp_c"] = *peak_temp_c;
  notify_json(channel.queue, StatusKind::gpu_telemetry, kGpuSource, j);
}

}  // namespace detail
}  // namespace orvo::engines
