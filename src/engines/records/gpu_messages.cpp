#include "engines/records/gpu_messages.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "common/record_fields.h"

namespace orvo::engines {

namespace fields = common::fields;
namespace {

using common::Json;
using fields::field;
using fields::put;
using fields::take;

constexpr std::array<std::pair<GpuAlertKind, std::string_view>, 18> kAlertKinds = {{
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
    {GpuAlertKind::gpu, "gpu"},
}};

constexpr std::size_t kMaxAlertFaults = 8;

constexpr auto kPhaseFields = std::make_tuple(
    field("phase", &GpuPhaseUpdate::phase), field("label", &GpuPhaseUpdate::label),
    field("detail", &GpuPhaseUpdate::detail), field("round", &GpuPhaseUpdate::round));

// The alert's keys after its kind and before its faults, and after them.
constexpr const char* kKind = "kind";
constexpr auto kAlertHead = std::make_tuple(field("message", &GpuAlert::message),
                                            field("total_errors", &GpuAlert::total_errors),
                                            field("cycle", &GpuAlert::cycle));
constexpr const char* kFaults = "faults";
constexpr auto kAlertTail =
    std::make_tuple(field("temp_c", &GpuAlert::temp_c), field("engine", &GpuAlert::engine));

using T = GpuTelemetry;
constexpr const char* kWhen = "when";
constexpr const char* kSupported = "supported";
constexpr const char* kReason = "reason";
constexpr const char* kSource = "source";
constexpr const char* kSourceValue = "nvidia-smi";
constexpr auto kTelemetryValues = std::make_tuple(
    field("clock_graphics_mhz", &T::clock_graphics_mhz),
    field("clock_memory_mhz", &T::clock_memory_mhz), field("power_w", &T::power_w),
    field("temp_c", &T::temp_c), field("pcie_gen", &T::pcie_gen),
    field("pcie_width", &T::pcie_width), field("throttle_reasons", &T::throttle_reasons),
    field("memory_used_mb", &T::memory_used_mb), field("memory_total_mb", &T::memory_total_mb),
    field("util_gpu", &T::util_gpu), field("ecc_corrected", &T::ecc_corrected),
    field("ecc_uncorrected", &T::ecc_uncorrected), field("retired_sbe", &T::retired_sbe),
    field("retired_dbe", &T::retired_dbe));
constexpr const char* kEcc = "ecc";
constexpr const char* kRetiredPages = "retired_pages";
constexpr const char* kPeak = "peak_temp_c";
constexpr const char* kGpuFailure = "gpu_failure";

// A tool value is null, a number or text; anything else reads as null.
void read_value(const Json& j, std::string_view key, TelemetryValue& out) {
  const Json* v = fields::find(j, key);
  out = v && (v->is_string() || v->is_number()) ? *v : Json(nullptr);
}

}  // namespace

Json to_json(const GpuPhaseUpdate& p) {
  Json j = Json::object();
  fields::put_all(j, p, kPhaseFields);
  return j;
}

GpuPhaseUpdate gpu_phase_update_from_json(const Json& j) {
  GpuPhaseUpdate p;
  fields::take_all(j, p, kPhaseFields);
  return p;
}

std::string_view gpu_alert_kind_name(GpuAlertKind kind) {
  for (const auto& [k, name] : kAlertKinds) {
    if (k == kind) return name;
  }
  return {};
}

std::optional<GpuAlertKind> gpu_alert_kind_from_name(std::string_view name) {
  for (const auto& [k, n] : kAlertKinds) {
    if (n == name) return k;
  }
  return std::nullopt;
}

std::string_view GpuAlert::kind_text() const {
  return kind == GpuAlertKind::unknown ? std::string_view(unknown_kind) : gpu_alert_kind_name(kind);
}

Json to_json(const GpuAlert& a) {
  Json j = Json::object();
  j[kKind] = a.kind_text();
  fields::put_all(j, a, kAlertHead);
  if (a.faults) {
    Json faults = Json::array();
    const std::size_t n = std::min(a.faults->size(), kMaxAlertFaults);
    for (std::size_t i = 0; i < n; ++i) faults.push_back(to_json((*a.faults)[i]));
    j[kFaults] = std::move(faults);
  }
  fields::put_all(j, a, kAlertTail);
  return j;
}

GpuAlert gpu_alert_from_json(const Json& j) {
  GpuAlert a;
  a.kind = GpuAlertKind::gpu;
  std::string kind;
  take(j, kKind, kind);
  if (!kind.empty()) {
    if (const auto known = gpu_alert_kind_from_name(kind)) {
      a.kind = *known;
    } else {
      a.kind = GpuAlertKind::unknown;
      a.unknown_kind = std::move(kind);
    }
  }
  fields::take_all(j, a, kAlertHead);
  if (auto faults =
          fields::list_from_json<MatsFault>(fields::find(j, kFaults), mats_fault_from_json)) {
    a.faults = std::move(faults);
  }
  fields::take_all(j, a, kAlertTail);
  return a;
}

Json to_json(const GpuTelemetry& t) {
  Json j = Json::object();
  put(j, kWhen, t.when);
  put(j, kSupported, t.supported);
  if (!t.supported) {
    put(j, kReason, t.reason);
  } else {
    j[kSource] = kSourceValue;
    fields::put_all(j, t, kTelemetryValues);
    if (t.ecc_corrected.is_null() && t.ecc_uncorrected.is_null()) {
      j[kEcc] = "não suportado (GeForce / consumer)";
    } else {
      j[kEcc] = Json{{"corrected", t.ecc_corrected}, {"uncorrected", t.ecc_uncorrected}};
    }
    if (t.retired_sbe.is_null() && t.retired_dbe.is_null()) {
      j[kRetiredPages] = "não suportado";
    } else {
      j[kRetiredPages] = Json{{"sbe", t.retired_sbe}, {"dbe", t.retired_dbe}};
    }
  }
  put(j, kPeak, t.peak_temp_c);
  put(j, kGpuFailure, t.gpu_failure);
  return j;
}

GpuTelemetry gpu_telemetry_from_json(const Json& j) {
  GpuTelemetry t;
  take(j, kWhen, t.when);
  take(j, kSupported, t.supported);
  take(j, kReason, t.reason);
  std::apply([&](const auto&... f) { (read_value(j, f.key, t.*f.member), ...); }, kTelemetryValues);
  take(j, kPeak, t.peak_temp_c);
  take(j, kGpuFailure, t.gpu_failure);
  return t;
}

}  // namespace orvo::engines
