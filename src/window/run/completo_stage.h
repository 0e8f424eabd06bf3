// The staged full test's bookkeeping that needs no window: the stage lengths, the early-end rule,
// the closing of a stopped run's stages and what the Completo panel is handed. The main window
// owns one CompletoState per run and drives it from its UI thread (main_window_completo.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "verdict/completo_stages.h"
#include "window/run/storage_threads.h"

namespace orvo::window {

inline constexpr std::string_view COMPLETO_OPERATOR_STOP = "Interrompido pelo operador";
inline constexpr std::string_view COMPLETO_ALL_DONE = "Completo: todas as etapas concluídas";
inline constexpr int kCompletoMinStageS = 30;
// Before this share of its time, a stage whose workers all ended is noted as ended early.
inline constexpr double kCompletoEarlyEndShare = 0.85;
inline constexpr int kCompletoDrainStepMs = 150;
inline constexpr int kCompletoFirstDrainMs = 100;
inline constexpr std::int64_t kCompletoDrainMs = 6000;
inline constexpr std::int64_t kCompletoGpuDrainMs = 25000;
inline constexpr std::int64_t kCompletoStorageDrainMs = 15000;
// Stage workers still alive after the drain: killed this long after the polite end, and waited
// for until the second figure.
inline constexpr std::int64_t kCompletoStageKillAfterMs = 200;
inline constexpr std::int64_t kCompletoStageEndWaitMs = 5200;
// A tick this soon after the stage began never ends it.
inline constexpr std::int64_t kCompletoEarlyEndGraceMs = 2000;
inline constexpr double kCompletoDiscoBar = 83.75;

struct CompletoState {
  bool staged = false;
  int index = 0;
  bool advancing = false;
  int stage_duration_s = 0;
  std::int64_t stage_started_at_ms = 0;
  std::int64_t advance_requested_at_ms = 0;
  verdict::StageResults results;
  std::vector<std::string> error_snapshot;
  bool stage_had_gpu = false;
  bool early_noted = false;
  // When the drain began ending the stage's workers that outlived its wait.
  std::optional<std::int64_t> ending_since_ms;
  // The run's storage link, made at its start, so the SMART watch lives through every stage.
  std::optional<StorageRunLink> storage_link;
};

// max(30, duration div 3) seconds.
int completo_stage_seconds(int duration_seconds);
// The GPU stage's length: with the Hard Stress on, at least its seconds (600 when 0) and the
// reserve after it.
int completo_gpu_stage_seconds(int stage_seconds, bool hard_stress, double hard_stress_s,
                               int reserve_min);

// The early-end text of a stage whose workers all ended `stage_s` seconds into it, or nothing
// when enough of the stage had run. `gpu_failure` is the GPU stage's hard evidence.
std::optional<std::string> completo_early_end_text(const std::string& stage, double stage_s,
                                                   int stage_duration_s, bool gpu_failure);

// The stage result at `name`; nothing when absent.
verdict::StageResult* stage_at(verdict::StageResults& results, std::string_view name);

// A stopped run: the running stage at index fails with the reason (incomplete when the operator
// stopped it), every pending stage after it is skipped.
void completo_close_stages(verdict::StageResults& results, int index, const std::string& reason,
                           bool operator_stop);

// What the Completo panel is handed.
struct CompletoView {
  verdict::StageStatuses statuses;
  std::optional<std::string> active;
  std::string detail;
  double progress = 0.0;
};
CompletoView completo_view(const CompletoState& state, std::optional<double> stage_percent);

}  // namespace orvo::window
