#include "window/run/completo_stage.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/text.h"

namespace orvo::window {

int completo_stage_seconds(int duration_seconds) {
  return std::max(kCompletoMinStageS, duration_seconds / 3);
}

int completo_gpu_stage_seconds(int stage_seconds, bool hard_stress, double hard_stress_s,
                               int reserve_min) {
  if (!hard_stress) return stage_seconds;
  const int hard = hard_stress_s > 0 ? static_cast<int>(hard_stress_s) : 600;
  return std::max(stage_seconds, hard + reserve_min * 60);
}

std::optional<std::string> completo_early_end_text(const std::string& stage, double stage_s,
                                                   int stage_duration_s, bool gpu_failure) {
  if (stage_s >= kCompletoEarlyEndShare * std::max(1, stage_duration_s)) return std::nullopt;
  if (stage == "GPU") {
    return gpu_failure ? "Completo/GPU: worker encerrou com evidência de falha"
                       : "Completo/GPU: etapa incompleta (worker saiu cedo; sem falha dura de "
                         "VRAM/TDR)";
  }
  return fmt::format("Completo/{}: workers encerraram cedo", stage);
}

verdict::StageResult* stage_at(verdict::StageResults& results, std::string_view name) {
  for (auto& [stage, result] : results) {
    if (stage == name) return &result;
  }
  return nullptr;
}

void completo_close_stages(verdict::StageResults& results, int index, const std::string& reason,
                           bool operator_stop) {
  for (int i = 0; i < static_cast<int>(results.size()); ++i) {
    verdict::StageResult& r = results[static_cast<std::size_t>(i)].second;
    if (i == index && r.status == verdict::STAGE_RUNNING) {
      if (operator_stop) {
        r = {std::string(verdict::STAGE_INCOMPLETE), std::string(COMPLETO_OPERATOR_STOP)};
      } else {
        r = {std::string(verdict::STAGE_FAIL),
             common::cut_codepoints(reason.empty() ? "Interrompido" : reason,
                                    verdict::STAGE_DETAIL_MAX_CHARS)};
      }
    } else if (i > index && r.status == verdict::STAGE_PENDING) {
      r = {std::string(verdict::STAGE_SKIP), "Não executado"};
    }
  }
}

CompletoView completo_view(const CompletoState& state, std::optional<double> stage_percent) {
  CompletoView v;
  v.statuses = verdict::statuses_from_results(state.results);
  const int n = static_cast<int>(verdict::STAGES.size());
  if (state.staged && state.index >= 0 && state.index < n &&
      state.index < static_cast<int>(state.results.size())) {
    const auto& [name, result] = state.results[static_cast<std::size_t>(state.index)];
    if (result.status == verdict::STAGE_RUNNING || state.advancing) {
      v.active = name;
      v.detail = fmt::format("Etapa {}/{}: {}", state.index + 1, n, name);
      if (!result.detail.empty()) v.detail += " — " + result.detail;
    } else {
      int done = 0;
      for (const auto& [stage, r] : state.results) {
        if (r.status == verdict::STAGE_FAIL || r.status == verdict::STAGE_PASS ||
            r.status == verdict::STAGE_SKIP || r.status == verdict::STAGE_INCOMPLETE) {
          ++done;
        }
      }
      v.detail = fmt::format("{}/{} etapas concluídas", done, n);
    }
    const double fraction = stage_percent ? std::clamp(*stage_percent, 0.0, 100.0) / 100.0 : 0.0;
    v.progress = (state.index + fraction) / n * 100.0;
    return v;
  }
  v.detail = "Aguardando início";
  bool failed = false;
  bool settled = !state.results.empty();
  for (const auto& [stage, r] : state.results) {
    failed = failed || r.status == verdict::STAGE_FAIL;
    settled = settled && (r.status == verdict::STAGE_FAIL || r.status == verdict::STAGE_PASS ||
                          r.status == verdict::STAGE_SKIP);
  }
  const double fraction = stage_percent ? std::clamp(*stage_percent, 0.0, 100.0) / 100.0 : 0.0;
  v.progress = failed || settled ? 100.0 : (std::max(0, state.index) + fraction) / n * 100.0;
  return v;
}

}  // namespace orvo::window
