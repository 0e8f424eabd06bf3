#include "verdict/evidence_accumulator.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "verdict/run_verdict.h"

namespace orvo::verdict {
namespace {

using engines::StatusKind;
using engines::StatusMessage;

StatusMessage msg(StatusKind kind, std::string source, std::string text) {
  return {kind, std::move(source), std::move(text), 0.0};
}

std::vector<std::string> texts(const Reaction& r) {
  std::vector<std::string> out;
  for (const auto& l : r.log) out.push_back(l.text);
  return out;
}

const RunContext kMemoryRun{.run_active = true, .test_name = "Memória"};
const RunContext kCpuRun{.run_active = true, .test_name = "CPU"};
const RunContext kStorageRun{.run_active = true, .test_name = "Armazenamento"};
const RunContext kGpuRun{.run_active = true, .test_name = "GPU"};

TEST(EvidenceAccumulator, AnAlertIsKeptOnceAndOnlySeriousKindsAreErrorsAndStops) {
  EvidenceAccumulator acc;
  const std::string serious = R"({"kind": "mats_errors", "message": "MATS detectou 2 erros"})";
  const auto first = acc.take(msg(StatusKind::gpu_alert, "GPU", serious), kGpuRun);
  const auto again = acc.take(msg(StatusKind::gpu_alert, "GPU", serious), kGpuRun);
  EXPECT_EQ(texts(first), std::vector<std::string>{"GPU: MATS detectou 2 erros"});
  EXPECT_TRUE(again.log.empty());
  // Every repeat of a serious alert still asks for the stop.
  EXPECT_EQ(first.stop_reason, "Falha — MATS detectou 2 erros");
  EXPECT_EQ(again.stop_reason, "Falha — MATS detectou 2 erros");

  const auto soft = acc.take(
      msg(StatusKind::gpu_alert, "GPU", R"({"kind": "thermal_pause", "message": "pausa"})"),
      kGpuRun);
  EXPECT_EQ(texts(soft), std::vector<std::string>{"GPU: pausa"});
  EXPECT_FALSE(soft.stop_reason);

  // Text that is no record is an alert of kind "gpu"; the VRAM hunt keeps the run going.
  RunContext hunt = kGpuRun;
  hunt.mats_continue = true;
  const auto plain = acc.take(msg(StatusKind::gpu_alert, "GPU", "driver perdido"), hunt);
  EXPECT_FALSE(plain.stop_reason);

  const auto& ev = acc.evidence();
  ASSERT_EQ(ev.gpu_alerts.size(), 3u);
  EXPECT_EQ(ev.gpu_alerts[0].kind, engines::GpuAlertKind::mats_errors);
  EXPECT_EQ(ev.gpu_alerts[2].kind, engines::GpuAlertKind::gpu);
  EXPECT_EQ(ev.errors,
            (std::vector<std::string>{"GPU: MATS detectou 2 erros", "GPU: driver perdido"}));
}

TEST(EvidenceAccumulator, WorkerErrorsStopTheRunTheirWordingAsks) {
  struct Case {
    const char* name;
    std::string source, text;
    RunContext ctx;
    std::optional<std::string> stop;
  };
  RunContext hunt = kMemoryRun;
  hunt.ram_continue = true;
  RunContext stopping = kCpuRun;
  stopping.stopping = true;
  const std::vector<Case> cases = {
      {"ram out of memory", "RAM 1", "pouca memória livre para o alvo configurado", kMemoryRun,
       "RAM: alvo acima da memória livre (inconclusivo)"},
      {"cpu out of memory", "CPU 2", "memória insuficiente para a matriz", kCpuRun,
       "CPU: memória insuficiente para GEMM/FFT (inconclusivo)"},
      {"out of memory elsewhere never stops", "RAM 1", "memória insuficiente", kCpuRun, {}},
      {"pattern fault in a hunt", "RAM 1", "FALHA Sólido @ 12 B", hunt, {}},
      {"pattern fault", "RAM 1", "FALHA Sólido @ 12 B", kMemoryRun,
       "Falha — RAM 1: FALHA Sólido @ 12 B"},
      {"a stop under way", "CPU 1", "resíduo alto", stopping, {}},
  };
  for (const auto& c : cases) {
    EvidenceAccumulator acc;
    const auto r = acc.take(msg(StatusKind::error, c.source, c.text), c.ctx);
    EXPECT_EQ(r.stop_reason, c.stop) << c.name;
    const std::string line = c.source + ": " + c.text;
    EXPECT_EQ(texts(r), std::vector<std::string>{line}) << c.name;
    acc.take(msg(StatusKind::error, c.source, c.text), c.ctx);
    EXPECT_EQ(acc.evidence().errors, std::vector<std::string>{line}) << c.name;
  }
}

TEST(EvidenceAccumulator, TheStorageResultAddsItsFailuresAndEndsTheStorageRun) {
  EvidenceAccumulator acc;
  const auto failed =
      acc.take(msg(StatusKind::storage_result, "DISCO",
                   R"({"profile": "complete", "verify_ok": false, "verify_errors": 0,
              "smart_delta": {"hard_count": 0, "count": 0, "warning_count": 2}})"),
               kStorageRun);
  EXPECT_EQ(texts(failed),
            (std::vector<std::string>{"DISCO: benchmark/fila concluído",
                                      "DISCO: verify falhou (? páginas divergentes)",
                                      "DISCO: Error Log NVMe subiu sob carga (aviso)"}));
  EXPECT_EQ(failed.stop_reason, "Benchmark de armazenamento falhou");
  ASSERT_TRUE(acc.evidence().storage_benchmark);
  EXPECT_EQ(acc.evidence().storage_benchmark->verify_ok, false);

  EvidenceAccumulator clean;
  const auto ok = clean.take(
      msg(StatusKind::storage_result, "DISCO", R"({"profile": "quick", "verify_ok": true})"),
      kStorageRun);
  EXPECT_EQ(ok.stop_reason, "Benchmark de armazenamento concluído");
  EXPECT_TRUE(clean.evidence().errors.empty());

  RunContext completo = kStorageRun;
  completo.completo = true;
  EvidenceAccumulator staged;
  const auto advance =
      staged.take(msg(StatusKind::storage_result, "DISCO", R"({"verify_ok": true})"), completo);
  EXPECT_TRUE(advance.completo_advance);
  EXPECT_FALSE(advance.stop_reason);
}

TEST(EvidenceAccumulator, ProgressAndTelemetryKeepWhatTheRunNeeds) {
  EvidenceAccumulator acc;
  const RunContext idle;
  EXPECT_EQ(
      texts(acc.take(msg(StatusKind::storage_progress, "DISCO", "sequential_write|10.0"), idle)),
      std::vector<std::string>{"DISCO: gravação sequencial…"});
  EXPECT_TRUE(acc.take(msg(StatusKind::storage_progress, "DISCO", "sequential_write|50.0"), idle)
                  .log.empty());
  EXPECT_TRUE(acc.take(msg(StatusKind::storage_progress, "DISCO", "sem barra"), idle).log.empty());

  for (int i = 0; i < 65; ++i) {
    acc.take(msg(StatusKind::gpu_telemetry, "GPU",
                 common::dump(common::Json{{"supported", true}, {"temp_c", i}})),
             idle);
  }
  ASSERT_EQ(acc.evidence().gpu_telemetry.size(), 64u);
  EXPECT_EQ(acc.evidence().gpu_telemetry.front().temp_c, 1);

  acc.take(msg(StatusKind::ram_progress, "RAM 1",
               R"({"phase": "running", "pattern": "solid", "pattern_label": "Sólido",
                   "coverage_percent": 40.0, "pass": 2, "passes": 1})"),
           idle);
  acc.take(msg(StatusKind::ram_progress, "RAM 2", R"({"phase": "fault", "coverage_percent": 10})"),
           idle);
  const auto& ram = acc.evidence().ram_stress;
  EXPECT_EQ(ram.coverage_percent, 40.0);
  EXPECT_EQ(ram.passes, 2);
  EXPECT_EQ(ram.errors, 1);
  EXPECT_EQ(ram.last_pattern, "Sólido");
}

TEST(EvidenceAccumulator, ScanCyclesKeepTheirSummary) {
  EvidenceAccumulator acc;
  const RunContext idle;
  const auto r = acc.take(
      msg(StatusKind::mats_report, "GPU", R"({"cycle": 1, "total_errors": 0, "report_txt": "r"})"),
      idle);
  EXPECT_EQ(texts(r), std::vector<std::string>{"GPU: Varredura ciclo 1 — 0 erro(s)"});
  EXPECT_EQ(r.new_mats_cycle, 0u);
  EXPECT_EQ(acc.evidence().mats_summary, "OK (1 ciclo(s))");
  acc.take(msg(StatusKind::mats_report, "GPU", R"({"total_errors": 3})"), idle);
  EXPECT_EQ(acc.evidence().mats_summary, "3 erros em 2 ciclo(s)");
  acc.mats_files_saved(0, "/r/a.txt", "/r/b.txt");
  EXPECT_EQ(acc.evidence().mats_cycles[0].report_txt, "/r/a.txt");
  EXPECT_EQ(texts(acc.take(msg(StatusKind::mats_report, "GPU", "{quebrado"), idle)),
            std::vector<std::string>{"GPU: falha ao processar Varredura VRAM — mensagem ilegível"});
}

// A single-tab run passes only on work its workers reported: starting, sensor readings and a
// SMART read are no work, and a run without any is inconclusive, never PASS.
TEST(EvidenceAccumulator, ASingleTabRunPassesOnlyOnWorkItsWorkersReported) {
  const std::string no_work =
      "Nenhum worker relatou trabalho do teste — sem evidência para afirmar PASSOU";
  struct Case {
    StatusMessage message;
    bool work;
  };
  const std::vector<Case> cases = {
      {msg(StatusKind::ready, "CPU 1", "pronto"), false},
      {msg(StatusKind::gpu_telemetry, "GPU", R"({"temperature_c": 60})"), false},
      {msg(StatusKind::storage_smart, "DISCO", "[]"), false},
      {msg(StatusKind::metric, "GPU", "clock 1500"), false},
      {msg(StatusKind::cpu_progress, "CPU 1", R"({"phase": "running"})"), true},
      {msg(StatusKind::metric, "CPU 2", "ciclos 12"), true},
      {msg(StatusKind::ram_progress, "RAM 1", R"({"pass": 1})"), true},
      {msg(StatusKind::gpu_phase, "GPU", R"({"phase": "hold", "label": "Hold VRAM"})"), true},
      {msg(StatusKind::storage_progress, "DISCO", R"({"phase": "sequential_read"})"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.message);
    EvidenceAccumulator acc;
    acc.take(msg(StatusKind::ready, "CPU 1", "pronto"), kCpuRun);
    acc.take(c.message, kCpuRun);
    EXPECT_EQ(acc.evidence().work_done, c.work);
    const auto verdict = compute_final_result(false, {}, acc.evidence(), std::nullopt);
    if (c.work) {
      EXPECT_EQ(verdict.code, "PASS");
    } else {
      EXPECT_EQ(verdict.code, "INCONCLUSIVE");
      EXPECT_EQ(verdict.reasons, std::vector<std::string>{no_work});
    }
  }
  // A saved report does not say whether work was done: it is judged on what it holds.
  EXPECT_EQ(run_evidence_from_json(to_json(EvidenceAccumulator{}.evidence())).work_done,
            std::nullopt);
  // A Completo run answers with its stages instead.
  RunEvidence staged = EvidenceAccumulator{}.evidence();
  staged.stage_results = {{"CPU", {.status = "pass"}}};
  EXPECT_EQ(compute_final_result(false, {}, staged, std::nullopt).code, "PASS");
}

}  // namespace
}  // namespace orvo::verdict
