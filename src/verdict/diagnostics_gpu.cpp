// Findings about the GPU: the VRAM scan, display-driver resets and worker restarts, the worker's
// alerts, the Hard Stress outcome, the GPU verdict and the VRAM pool's size.
#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <set>

#include "common/text.h"
#include "verdict/diagnostics_rules.h"
#include "verdict/run_records.h"

namespace orvo::verdict::detail {
namespace {

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string kind_of(const Json& alert) {
  return common::to_lower(common::get_string(alert, "kind").value_or(""));
}

// Alert kinds that only inform or pause the load; every other kind, an empty one included, is
// serious.
bool is_soft_alert(std::string_view kind) {
  return is_one_of(kind, {"info", "soft", "thermal", "warning", "tdr_resume", "graphics_skip",
                          "graphics_warn", "thermal_pause"});
}

// The message of an alert, or its kind when it has none.
std::string alert_text(const Json& alert) {
  const std::string m = common::get_string(alert, "message").value_or("");
  return m.empty() ? common::get_string(alert, "kind").value_or("") : m;
}

std::string first_alerts(const std::vector<const Json*>& alerts) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < alerts.size() && i < 4; ++i) texts.push_back(alert_text(*alerts[i]));
  return common::join(texts, "; ");
}

}  // namespace

void vram_scan_findings(const Json& report, const FindingFlags& f, std::vector<Finding>& out) {
  if (f.storage_test) return;
  if (f.cycle_errors > 0) {
    std::vector<std::string> cycles;
    for (const Json* cycle : objects_in(report, "mats_cycles")) {
      if (count_of(*cycle, "total_errors").value_or(0) > 0)
        cycles.push_back(shown(*cycle, "cycle"));
    }
    add(out, SEVERITY_CRITICAL, "Erros na VRAM",
        fmt::format("Varredura VRAM encontrou {} erro(s) nos ciclos {}. Suspeite de VRAM, GPU, "
                    "temperatura ou alimentação.",
                    f.cycle_errors, common::join(cycles, ", ")));
    return;
  }
  const std::string summary = common::get_string(report, "mats_summary").value_or("");
  if (summary.empty()) return;
  const std::string upper = common::to_upper(summary);
  for (const std::string_view clean : {"OK", "NÃO TESTADA", "NAO TESTADA"}) {
    if (upper.starts_with(clean)) return;
  }
  add(out, SEVERITY_CRITICAL, "Erros na VRAM",
      fmt::format("Resultado da Varredura VRAM: {}.", summary));
}

void driver_event_findings(const Json& report, const FindingFlags& f, std::vector<Finding>& out) {
  if (f.storage_test) return;
  std::size_t n = 0;
  std::set<std::string> kinds;
  for (const Json* e : objects_in(report, "gpu_windows_events")) {
    const std::string kind = common::get_string(*e, "kind").value_or("");
    if (!is_one_of(kind, {"tdr", "xid", "reset"})) continue;
    ++n;
    kinds.insert(common::to_upper(kind));
  }
  if (n == 0) return;
  add(out, SEVERITY_CRITICAL, "Reset ou travamento do driver de vídeo",
      fmt::format("O Windows registrou {} evento(s) {} durante o teste. Verifique driver, GPU, "
                  "VRAM e alimentação.",
                  n, common::join({kinds.begin(), kinds.end()}, "/")));
}

void gpu_restart_findings(const Json& report, std::vector<Finding>& out) {
  const auto restarts = objects_in(report, "gpu_tdr_timeline");
  if (restarts.empty()) return;
  const Json& last = *restarts.back();
  std::string reason = "TDR";
  if (last.contains("reason") && !last["reason"].is_null()) reason = text_of(last["reason"]);
  add(out, SEVERITY_WARNING, "Retomadas após TDR/reset",
      fmt::format("{} retomada(s) do worker GPU (última: {} · {}/{}). Ferramenta de lab "
                  "sobreviveu; ainda assim investigue estabilidade do driver.",
                  restarts.size(), reason, shown(last, "resume"), shown(last, "max")));
}

void soft_alert_findings(const Json& report, const FindingFlags& f, std::vector<Finding>& out) {
  std::vector<const Json*> listed;
  for (const Json* a : objects_in(report, "gpu_alerts")) {
    const std::string kind = kind_of(*a);
    if (is_soft_alert(kind) && !is_one_of(kind, {"info", "thermal", "thermal_pause"})) {
      listed.push_back(a);
    }
  }
  if (listed.empty() || f.cycle_errors != 0) return;
  add(out, SEVERITY_WARNING, "Aviso suave de GPU (sem erro na Varredura VRAM)",
      first_alerts(listed));
}

void hard_stress_findings(const Json& report, std::vector<Finding>& out) {
  const Json* hs = nullptr;
  for (const Json* entry : objects_in(report, "gpu_graphics")) {
    if (const Json* suite = common::get_object(*entry, "hard_stress_suite")) {
      hs = suite;
    } else if (common::get_bool(*entry, "hard_stress") == true) {
      hs = entry;
    }
    if (hs) break;
  }
  if (!hs) return;

  const std::string msg = common::get_string(*hs, "message").value_or("");
  std::string mode = common::get_string(*hs, "display_mode").value_or("");
  if (mode.empty()) mode = common::get_bool(*hs, "present") == true ? "aberto" : "fechado";
  const std::string label = mode == "aberto" ? "ABERTO" : "FECHADO";
  const auto peak_temp = number(*hs, "peak_temp_c");
  std::vector<std::string> parts;
  if (peak_temp) parts.push_back(fixed(*peak_temp, 0) + "°C");
  if (const auto w = number(*hs, "peak_power_w")) parts.push_back(fixed(*w, 0) + " W");
  if (const auto v = number(*hs, "peak_vram_percent"))
    parts.push_back("VRAM " + fixed(*v, 0) + "%");
  const std::string metrics = common::join(parts, " · ");
  const auto is = [&](std::string_view key) { return common::get_bool(*hs, key) == true; };
  const std::string head = "Hard Stress GPU [" + label + "]";

  if (is("thermal_stop")) {
    add(out, SEVERITY_WARNING, head + ": limite térmico",
        msg.empty() ? "Parou no limite de temperatura do operador (não é FAIL sozinho)." : msg);
  } else if (is("window_closed") || (is("stopped") && !is("completed_planned"))) {
    add(out, SEVERITY_WARNING, head + ": interrompido",
        msg.empty() ? "Janela fechada / parado antes do tempo — não é FAIL sozinho." : msg);
  } else if (peak_temp && *peak_temp >= 85.0) {
    std::string message =
        msg.empty() ? fmt::format("Pico {}°C sob carga 3D", fixed(*peak_temp, 0)) : msg;
    if (!metrics.empty() && msg.find(metrics) == std::string::npos) message += " · " + metrics;
    message += " — monitore throttle / pasta térmica / BGA.";
    add(out, SEVERITY_WARNING, head + ": GPU bem quente", std::move(message));
  } else if (const auto frames = number(*hs, "frames"); is("passed") && frames && *frames != 0.0) {
    std::string message = msg;
    if (message.empty()) {
      message = shown(*hs, "frames") + " frames";
      if (!metrics.empty()) message += " · " + metrics;
    }
    add(out, SEVERITY_OK, head + " concluído", std::move(message));
  }
}

void serious_alert_findings(const Json& report, const FindingFlags& f, std::vector<Finding>& out) {
  std::vector<const Json*> serious;
  for (const Json* a : objects_in(report, "gpu_alerts")) {
    if (!is_soft_alert(kind_of(*a))) serious.push_back(a);
  }
  if (serious.empty() || f.cycle_errors != 0) return;
  add(out, SEVERITY_CRITICAL, "Instabilidade detectada na GPU", first_alerts(serious));
}

void gpu_verdict_findings(const Json& report, std::vector<Finding>& out) {
  const Json* verdict = common::get_object(report, "gpu_verdict");
  if (!verdict) return;
  const std::string code = common::get_string(*verdict, "verdict").value_or("");
  if (code == "INCONCLUSIVE") {
    const auto reasons = texts_of(common::get_array(*verdict, "reasons"));
    std::vector<std::string> head(reasons.begin(),
                                  reasons.begin() + std::min<std::size_t>(3, reasons.size()));
    add(out, SEVERITY_WARNING, "Diagnóstico GPU inconclusivo",
        head.empty() ? "Cobertura/alocação insuficiente para afirmar integridade da VRAM."
                     : common::join(head, "; "));
  } else if (code == "PASS") {
    const Json* alloc = common::get_object(report, "gpu_allocation");
    static const Json kNone = Json::object();
    const Json& a = alloc ? *alloc : kNone;
    const std::string coverage =
        a.contains("coverage_of_target_pct") && !a["coverage_of_target_pct"].is_null()
            ? shown(a, "coverage_of_target_pct")
            : shown(*verdict, "coverage_of_target_pct");
    add(out, SEVERITY_OK, "GPU/VRAM sem erros com cobertura adequada",
        fmt::format("{} MB alocados · cobertura meta {}% · {} MB varridos.",
                    shown(a, "allocated_mb"), coverage, shown(*verdict, "tested_mb")));
  }
}

void allocation_findings(const Json& report, std::vector<Finding>& out) {
  const Json* alloc = common::get_object(report, "gpu_allocation");
  if (!alloc) return;
  const std::string reason = common::get_string(*alloc, "reduction_reason").value_or("");
  if (!reason.empty()) add(out, SEVERITY_WARNING, "Alocação VRAM reduzida", reason);
}

}  // namespace orvo::verdict::detail
