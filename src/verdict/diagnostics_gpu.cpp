// Findings about the GPU: the VRAM scan, display-driver resets and worker restarts, the worker's
// alerts, the Hard Stress outcome, the GPU verdict and the VRAM pool's size.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "common/text.h"
#include "verdict/diagnostics_rules.h"

namespace orvo::verdict::detail {
namespace {

// The kind of an alert; older reports may write a kind in another letter case.
GpuAlertKind kind_of(const GpuAlert& alert) {
  // A kind already recognised is returned at once. Otherwise the raw text is lowered and looked up
  // again, so "Thermal" becomes thermal, while "weird" or an empty text stays unknown and is later
  // treated as serious.
  if (alert.kind != GpuAlertKind::unknown) return alert.kind;
  return engines::gpu_alert_kind_from_name(common::to_lower(alert.unknown_kind))
      .value_or(GpuAlertKind::unknown);
}

// Alert kinds that only inform or pause the load; every other kind is serious.
bool is_soft_alert(GpuAlertKind kind) {
  using K = GpuAlertKind;
  // The default branch makes unknown kinds serious. A new alert kind therefore raises a critical
  // finding until it is added to this list.
  switch (kind) {
    case K::info:
    case K::soft:
    case K::thermal:
    case K::warning:
    case K::tdr_resume:
    case K::graphics_skip:
    case K::graphics_warn:
    case K::thermal_pause:
      return true;
    default:
      return false;
  }
}

// Soft alerts worth listing: those that pause for heat or only inform are not.
bool is_listed_soft_alert(GpuAlertKind kind) {
  return is_soft_alert(kind) && kind != GpuAlertKind::info && kind != GpuAlertKind::thermal &&
         kind != GpuAlertKind::thermal_pause;
}

// Joins the first four alerts in report order and drops the rest without a mark. The pointers
// refer to alerts inside the run evidence, which must outlive the call.
std::string first_alerts(const std::vector<const GpuAlert*>& alerts) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < alerts.size() && i < 4; ++i) texts.push_back(alert_text(*alerts[i]));
  return common::join(texts, "; ");
}

}  // namespace

// The counted errors of the cycles are asked first; the summary text is read only when they show
// none. One finding is added at most.
void vram_scan_findings(const RunEvidence& ev, const FindingFlags& f, std::vector<Finding>& out) {
  if (f.storage_test) return;
  if (f.cycle_errors > 0) {
    std::vector<std::string> cycles;
    for (const MatsCycle& cycle : ev.mats_cycles) {
      // A cycle without an error count is treated as having none and is not named.
      if (cycle.total_errors.value_or(0) > 0) cycles.push_back(shown(cycle.cycle));
    }
    add(out, SEVERITY_CRITICAL, "Erros na VRAM",
        fmt::format("Varredura VRAM encontrou {} erro(s) nos ciclos {}. Suspeite de VRAM, GPU, "
                    "temperatura ou alimentação.",
                    f.cycle_errors, common::join(cycles, ", ")));
    return;
  }
  const std::string& summary = ev.mats_summary;
  if (summary.empty()) return;
  // Upper-casing lets "não testada" match the prefixes below, while the message keeps the
  // summary's own letter case.
  const std::string upper = common::to_upper(summary);
  // A scan whose every cycle was cut short proves no fault and certifies nothing.
  if (upper.starts_with("INCOMPLETA")) {
    add(out, SEVERITY_WARNING, "Varredura VRAM incompleta", fmt::format("{}.", summary));
    return;
  }
  // This is a list of harmless beginnings, so "OK (4 ciclo(s))" passes. Wording that matches no
  // known prefix is reported as critical: "em andamento" gives "Erros na VRAM". A new harmless
  // summary must be added here.
  for (const std::string_view clean : {"OK", "NÃO TESTADA", "NAO TESTADA"}) {
    if (upper.starts_with(clean)) return;
  }
  add(out, SEVERITY_CRITICAL, "Erros na VRAM",
      fmt::format("Resultado da Varredura VRAM: {}.", summary));
}

void driver_event_findings(const RunEvidence& ev, const FindingFlags& f,
                           std::vector<Finding>& out) {
  if (f.storage_test) return;
  std::size_t n = 0;
  std::set<std::string> kinds;
  for (const GpuWindowsEvent& e : ev.gpu_windows_events) {
    // Events of kind `other` are neither counted nor named. The count covers events and the set
    // covers distinct kinds, so two TDR events read "2 evento(s) TDR".
    if (e.kind == diskevents::GpuEventKind::other) continue;
    ++n;
    kinds.insert(common::to_upper(diskevents::kind_name(e.kind)));
  }
  if (n == 0) return;
  add(out, SEVERITY_CRITICAL, "Reset ou travamento do driver de vídeo",
      fmt::format("O Windows registrou {} evento(s) {} durante o teste. Verifique driver, GPU, "
                  "VRAM e alimentação.",
                  n, common::join({kinds.begin(), kinds.end()}, "/")));
}

// The total is the length of the timeline, while the reason and the resume/max pair come from its
// last entry alone. The early return is what allows `back()`.
void gpu_restart_findings(const RunEvidence& ev, std::vector<Finding>& out) {
  if (ev.gpu_tdr_timeline.empty()) return;
  const TdrTimelineEntry& last = ev.gpu_tdr_timeline.back();
  add(out, SEVERITY_WARNING, "Retomadas após TDR/reset",
      fmt::format("{} retomada(s) do worker GPU (última: {} · {}/{}). Ferramenta de lab "
                  "sobreviveu; ainda assim investigue estabilidade do driver.",
                  ev.gpu_tdr_timeline.size(), last.reason.empty() ? "TDR" : last.reason,
                  last.resume, last.max));
}

void soft_alert_findings(const RunEvidence& ev, const FindingFlags& f, std::vector<Finding>& out) {
  std::vector<const GpuAlert*> listed;
  for (const GpuAlert& a : ev.gpu_alerts) {
    if (is_listed_soft_alert(kind_of(a))) listed.push_back(&a);
  }
  // Scan errors silence the soft alerts, because the title states that the VRAM scan found no
  // error. The serious alerts further down follow the same rule.
  if (listed.empty() || f.cycle_errors != 0) return;
  add(out, SEVERITY_WARNING, "Aviso suave de GPU (sem erro na Varredura VRAM)",
      first_alerts(listed));
}

// Picks one Hard Stress result and gives it one finding at most. The branches run from an early
// stop, through heat, to success, so a hot run that also passed is reported as hot.
void hard_stress_findings(const RunEvidence& ev, std::vector<Finding>& out) {
  const Json* hs = nullptr;
  for (const Json& entry : ev.gpu_graphics) {
    // The search ends at the first match. Within an entry the nested suite wins over the entry's
    // own flag; a suite that is not an object is passed over, and the flag must be a real boolean
    // true.
    if (const Json* suite = common::get_object(entry, "hard_stress_suite")) {
      hs = suite;
    } else if (common::get_bool(entry, "hard_stress") == true) {
      hs = &entry;
    }
    if (hs) break;
  }
  if (!hs) return;

  const std::string msg = common::get_string(*hs, "message").value_or("");
  std::string mode = common::get_string(*hs, "display_mode").value_or("");
  if (mode.empty()) mode = common::get_bool(*hs, "present") == true ? "aberto" : "fechado";
  // Any mode other than "aberto" is labelled FECHADO, "janela" included. `present` is consulted
  // only when the mode is missing or empty.
  const std::string label = mode == "aberto" ? "ABERTO" : "FECHADO";
  const auto peak_temp = common::get_number(*hs, "peak_temp_c");
  std::vector<std::string> parts;
  if (peak_temp) parts.push_back(fixed(*peak_temp, 0) + "°C");
  if (const auto w = common::get_number(*hs, "peak_power_w")) parts.push_back(fixed(*w, 0) + " W");
  if (const auto v = common::get_number(*hs, "peak_vram_percent"))
    parts.push_back("VRAM " + fixed(*v, 0) + "%");
  const std::string metrics = common::join(parts, " · ");
  const auto is = [&](std::string_view key) { return common::get_bool(*hs, key) == true; };
  const std::string head = "Hard Stress GPU [" + label + "]";

  // The thermal stop comes first, so a run that stopped for heat and also had its window closed is
  // reported as the thermal limit.
  if (is("thermal_stop")) {
    add(out, SEVERITY_WARNING, head + ": limite térmico",
        msg.empty() ? "Parou no limite de temperatura do operador (não é FAIL sozinho)." : msg);
  } else if (is("window_closed") || (is("stopped") && !is("completed_planned"))) {
    // A stop does not count as an interruption when the planned run was completed; a closed window
    // counts regardless of that flag.
    add(out, SEVERITY_WARNING, head + ": interrompido",
        msg.empty() ? "Janela fechada / parado antes do tempo — não é FAIL sozinho." : msg);
  } else if (peak_temp && *peak_temp >= 85.0) {
    std::string message =
        msg.empty() ? fmt::format("Pico {}°C sob carga 3D", fixed(*peak_temp, 0)) : msg;
    // The figures are left out if the report's own message already contains them as the same text.
    // With an empty message they are added even though the peak was just named: "Pico 92°C sob
    // carga 3D · 92°C · 120 W".
    if (!metrics.empty() && msg.find(metrics) == std::string::npos) message += " · " + metrics;
    message += " — monitore throttle / pasta térmica / BGA.";
    add(out, SEVERITY_WARNING, head + ": GPU bem quente", std::move(message));
  } else if (const auto frames = common::get_number(*hs, "frames");
             is("passed") && frames && *frames != 0.0) {
    // A pass counts only with a frame count other than zero. A passed run of 0 frames adds
    // nothing, and no later entry is tried in its place.
    std::string message = msg;
    if (message.empty()) {
      message = shown(*hs, "frames") + " frames";
      if (!metrics.empty()) message += " · " + metrics;
    }
    add(out, SEVERITY_OK, head + " concluído", std::move(message));
  }
}

// Takes the alerts that `is_soft_alert` rejects. Info, thermal and thermal_pause alerts are soft
// but not listed, so neither alert finding mentions them.
void serious_alert_findings(const RunEvidence& ev, const FindingFlags& f,
                            std::vector<Finding>& out) {
  std::vector<const GpuAlert*> serious;
  for (const GpuAlert& a : ev.gpu_alerts) {
    if (!is_soft_alert(kind_of(a))) serious.push_back(&a);
  }
  if (serious.empty() || f.cycle_errors != 0) return;
  add(out, SEVERITY_CRITICAL, "Instabilidade detectada na GPU", first_alerts(serious));
}

// Only the exact codes INCONCLUSIVE and PASS speak; a code such as INTERRUPTED adds nothing.
void gpu_verdict_findings(const Json& report, std::vector<Finding>& out) {
  const Json* verdict = common::get_object(report, "gpu_verdict");
  if (!verdict) return;
  const std::string code = common::get_string(*verdict, "verdict").value_or("");
  if (code == "INCONCLUSIVE") {
    const auto reasons = texts_of(common::get_array(*verdict, "reasons"));
    // Shows three reasons at most. The `min` keeps the end iterator inside a shorter list, and an
    // empty list takes the fixed text.
    std::vector<std::string> head(reasons.begin(),
                                  reasons.begin() + std::min<std::size_t>(3, reasons.size()));
    add(out, SEVERITY_WARNING, "Diagnóstico GPU inconclusivo",
        head.empty() ? "Cobertura/alocação insuficiente para afirmar integridade da VRAM."
                     : common::join(head, "; "));
  } else if (code == "PASS") {
    // The message repeats the pool's figures as the report wrote them (older reports wrote whole
    // MiB as 5632.0), which its record, holding whole numbers, cannot give back.
    const Json* alloc = common::get_object(report, "gpu_allocation");
    // An empty object takes the place of a missing allocation, so its figures print as "?". The
    // `contains` test must precede `operator[]`, because a const Json cannot insert an absent key.
    static const Json kNone = Json::object();
    const Json& a = alloc ? *alloc : kNone;
    // The allocation's coverage wins over the verdict's: 100.0 against 1 prints "100.0%". A
    // missing or null member falls back to the verdict.
    const std::string coverage =
        a.contains("coverage_of_target_pct") && !a["coverage_of_target_pct"].is_null()
            ? shown(a, "coverage_of_target_pct")
            : shown(*verdict, "coverage_of_target_pct");
    add(out, SEVERITY_OK, "GPU/VRAM sem erros com cobertura adequada",
        fmt::format("{} MB alocados · cobertura meta {}% · {} MB varridos.",
                    shown(a, "allocated_mb"), coverage, shown(*verdict, "tested_mb")));
  }
}

void allocation_findings(const RunEvidence& ev, std::vector<Finding>& out) {
  const auto& reason = ev.gpu_allocation.reduction_reason;
  // The reason is nested in two optionals. Both must hold a value and the text must not be empty
  // before `**reason` is read.
  if (reason && *reason && !(*reason)->empty()) {
    add(out, SEVERITY_WARNING, "Alocação VRAM reduzida", **reason);
  }
}

}  // namespace orvo::verdict::detail
