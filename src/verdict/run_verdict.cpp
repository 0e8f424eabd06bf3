/*
 * Turns a run's evidence into a verdict code and the reasons for it. One collector gathers
 * findings that prove a fault, the other those that merely forbid a pass, and both sort the error
 * texts with shared matchers. `compute_final_result` ranks the two lists together with the
 * operator's stop and the GPU verdict, while `enforce_pass_integrity` runs the same collectors
 * over a result that already exists and can lower a pass. No state is kept between calls, so equal
 * evidence gives an equal verdict.
 */
#include "verdict/run_verdict.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "common/numbers.h"
#include "common/text.h"
#include "verdict/error_match.h"

namespace orvo::verdict {
namespace detail {

// Folds texts that differ only in whitespace and keeps the first of each, in order: " a \t b" and
// "a b" give one "a b". Blank texts vanish.
std::vector<std::string> uniq(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& text : texts) {
    std::string collapsed;
    bool gap = false;
    for (const char c : text) {
      // The cast is needed because accented UTF-8 bytes are negative where char is signed, and
      // `std::isspace` is undefined for such values.
      if (std::isspace(static_cast<unsigned char>(c))) {
        // A space is only remembered here and written before the next visible character, so
        // leading and trailing whitespace never reaches the result.
        gap = !collapsed.empty();
        continue;
      }
      if (gap) collapsed += ' ';
      gap = false;
      collapsed += c;
    }
    // `insert` must copy the text before it is moved into the list; the `&&` also keeps empty
    // texts out of the set.
    if (!collapsed.empty() && seen.insert(collapsed).second) out.push_back(std::move(collapsed));
  }
  return out;
}

bool is_incomplete_gpu(std::string_view text) {
  // Must come first: a text that states pattern errors is evidence of a fault even if it also says
  // the test was incomplete.
  if (states_pattern_errors(text)) return false;
  if (looks_like_soft_incomplete_gpu(text)) return true;
  const std::string s = common::to_lower(text);
  const auto has = [&](std::string_view p) { return s.find(p) != std::string::npos; };
  // A "pré-voo" text counts as incomplete unless it also says "seguindo", that is, unless the run
  // went on.
  return has("encerrou antes do tempo") || has("teste incompleto") || has("etapa incompleta") ||
         has("nenhum ciclo de varredura") || has("cobertura da meta") ||
         (has("pré-voo") && !has("seguindo"));
}

// Pending, running and skipped stages do not count. An empty list gives false too, so callers
// check for it first.
bool any_stage_ran(const StageResults& stages) {
  return std::any_of(stages.begin(), stages.end(), [](const auto& stage) {
    const std::string status = common::to_lower(stage.second.status);
    return status == "pass" || status == "fail" || status == "incomplete";
  });
}

// Decides whether the state of the drives may fail the run. A benchmark is enough; otherwise the
// DISCO stage must have got past pending without being skipped, and here "running" does count,
// unlike in `any_stage_ran`.
bool disk_inventory_hard_applies(const RunEvidence& run) {
  if (run.storage_benchmark) return true;
  for (const auto& [name, stage] : run.stage_results) {
    if (name != "DISCO") continue;
    const std::string status = common::to_lower(stage.status);
    if (!status.empty() && status != "skip" && status != "skipped" && status != "pending") {
      return true;
    }
  }
  return false;
}

}  // namespace detail

namespace {

// `errors` is zero both after a clean scan and with no scan at all; `any_cycle` tells the two
// apart.
struct ScanFigures {
  std::int64_t errors = 0;
  bool any_cycle = false;
  std::int64_t allocated_mb = 0;
};

ScanFigures scan_figures(const RunEvidence& run) {
  ScanFigures f;
  // A cycle without a count adds nothing, so an absent count and a 3 give 3.
  for (const auto& c : run.mats_cycles) f.errors += c.total_errors.value_or(0);
  f.any_cycle = !run.mats_cycles.empty();
  f.allocated_mb = run.gpu_allocation.allocated_mb.value_or(0);
  return f;
}

// Decides where worker restarts go: with a serious event they are a hard failure, without one an
// inconclusive reason, so a timeline never lands in both lists.
bool any_serious_event(const RunEvidence& run) {
  return std::any_of(
      run.gpu_windows_events.begin(), run.gpu_windows_events.end(),
      [](const GpuWindowsEvent& e) { return is_one_of(e.kind, SERIOUS_EVENT_KINDS); });
}

// A scan summary that itself reports errors ("3 erros em 2 ciclo(s)"), not "OK (...)" or
// "não testada".
bool summary_reports_errors(const std::string& summary) {
  const std::string upper = common::to_upper(summary);
  // The stems stop before the last letter so that "NÃO TESTADA" and "NÃO TESTADO" both match, with
  // or without the accent.
  for (const std::string_view clean : {"OK", "NÃO TESTAD", "NAO TESTAD"}) {
    if (upper.starts_with(clean)) return false;
  }
  const std::string lower = common::to_lower(summary);
  return lower.find("erro") != std::string::npos || lower.find("fail") != std::string::npos;
}

// Separates what a drive says about itself from what a test found: "DISCO: SMART falhou" is
// inventory, but "DISCO: verify falhou" is a test result and stays valid without `disk_tested`.
bool is_disk_inventory_text(const std::string& text) {
  const std::string s = common::to_lower(text);
  const auto has = [&](std::string_view p) { return s.find(p) != std::string::npos; };
  const bool inventory = s.starts_with("disco:") || has("saúde crítica") || has("saude critica");
  return inventory && !has("verify") && !has("smart piorou");
}

// An empty model counts as absent, so a reason always names something.
std::string drive_name(const StorageDevice& d) {
  if (d.model && !d.model->empty()) return *d.model;
  if (!d.device.empty()) return d.device;
  return "SSD";
}

}  // namespace

std::vector<std::string> collect_hard_failures(const RunEvidence& run) {
  const ScanFigures scan = scan_figures(run);
  const bool disk_tested = detail::disk_inventory_hard_applies(run);
  std::vector<std::string> out;

  for (const auto& raw : run.errors) {
    const std::string text = common::trim(raw);
    // Texts of these kinds prove no hardware fault; `collect_inconclusive_reasons` matches them
    // again and reports them there.
    if (text.empty() || detail::is_incomplete_gpu(text) || looks_like_ram_oom(text) ||
        looks_like_internal_error(text) || looks_like_unwritable_volume(text)) {
      continue;
    }
    // Without a disk test, a drive's poor state must not fail a run that tested something else.
    if (!disk_tested && is_disk_inventory_text(text)) continue;
    out.push_back(text);
  }

  if (run.ram_stress.errors > 0) {
    out.push_back(fmt::format("RAM: {} erro(s) de padrão (escrito≠lido)", run.ram_stress.errors));
  }
  if (scan.errors > 0) out.push_back(fmt::format("GPU/VRAM Varredura: {} erro(s)", scan.errors));
  const std::string summary = common::trim(run.mats_summary);
  // The summary is a source of its own, useful when the cycles are missing. With both present two
  // reasons remain: 3 errors in one cycle give "Varredura: 3 erro(s)" and "3 erros em 1 ciclo(s)",
  // which `uniq` does not fold.
  if (!summary.empty() && summary_reports_errors(summary)) out.push_back("GPU/VRAM: " + summary);

  for (const auto& a : run.gpu_alerts) {
    if (is_one_of(a.kind, SERIOUS_ALERT_KINDS)) {
      out.push_back(alert_text(a));
    } else if (a.kind == GpuAlertKind::graphics_fail && scan.errors == 0 && !scan.any_cycle &&
               scan.allocated_mb <= 0) {
      // A failed 3D check is proof only when no VRAM scan or pool tells more about the card.
      out.push_back(a.message.empty() ? "Falha gráfica GPU" : a.message);
    }
  }
  for (const auto& e : run.gpu_windows_events) {
    if (is_one_of(e.kind, SERIOUS_EVENT_KINDS)) {
      // The text holds only the kind, so several events of one kind end up as a single reason.
      out.push_back(fmt::format("GPU Windows {} (driver reset/travamento durante o teste)",
                                common::to_upper(diskevents::kind_name(e.kind))));
    }
  }
  if (!run.gpu_tdr_timeline.empty() && any_serious_event(run)) {
    out.push_back(fmt::format("GPU: {} retomada(s) após TDR/reset", run.gpu_tdr_timeline.size()));
  }
  for (const auto& e : run.whea_events) {
    using diskevents::WheaEventKind;
    // Corrected errors are passed over here and become an inconclusive reason instead.
    if (e.kind != WheaEventKind::fatal && e.kind != WheaEventKind::uncorrectable) continue;
    // The id is part of the text, so different ids stay separate reasons while repeats of one id
    // fold.
    out.push_back(e.id ? fmt::format("CPU/plataforma WHEA não corrigido (Id {})", *e.id)
                       : std::string("CPU/plataforma WHEA não corrigido"));
  }

  if (const auto& b = run.storage_benchmark) {
    if (b->verify_ok == false) {
      // A failed verify without a positive count still fails the run; the text then shows "?".
      out.push_back(fmt::format("DISCO: verify falhou ({} páginas divergentes)",
                                b->verify_errors > 0 ? std::to_string(b->verify_errors) : "?"));
    }
    if (b->smart_delta && b->smart_delta->hard() > 0) {
      out.push_back("DISCO: contadores SMART pioraram sob carga");
    }
    // Only a failure of this run's self-test counts; older failures in the drive's log are left to
    // the inconclusive reasons.
    if (b->firmware_self_test && b->firmware_self_test->failed_this_run()) {
      const auto& message = b->firmware_self_test->message;
      out.push_back("DISCO: self-test Short do firmware FALHOU" +
                    (!message.empty() ? " — " + message : std::string()));
    }
  }
  if (disk_tested) {
    for (const auto& d : run.storage) {
      // An unknown SMART state is not false and adds nothing.
      if (d.smart_passed == false) out.push_back("DISCO: SMART falhou — " + drive_name(d));
      // The limit is inclusive and tested on the unrounded value: 10.0 is reported, 10.4 is not.
      // Rounding affects the text alone, so 9.5 prints as 10%.
      if (d.available_spare_percent && *d.available_spare_percent <= 10.0) {
        out.push_back(fmt::format("DISCO: spare crítico {}% — {}",
                                  common::round_half_even_int(*d.available_spare_percent),
                                  drive_name(d)));
      }
    }
  }
  return detail::uniq(out);
}

std::vector<std::string> collect_inconclusive_reasons(const RunEvidence& run) {
  std::vector<std::string> out;
  for (const auto& raw : run.errors) {
    const std::string text = common::trim(raw);
    if (text.empty()) continue;
    // The first match wins, so each text gives at most one reason; a text that matches nothing
    // adds none.
    if (detail::is_incomplete_gpu(text)) {
      out.push_back(text);
    } else if (looks_like_ram_oom(text)) {
      // The original text is replaced by a fixed one, so repeated memory shortages fold into one
      // reason.
      out.push_back(
          "RAM: memória livre insuficiente para manter o alvo — não prova módulo ruim (reduza a "
          "meta % ou feche programas).");
    } else if (looks_like_internal_error(text)) {
      out.push_back(text + " — erro interno do programa, não prova falha de hardware");
    } else if (looks_like_stage_early_exit(text) || looks_like_unwritable_volume(text)) {
      out.push_back(text);
    }
  }
  // The emptiness test keeps runs outside Completo from being told that no stage ran.
  if (!run.stage_results.empty() && !detail::any_stage_ran(run.stage_results)) {
    out.push_back("Completo: nenhuma etapa executada — sem evidência para afirmar PASSOU");
  }
  // Compared with false on purpose: in a record read from a saved report the value is absent, and
  // that must not count as no work.
  if (run.stage_results.empty() && run.work_done == false) {
    out.push_back("Nenhum worker relatou trabalho do teste — sem evidência para afirmar PASSOU");
  }
  if (const auto& b = run.storage_benchmark) {
    // One such warning is enough to keep an otherwise good run from passing; an absent count is
    // zero.
    if (b->smart_delta && b->smart_delta->warning_count.value_or(0) > 0) {
      out.push_back(
          "DISCO: Error Log NVMe subiu sob carga (aviso — não é o mesmo que erros de mídia)");
    }
    if (const auto& t = b->firmware_self_test) {
      using Outcome = diskevents::SelfTestRunResult::Outcome;
      // A finished self-test may still carry the stopped flag, so both forms are checked.
      const bool stopped =
          t->outcome == Outcome::stopped || (t->outcome == Outcome::finished && t->stopped);
      // A timeout counts by itself, while a stop counts only for this run's test and only if that
      // test had not failed.
      if (t->outcome == Outcome::timed_out || (stopped && t->this_run && !t->failed)) {
        out.push_back(
            "DISCO: self-test Short incompleto (timeout/cancelado) — não prova falha sozinho");
      }
    }
    // Keeps a failure of this run, already a hard one, from being listed again as history.
    const bool failed_now = b->firmware_self_test && b->firmware_self_test->failed_this_run();
    if (b->smart_diag && b->smart_diag->selftest_fail_count > 0 && !failed_now) {
      out.push_back("DISCO: histórico de self-test com falha no log (aviso de inventário)");
    }
  }
  if (!run.gpu_tdr_timeline.empty() && !any_serious_event(run)) {
    out.push_back(fmt::format(
        "GPU: {} retomada(s) do worker sem evento TDR Windows (incompleto/aviso — não prova falha "
        "de VRAM)",
        run.gpu_tdr_timeline.size()));
  }
  const bool corrected_whea = std::any_of(
      run.whea_events.begin(), run.whea_events.end(),
      [](const WheaEvent& e) { return e.kind == diskevents::WheaEventKind::corrected; });
  if (corrected_whea) {
    out.push_back("WHEA/ECC: erro corrigido durante o teste (aviso — não é FAIL sozinho)");
  }
  return detail::uniq(out);
}

// Order of rank: hard failures, the operator's stop, a GPU verdict other than a pass, inconclusive
// reasons, then pass. A cancelled run with proven errors is therefore still a FAIL.
VerdictResult compute_final_result(bool cancelled, const std::vector<std::string>& errors,
                                   const RunEvidence& payload,
                                   const std::optional<GpuVerdict>& gpu_verdict) {
  RunEvidence run = payload;
  for (const auto& text : errors) {
    // Looks only in the payload's own list, so a text repeated within `errors` is added twice; the
    // collectors fold it later.
    if (std::find(payload.errors.begin(), payload.errors.end(), text) == payload.errors.end()) {
      run.errors.push_back(text);
    }
  }
  auto hard = collect_hard_failures(run);
  auto inconclusive = collect_inconclusive_reasons(run);

  if (cancelled && hard.empty())
    return {std::string(VERDICT_INTERRUPTED), {"Teste interrompido pelo operador"}};
  if (!hard.empty()) return {std::string(VERDICT_FAIL), std::move(hard)};
  if (gpu_verdict) {
    // Any other code, such as a pass, falls through to the inconclusive reasons, so a good GPU
    // result cannot hide a RAM shortage.
    const std::string code = common::to_upper(gpu_verdict->verdict);
    std::vector<std::string> reasons;
    for (const auto& r : gpu_verdict->reasons) {
      if (!r.empty()) reasons.push_back(r);
    }
    if (code == VERDICT_FAIL) {
      if (reasons.empty()) reasons.push_back("Falha no diagnóstico GPU");
      return {code, std::move(reasons)};
    }
    // The GPU verdict's own reasons are returned alone; those collected from the run are not
    // added.
    if (code == VERDICT_INCONCLUSIVE) {
      if (reasons.empty()) reasons.push_back("Diagnóstico GPU incompleto");
      return {code, std::move(reasons)};
    }
    if (code == VERDICT_INTERRUPTED) return {code, std::move(reasons)};
  }
  if (!inconclusive.empty()) return {std::string(VERDICT_INCONCLUSIVE), std::move(inconclusive)};
  return {std::string(VERDICT_PASS), {}};
}

// Checks a result against its evidence. A pass-like code falls to FAIL on any hard failure, else
// to INCONCLUSIVE on any open reason; other codes are never raised or changed except to upper
// case.
VerdictResult enforce_pass_integrity(const std::optional<std::string>& result,
                                     const RunEvidence& payload) {
  auto hard = collect_hard_failures(payload);
  const std::string code = common::to_upper(result.value_or(""));
  if (is_pass_like(code)) {
    if (!hard.empty()) return {std::string(VERDICT_FAIL), std::move(hard)};
    auto inconclusive = collect_inconclusive_reasons(payload);
    if (!inconclusive.empty()) return {std::string(VERDICT_INCONCLUSIVE), std::move(inconclusive)};
  }
  // An absent or empty result becomes FAIL even with no hard failure found, so a missing verdict
  // never reads as a pass. Any hard failures go along as reasons.
  return {code.empty() ? std::string(VERDICT_FAIL) : code, std::move(hard)};
}

VerdictResult enforce_pass_integrity(const std::optional<std::string>& result,
                                     const Json& saved_report) {
  // A saved report carries no `work_done`, so the reason about idle workers cannot arise on this
  // path.
  return enforce_pass_integrity(result, run_evidence_from_json(saved_report));
}

}  // namespace orvo::verdict
