#include "verdict/gpu_verdict.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "common/numbers.h"
#include "common/text.h"
#include "verdict/error_match.h"

namespace orvo::verdict {
namespace detail {

std::string fold_gpu_profile(std::string_view name) {
  std::string p = common::to_lower(name);
  if (p == "quick") return "complete";
  if (p == "burn") return "hunt";
  return p;
}

std::int64_t min_target_coverage_pct(std::string_view folded_profile) {
  return folded_profile == "hunt" ? 55 : 70;
}

std::int64_t whole_mb(double mb) { return common::round_half_even_int(mb); }

}  // namespace detail

namespace {

bool has(std::string_view s, std::string_view phrase) {
  return s.find(phrase) != std::string_view::npos;
}

enum class TextClass { kIgnored, kSoft, kHard };

// How one error text weighs on the GPU. Texts that belong to other parts of the machine and prove
// nothing about it (a CPU thermal limit, workers of another stage that ended early, running out
// of memory) are left out, so a Completo GPU stage is not failed by its CPU or RAM stages.
TextClass classify(const std::string& text) {
  const std::string s = common::to_lower(text);
  if (has(s, "limite térmico cpu") || has(s, "limite termico cpu")) return TextClass::kIgnored;
  // This verdict's own soft phrases stay listed even where the classifier holds them too, so that
  // a change of the classifier cannot turn them hard here.
  const bool soft =
      looks_like_soft_incomplete_gpu(text) || has(s, "encerrou antes do tempo") ||
      has(s, "pré-voo") || has(s, "pre-voo") ||
      (has(s, "teste incompleto") && (has(s, "gpu") || has(s, "opencl") || has(s, "mats") ||
                                      has(s, "vram") || has(s, "varredura")));
  if (soft) return TextClass::kSoft;
  if (looks_like_stage_early_exit(text) || looks_like_ram_oom(text)) return TextClass::kIgnored;
  // A worker's own software fault proves nothing about the card; the GPU worker's leaves the GPU
  // untested, another worker's does not bear on it at all.
  if (looks_like_internal_error(text))
    return has(s, "gpu") ? TextClass::kSoft : TextClass::kIgnored;
  return TextClass::kHard;
}

// The run's error texts that bear on the GPU, in their order, by weight.
struct ErrorTexts {
  std::vector<std::string> soft;
  std::vector<std::string> hard;
};

ErrorTexts sort_error_texts(const std::vector<std::string>& errors) {
  ErrorTexts texts;
  for (const auto& text : errors) {
    // A blank text names nothing; as a hard error it would fail the GPU without any reason.
    if (common::trim_view(text).empty()) continue;
    switch (classify(text)) {
      case TextClass::kSoft:
        texts.soft.push_back(text);
        break;
      case TextClass::kHard:
        texts.hard.push_back(text);
        break;
      case TextClass::kIgnored:
        break;
    }
  }
  return texts;
}

struct ScanFindings {
  std::int64_t errors = 0;
  bool clean = false;               // at least one cycle ran through, and no cycle found an error
  bool any_complete = false;        // a cycle not cut short by the run's end or a stop
  std::set<std::string> skipped{};  // patterns the selected engine left out, sorted
};

ScanFindings check_vram_scan(const std::vector<MatsCycle>& cycles) {
  ScanFindings scan;
  for (const auto& c : cycles) {
    scan.errors += c.total_errors.value_or(0);
    scan.any_complete = scan.any_complete || c.is_complete();
    if (const auto& skipped = c.allocation.skipped_patterns) {
      scan.skipped.insert(skipped->begin(), skipped->end());
    }
  }
  scan.clean = scan.any_complete && scan.errors == 0;
  return scan;
}

struct AlertFindings {
  std::vector<const GpuAlert*> serious{};  // the serious kinds first, then any graphics failure
  bool graphics_fail = false;
  bool graphics_warning = false;
};

// A failed graphics pre-flight only counts when the VRAM scan did not vouch for the memory.
AlertFindings weigh_alerts(const std::vector<GpuAlert>& alerts, bool scan_clean) {
  AlertFindings f;
  for (const auto& a : alerts) {
    if (is_one_of(a.kind, SERIOUS_ALERT_KINDS)) f.serious.push_back(&a);
    f.graphics_fail = f.graphics_fail || a.kind == GpuAlertKind::graphics_fail;
    f.graphics_warning = f.graphics_warning || a.kind == GpuAlertKind::graphics_skip ||
                         a.kind == GpuAlertKind::graphics_warn;
  }
  if (f.graphics_fail && !scan_clean) {
    for (const auto& a : alerts) {
      if (a.kind == GpuAlertKind::graphics_fail) f.serious.push_back(&a);
    }
  }
  return f;
}

struct DriverFindings {
  std::int64_t serious = 0;
  std::set<std::string> kinds{};  // upper-cased, sorted
};

DriverFindings weigh_driver_events(const std::vector<GpuWindowsEvent>& events) {
  DriverFindings f;
  for (const auto& e : events) {
    if (!is_one_of(e.kind, SERIOUS_EVENT_KINDS)) continue;
    ++f.serious;
    f.kinds.insert(common::to_upper(diskevents::kind_name(e.kind)));
  }
  return f;
}

// The first profile name given: the GPU options, then the allocation, then the saved record.
std::string profile_name_of(const GpuVerdictInput& in) {
  for (const auto* candidate : {&in.gpu_profile.profile, &in.gpu_allocation.profile, &in.profile}) {
    if (*candidate && !(*candidate)->empty()) return **candidate;
  }
  return "complete";
}

// Everything but the code and its texts.
GpuVerdict figures_of(const GpuVerdictInput& in, const ScanFindings& scan,
                      const AlertFindings& alerts, const DriverFindings& driver) {
  const VramAllocation& alloc = in.gpu_allocation;
  GpuVerdict v;
  v.profile = detail::fold_gpu_profile(profile_name_of(in));
  v.coverage_of_target_pct = alloc.coverage_of_target_pct.value_or(0.0);
  v.min_coverage_pct = detail::min_target_coverage_pct(v.profile);
  v.allocated_mb = alloc.allocated_mb.value_or(0);
  if (alloc.tested_mb) {
    v.tested_mb = *alloc.tested_mb;
  } else {
    for (const auto& c : in.mats_cycles) v.tested_mb += c.tested_mb.value_or(0);
  }
  v.mats_errors = scan.errors;
  v.serious_alerts = static_cast<std::int64_t>(alerts.serious.size());
  v.serious_events = driver.serious;
  return v;
}

std::string percent_text(double pct) { return std::to_string(common::round_half_even_int(pct)); }

std::string label_of(std::string_view code) {
  if (code == VERDICT_PASS) return "PASSOU";
  if (code == VERDICT_FAIL) return "FALHOU";
  if (code == VERDICT_INCONCLUSIVE) return "INCONCLUSIVO";
  return "INTERROMPIDO";
}

// The reasons of a failure: the scan's count, then at most three alerts, the driver events and at
// most three error texts.
std::vector<std::string> failure_reasons(const ScanFindings& scan, const AlertFindings& alerts,
                                         const DriverFindings& driver, const ErrorTexts& texts) {
  std::vector<std::string> reasons;
  if (scan.errors > 0) {
    reasons.push_back(fmt::format("Varredura VRAM reportou {} erro(s)", scan.errors));
  }
  for (std::size_t i = 0; i < alerts.serious.size() && i < 3; ++i) {
    const GpuAlert& a = *alerts.serious[i];
    reasons.push_back(alert_text(a));
  }
  if (!driver.kinds.empty()) {
    reasons.push_back("Eventos Windows: " +
                      common::join({driver.kinds.begin(), driver.kinds.end()}, "/"));
  }
  for (std::size_t i = 0; i < texts.hard.size() && i < 3; ++i) reasons.push_back(texts.hard[i]);
  return reasons;
}

// The reasons of a pass: the figures, and a word on a graphics pre-flight the scan outweighed.
std::vector<std::string> pass_reasons(const GpuVerdict& v, const AlertFindings& alerts) {
  const std::int64_t shown_tested = v.tested_mb == 0 ? v.allocated_mb : v.tested_mb;
  std::vector<std::string> reasons{
      fmt::format("Sem erros detectados · {} MB alocados · {} MB varridos · cobertura meta {}%",
                  v.allocated_mb, shown_tested, percent_text(v.coverage_of_target_pct))};
  if (alerts.graphics_warning || alerts.graphics_fail) {
    reasons.push_back("Pré-voo DX12/Vulkan avisou, mas OpenCL/Varredura VRAM validou a VRAM");
  }
  return reasons;
}

// Sets the code and its reasons on v (whose figures are filled). The first rule that holds wins:
// proof of a fault, an incomplete scan, a stop, too little memory or coverage, then a pass.
void choose_code(GpuVerdict& v, const GpuVerdictInput& in, const ErrorTexts& texts,
                 const ScanFindings& scan, const AlertFindings& alerts,
                 const DriverFindings& driver) {
  auto& reasons = v.reasons;
  if (scan.errors > 0 || !alerts.serious.empty() || driver.serious > 0 || !texts.hard.empty()) {
    v.verdict = VERDICT_FAIL;
    reasons = failure_reasons(scan, alerts, driver, texts);
  } else if (!texts.soft.empty() && !scan.clean) {
    v.verdict = VERDICT_INCONCLUSIVE;
    reasons.push_back(
        "GPU não concluiu a Varredura VRAM — resultado incompleto (não é falha de VRAM)");
    for (std::size_t i = 0; i < texts.soft.size() && i < 2; ++i) reasons.push_back(texts.soft[i]);
  } else if (in.interrupted || in.operator_stop) {
    v.verdict = VERDICT_INTERRUPTED;
    reasons.push_back("Teste interrompido antes de completar a cobertura exigida");
  } else if (v.allocated_mb <= 0) {
    v.verdict = VERDICT_INCONCLUSIVE;
    reasons.push_back("Nenhuma VRAM alocada — não é possível afirmar integridade");
  } else if (v.coverage_of_target_pct < static_cast<double>(v.min_coverage_pct) && !scan.clean) {
    v.verdict = VERDICT_INCONCLUSIVE;
    reasons.push_back(fmt::format("Cobertura da meta {}% abaixo do mínimo do perfil {} ({}%)",
                                  percent_text(v.coverage_of_target_pct), v.profile,
                                  v.min_coverage_pct));
  } else if (!scan.any_complete && (in.run_mats || !in.mats_cycles.empty())) {
    v.verdict = VERDICT_INCONCLUSIVE;
    reasons.push_back("Nenhum ciclo de Varredura VRAM concluído");
  } else if (!scan.skipped.empty()) {
    v.verdict = VERDICT_INCONCLUSIVE;
    reasons.push_back("Motor selecionado não executou todos os padrões: " +
                      common::join({scan.skipped.begin(), scan.skipped.end()}, ", "));
  } else {
    v.verdict = VERDICT_PASS;
    reasons = pass_reasons(v, alerts);
  }
}

}  // namespace

GpuVerdict evaluate_gpu_verdict(const GpuVerdictInput& in) {
  const ErrorTexts texts = sort_error_texts(in.errors);
  const ScanFindings scan = check_vram_scan(in.mats_cycles);
  const AlertFindings alerts = weigh_alerts(in.gpu_alerts, scan.clean);
  const DriverFindings driver = weigh_driver_events(in.gpu_windows_events);

  GpuVerdict v = figures_of(in, scan, alerts, driver);
  choose_code(v, in, texts, scan, alerts, driver);
  v.label = label_of(v.verdict);
  return v;
}

Json to_json(const GpuVerdict& v) {
  Json j = Json::object();
  j["verdict"] = v.verdict;
  j["label"] = v.label;
  j["reasons"] = v.reasons;
  j["profile"] = v.profile;
  j["coverage_of_target_pct"] = v.coverage_of_target_pct;
  j["min_coverage_pct"] = v.min_coverage_pct;
  j["allocated_mb"] = v.allocated_mb;
  j["tested_mb"] = v.tested_mb;
  j["mats_errors"] = v.mats_errors;
  j["serious_alerts"] = v.serious_alerts;
  j["serious_events"] = v.serious_events;
  return j;
}

std::optional<GpuVerdict> gpu_verdict_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  GpuVerdict v;
  v.verdict = common::get_string(j, "verdict").value_or("");
  v.label = common::get_string(j, "label").value_or("");
  v.reasons = detail::texts_of(common::get_array(j, "reasons"));
  v.profile = common::get_string(j, "profile").value_or("");
  v.coverage_of_target_pct = common::get_number(j, "coverage_of_target_pct").value_or(0.0);
  v.min_coverage_pct = detail::count_of(j, "min_coverage_pct").value_or(v.min_coverage_pct);
  v.allocated_mb = detail::count_of(j, "allocated_mb").value_or(0);
  v.tested_mb = detail::count_of(j, "tested_mb").value_or(0);
  v.mats_errors = detail::count_of(j, "mats_errors").value_or(0);
  v.serious_alerts = detail::count_of(j, "serious_alerts").value_or(0);
  v.serious_events = detail::count_of(j, "serious_events").value_or(0);
  return v;
}

std::string merge_result_string(std::string_view base, const std::optional<GpuVerdict>& gpu) {
  const std::string b = common::to_upper(base);
  if (b == VERDICT_FAIL) return std::string(VERDICT_FAIL);
  if (!gpu) return std::string(base);
  const std::string g = common::to_upper(gpu->verdict);
  if (g == VERDICT_FAIL || g == VERDICT_INCONCLUSIVE || g == VERDICT_INTERRUPTED) return g;
  if (g == VERDICT_PASS) {
    if (is_pass_like(b)) return std::string(VERDICT_PASS);
    if (b == "ABORTED" || b == "CANCELLED" || b == "INTERRUPTED") {
      return std::string(VERDICT_INCONCLUSIVE);
    }
  }
  return std::string(base);
}

}  // namespace orvo::verdict
