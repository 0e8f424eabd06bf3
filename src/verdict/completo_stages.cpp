#include "verdict/completo_stages.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "common/numbers.h"
#include "common/text.h"
#include "verdict/error_match.h"

namespace orvo::verdict {
namespace detail {

std::vector<std::string> fresh_texts(const std::vector<std::string>& errors,
                                     const std::vector<std::string>& snapshot) {
  const std::unordered_set<std::string> before(snapshot.begin(), snapshot.end());
  std::vector<std::string> out;
  for (const auto& text : errors) {
    if (!before.contains(text)) out.push_back(text);
  }
  return out;
}

}  // namespace detail

namespace {

using common::contains_any;

StageResult result(std::string_view status, std::string_view detail) {
  return {std::string(status), common::cut_codepoints(detail, STAGE_DETAIL_MAX_CHARS)};
}

std::string whole_percent(double pct) { return std::to_string(common::round_half_even_int(pct)); }

bool any_of(const std::vector<std::string>& texts, bool (*pred)(std::string_view)) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return pred(t); });
}

StageResult evaluate_cpu(const std::vector<std::string>& fresh) {
  for (const auto& text : fresh) {
    if (looks_like_cpu_stage_fail(text)) return result(STAGE_FAIL, text);
  }
  if (any_of(fresh, looks_like_stage_early_exit)) {
    return result(STAGE_INCOMPLETE, "CPU encerrou cedo — etapa incompleta (não certifica)");
  }
  return result(STAGE_PASS, "Etapa CPU concluída sem falha dura");
}

StageResult evaluate_ram(const std::vector<std::string>& fresh,
                         const std::optional<RamStats>& ram) {
  const std::int64_t pattern_errors = ram ? ram->errors : 0;
  if (pattern_errors > 0) {
    return result(STAGE_FAIL, fmt::format("Erros de padrão RAM: {}", pattern_errors));
  }
  if (any_of(fresh, looks_like_ram_pattern_error)) return result(STAGE_FAIL, fresh.front());
  const bool early = std::any_of(fresh.begin(), fresh.end(), [](const std::string& t) {
    return looks_like_stage_early_exit(t) && !looks_like_soft_incomplete_gpu(t);
  });
  if (early) {
    return result(STAGE_INCOMPLETE, "RAM encerrou cedo — sem cobertura suficiente (não certifica)");
  }
  const std::optional<double> coverage = ram && std::isfinite(ram->coverage_percent)
                                             ? std::optional(ram->coverage_percent)
                                             : std::nullopt;
  if (coverage && *coverage < detail::RAM_MIN_COVERAGE_PCT) {
    return result(STAGE_INCOMPLETE,
                  fmt::format("Cobertura RAM {}% abaixo do mínimo ({}%)", whole_percent(*coverage),
                              whole_percent(detail::RAM_MIN_COVERAGE_PCT)));
  }
  // The coverage adds up over the passes: the share of the target tested and the passes apart,
  // as the result window words them.
  std::string detail = "Sem divergência escrito≠lido";
  if (coverage)
    detail += fmt::format(" · alvo testado {}%", whole_percent(std::min(*coverage, 100.0)));
  if (ram && ram->passes > 0) detail += fmt::format(" · {} pass(es)", ram->passes);
  return result(STAGE_PASS, detail);
}

constexpr std::string_view kGpuIncomplete =
    "Worker saiu cedo · sem falha dura de VRAM/TDR — repita GPU isolado";

// A fresh text that proves a GPU fault. Out-of-memory texts never do: running out of memory is
// inconclusive, as the GPU verdict has it too.
bool names_gpu_fault(const std::string& text, bool strong) {
  if (looks_like_soft_incomplete_gpu(text) || looks_like_ram_oom(text)) return false;
  const std::string upper = common::to_upper(text);
  if (strong)
    return contains_any(upper, {"VRAM", "MATS", "VARREDURA", "TDR", "XID", "COMPUTE", "PCIE"});
  const std::string lower = common::to_lower(text);
  return upper.find("GPU") != std::string::npos &&
         contains_any(lower, {"falha", "erro", "crash", "tdr", "xid", "mats", "varredura"}) &&
         !contains_any(lower, {"incompleta", "encerraram cedo", "saiu cedo", "mats limpo",
                               "varredura limpa", "não prova falha", "nao prova falha"});
}

StageResult evaluate_gpu(const std::vector<std::string>& fresh,
                         const std::optional<GpuVerdict>& gpu) {
  const bool any_soft = any_of(fresh, looks_like_soft_incomplete_gpu);
  const std::string code = gpu ? common::to_upper(gpu->verdict) : std::string();

  if (code == VERDICT_FAIL) {
    std::vector<std::string> reasons;
    for (const auto& r : gpu->reasons) {
      if (!r.empty()) reasons.push_back(r);
    }
    const bool all_soft =
        !reasons.empty() && std::all_of(reasons.begin(), reasons.end(), [](const std::string& r) {
          return looks_like_soft_incomplete_gpu(r);
        });
    if (all_soft || (reasons.empty() && any_soft)) return result(STAGE_INCOMPLETE, kGpuIncomplete);
    return result(STAGE_FAIL, reasons.empty() ? std::string("Falha GPU") : reasons.front());
  }

  for (const bool strong : {true, false}) {
    for (const auto& text : fresh) {
      if (names_gpu_fault(text, strong)) return result(STAGE_FAIL, text);
    }
  }
  if (any_soft || code == VERDICT_INCONCLUSIVE) return result(STAGE_INCOMPLETE, kGpuIncomplete);
  return result(STAGE_PASS, "GPU/VRAM sem falha dura nesta etapa");
}

StageResult evaluate_disk(const std::vector<std::string>& fresh,
                          const std::optional<BenchmarkResult>& bench) {
  const BenchmarkResult b = bench.value_or(BenchmarkResult{});
  if (b.verify_ok == false) {
    return result(STAGE_FAIL,
                  fmt::format("Verify falhou ({} págs)",
                              b.verify_errors > 0 ? std::to_string(b.verify_errors) : "?"));
  }
  if (b.smart_delta && b.smart_delta->hard() > 0)
    return result(STAGE_FAIL, "SMART piorou sob carga");
  for (const auto& text : fresh) {
    // Running out of memory while testing a disk proves nothing about the disk.
    if (looks_like_ram_oom(text)) continue;
    if (common::to_upper(text).find("DISCO") != std::string::npos ||
        common::to_lower(text).find("verify") != std::string::npos) {
      return result(STAGE_FAIL, text);
    }
  }
  if (b.verify_ok == true) return result(STAGE_PASS, "Verify OK · SMART estável");
  return result(STAGE_PASS, "Rápido concluído · sem verify (não certifica integridade)");
}

}  // namespace

StageResults empty_stage_results() {
  StageResults out;
  for (const auto name : STAGES)
    out.emplace_back(std::string(name), StageResult{std::string(STAGE_PENDING), ""});
  return out;
}

StageStatuses statuses_from_results(const StageResults& results) {
  StageStatuses out;
  for (const auto& [name, stage] : results) {
    out.emplace_back(name, stage.status.empty() ? std::string(STAGE_PENDING) : stage.status);
  }
  return out;
}

StageResult evaluate_stage(std::string_view name, const StageEvidence& evidence) {
  const std::string stage = common::to_upper(name);
  const auto fresh = detail::fresh_texts(evidence.errors, evidence.stage_errors_snapshot);
  if (stage == "CPU") return evaluate_cpu(fresh);
  if (stage == "RAM") return evaluate_ram(fresh, evidence.ram_stats);
  if (stage == "GPU") return evaluate_gpu(fresh, evidence.gpu_verdict);
  if (stage == "DISCO") return evaluate_disk(fresh, evidence.storage_result);
  return result(STAGE_PASS, "Etapa concluída");
}

VerdictCode overall_from_stages(const StageResults& results) {
  bool unfinished = false;
  for (const auto& [name, status] : statuses_from_results(results)) {
    const std::string s = common::to_lower(status);
    if (s == STAGE_FAIL) return std::string(VERDICT_FAIL);
    unfinished = unfinished || s == STAGE_PENDING || s == STAGE_RUNNING || s == STAGE_INCOMPLETE;
  }
  // Skipped stages count as done beside stages that ran, but a run whose every stage was
  // skipped did no work at all and cannot pass.
  if (!results.empty() && !detail::any_stage_ran(results)) unfinished = true;
  return std::string(unfinished ? VERDICT_INCONCLUSIVE : VERDICT_PASS);
}

VerdictResult reconcile_staged_verdict(const VerdictCode& result,
                                       const std::vector<std::string>& reasons,
                                       const StageResults& results) {
  const VerdictCode staged = overall_from_stages(results);
  std::vector<std::string> soft;
  bool real_hard = false;
  for (const auto& r : reasons) {
    const bool is_soft = looks_like_soft_incomplete_gpu(r) ||
                         contains_any(common::to_lower(r), {"incompleta", "encerraram cedo",
                                                            "saiu cedo", "teste incompleto"});
    if (is_soft) {
      soft.push_back(r);
    } else {
      real_hard = true;
    }
  }
  if (staged == VERDICT_INCONCLUSIVE && result == VERDICT_FAIL && !real_hard) {
    return {std::string(VERDICT_INCONCLUSIVE), std::move(soft)};
  }
  if (staged == VERDICT_INCONCLUSIVE && result == VERDICT_PASS) {
    return {std::string(VERDICT_INCONCLUSIVE), reasons};
  }
  if (staged == VERDICT_PASS && result == VERDICT_FAIL && !real_hard) {
    return {std::string(VERDICT_PASS), {}};
  }
  return {result, reasons};
}

}  // namespace orvo::verdict
