#include "verdict/completo_stages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"

namespace orvo::verdict {
namespace {

using diskevents::SelfTestRunResult;
using diskevents::SmartDelta;
using diskevents::SmartDiag;

using Texts = std::vector<std::string>;

const char* const kRamFault =
    "RAM 2: FALHA Xadrez AAAA @ 4096 B · 0.004 MB · addr 0x00001000 esperava 0xAAAAAAAA obteve "
    "0xAAAAAAAB";
const char* const kGpuStageEarly =
    "Completo/GPU: etapa incompleta (worker saiu cedo; sem falha dura de VRAM/TDR)";
const char* const kGpuIncomplete =
    "Worker saiu cedo · sem falha dura de VRAM/TDR — repita GPU isolado";

GpuVerdict gpu(const char* code, Texts reasons = {}) {
  GpuVerdict v;
  v.verdict = code;
  v.reasons = std::move(reasons);
  return v;
}

StageResults stages(const char* cpu, const char* ram, const char* gpu, const char* disk) {
  return {{"CPU", {cpu, ""}}, {"RAM", {ram, ""}}, {"GPU", {gpu, ""}}, {"DISCO", {disk, ""}}};
}

TEST(CompletoStages, EmptyResultsAreFourPendingStagesInRunOrder) {
  EXPECT_EQ(empty_stage_results(), (StageResults{{"CPU", {"pending", ""}},
                                                 {"RAM", {"pending", ""}},
                                                 {"GPU", {"pending", ""}},
                                                 {"DISCO", {"pending", ""}}}));
  EXPECT_EQ(overall_from_stages(empty_stage_results()), "INCONCLUSIVE");
}

TEST(CompletoStages, StatusesReadAnEmptyStatusAsPending) {
  const StageResults results = {
      {"CPU", {"pass", "ok"}}, {"RAM", {"", ""}}, {"GPU", {"running", ""}}};
  EXPECT_EQ(statuses_from_results(results),
            (StageStatuses{{"CPU", "pass"}, {"RAM", "pending"}, {"GPU", "running"}}));
}

TEST(CompletoStages, FreshTextsLeaveOutEverythingPresentWhenTheStageBegan) {
  EXPECT_EQ(detail::fresh_texts({"a", "b", "a", "c"}, {"a"}), (Texts{"b", "c"}));
  EXPECT_EQ(detail::fresh_texts({"a"}, {}), (Texts{"a"}));
  EXPECT_EQ(detail::fresh_texts({}, {"a"}), (Texts{}));
}

struct Row {
  const char* stage;
  StageEvidence evidence;
  StageResult expected;
};

void check(const std::vector<Row>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(evaluate_stage(rows[i].stage, rows[i].evidence), rows[i].expected)
        << "row " << i << " (" << rows[i].stage << ")";
  }
}

TEST(CompletoStages, CpuStage) {
  const char* thermal = "limite térmico CPU: 97 °C";
  check({
      {"CPU", {}, {"pass", "Etapa CPU concluída sem falha dura"}},
      {"CPU",
       {.errors = {"Completo/CPU: workers encerraram cedo"}},
       {"incomplete", "CPU encerrou cedo — etapa incompleta (não certifica)"}},
      {"CPU", {.errors = {thermal}}, {"fail", thermal}},
      {"CPU", {.errors = {"limite termico GPU: 91 °C"}}, {"fail", "limite termico GPU: 91 °C"}},
      // A failure outranks an early exit that came before it.
      {"cpu",
       {.errors = {"Completo/CPU: workers encerraram cedo", "CPU 3: residual GEMM 4.1e-3 > tol"}},
       {"fail", "CPU 3: residual GEMM 4.1e-3 > tol"}},
      // Already there when the stage began: not this stage's doing.
      {"CPU",
       {.errors = {thermal}, .stage_errors_snapshot = {thermal}},
       {"pass", "Etapa CPU concluída sem falha dura"}},
      // Running out of memory is never a CPU failure.
      {"CPU",
       {.errors = {"CPU: memória insuficiente para GEMM/FFT (inconclusivo)"}},
       {"pass", "Etapa CPU concluída sem falha dura"}},
      {"CPU",
       {.errors = {"RAM 1: pouca memória livre para o alvo configurado"}},
       {"pass", "Etapa CPU concluída sem falha dura"}},
  });
}

TEST(CompletoStages, RamStage) {
  const auto ram = [](double coverage, std::int64_t errors = 0, std::int64_t passes = 0) {
    return RamStats{.coverage_percent = coverage, .errors = errors, .passes = passes};
  };
  check({
      {"RAM", {.ram_stats = ram(80.0, 3)}, {"fail", "Erros de padrão RAM: 3"}},
      {"RAM", {.errors = {kRamFault}, .ram_stats = ram(80.0)}, {"fail", kRamFault}},
      // The first fresh text is the detail, whatever it says, once any fresh text is a pattern
      // error.
      {"RAM",
       {.errors = {"Completo/RAM: workers encerraram cedo", kRamFault}, .ram_stats = ram(80.0)},
       {"fail", "Completo/RAM: workers encerraram cedo"}},
      {"RAM",
       {.errors = {kRamFault}, .ram_stats = ram(80.0), .stage_errors_snapshot = {kRamFault}},
       {"pass", "Sem divergência escrito≠lido · alvo testado 80%"}},
      {"RAM",
       {.errors = {"Completo/RAM: workers encerraram cedo"}, .ram_stats = ram(90.0)},
       {"incomplete", "RAM encerrou cedo — sem cobertura suficiente (não certifica)"}},
      // A GPU worker's early end in the RAM stage says nothing about the RAM.
      {"RAM",
       {.errors = {kGpuStageEarly}, .ram_stats = ram(90.0)},
       {"pass", "Sem divergência escrito≠lido · alvo testado 90%"}},
      {"RAM", {.ram_stats = ram(12.4)}, {"incomplete", "Cobertura RAM 12% abaixo do mínimo (15%)"}},
      {"RAM", {.ram_stats = ram(14.5)}, {"incomplete", "Cobertura RAM 14% abaixo do mínimo (15%)"}},
      {"RAM", {.ram_stats = ram(0.0)}, {"incomplete", "Cobertura RAM 0% abaixo do mínimo (15%)"}},
      {"RAM",
       {.ram_stats = ram(15.0)},
       {"pass", "Sem divergência escrito≠lido · alvo testado 15%"}},
      // Coverage adds up over the passes: the target share tops out at 100 %, the passes apart.
      {"RAM",
       {.ram_stats = ram(402.5, 0, 5)},
       {"pass", "Sem divergência escrito≠lido · alvo testado 100% · 5 pass(es)"}},
      {"RAM", {}, {"pass", "Sem divergência escrito≠lido"}},
      {"RAM",
       {.errors = {"RAM 1: pouca memória livre para o alvo configurado"}, .ram_stats = ram(60.0)},
       {"pass", "Sem divergência escrito≠lido · alvo testado 60%"}},
  });
}

TEST(CompletoStages, GpuStage) {
  const char* scan = "Varredura VRAM reportou 3 erro(s)";
  const char* weak = "GPU: falha ao compilar shader de overlay";
  const char* strong = "GPU Windows TDR (driver reset/travamento durante o teste)";
  check({
      {"GPU", {}, {"pass", "GPU/VRAM sem falha dura nesta etapa"}},
      {"GPU",
       {.gpu_verdict = gpu("PASS", {"Sem erros detectados"})},
       {"pass", "GPU/VRAM sem falha dura nesta etapa"}},
      {"GPU", {.gpu_verdict = gpu("INTERRUPTED")}, {"pass", "GPU/VRAM sem falha dura nesta etapa"}},
      {"GPU",
       {.gpu_verdict = gpu("inconclusive", {"Nenhum ciclo de Varredura VRAM concluído"})},
       {"incomplete", kGpuIncomplete}},
      {"GPU",
       {.gpu_verdict = gpu("FAIL", {scan, "MATS detectou 3 erros de VRAM"})},
       {"fail", scan}},
      {"GPU",
       {.gpu_verdict = gpu(
            "FAIL", {"Nenhuma VRAM alocada — não é possível afirmar integridade", kGpuStageEarly})},
       {"incomplete", kGpuIncomplete}},
      {"GPU",
       {.errors = {kGpuStageEarly}, .gpu_verdict = gpu("FAIL", {"", ""})},
       {"incomplete", kGpuIncomplete}},
      {"GPU", {.gpu_verdict = gpu("FAIL")}, {"fail", "Falha GPU"}},
      // Names VRAM and TDR, but says the stage only ended early.
      {"GPU", {.errors = {kGpuStageEarly}}, {"incomplete", kGpuIncomplete}},
      {"GPU",
       {.errors = {"GPU: falha de alocação VRAM: CL_MEM_OBJECT_ALLOCATION_FAILURE"}},
       {"incomplete", kGpuIncomplete}},
      // Texts that name the fault's kind come first, whatever their place in the list.
      {"GPU", {.errors = {weak, strong}}, {"fail", strong}},
      {"GPU", {.errors = {weak}}, {"fail", weak}},
      {"GPU",
       {.errors = {"GPU: falha no overlay — não prova falha"}},
       {"pass", "GPU/VRAM sem falha dura nesta etapa"}},
      {"GPU",
       {.errors = {"limite térmico GPU: 92 °C"}},
       {"pass", "GPU/VRAM sem falha dura nesta etapa"}},
      {"GPU",
       {.errors = {strong}, .stage_errors_snapshot = {strong}},
       {"pass", "GPU/VRAM sem falha dura nesta etapa"}},
      // Running out of memory proves no GPU fault, even when it names VRAM.
      {"GPU",
       {.errors = {"GPU: memória insuficiente para o staging buffer da VRAM"}},
       {"pass", "GPU/VRAM sem falha dura nesta etapa"}},
  });
}

TEST(CompletoStages, DiskStage) {
  check({
      {"DISCO", {}, {"pass", "Rápido concluído · sem verify (não certifica integridade)"}},
      {"DISCO",
       {.storage_result = BenchmarkResult{.verify_ok = true}},
       {"pass", "Verify OK · SMART estável"}},
      {"DISCO",
       {.storage_result = BenchmarkResult{.verify_errors = 12, .verify_ok = false}},
       {"fail", "Verify falhou (12 págs)"}},
      {"DISCO",
       {.storage_result = BenchmarkResult{.verify_ok = false}},
       {"fail", "Verify falhou (? págs)"}},
      {"DISCO",
       {.storage_result =
            BenchmarkResult{.verify_ok = true, .smart_delta = SmartDelta{.count = 2}}},
       {"fail", "SMART piorou sob carga"}},
      // The hard count, when given, outweighs the older total.
      {"DISCO",
       {.storage_result = BenchmarkResult{.verify_ok = true,
                                          .smart_delta = SmartDelta{.hard_count = 0, .count = 5}}},
       {"pass", "Verify OK · SMART estável"}},
      {"DISCO",
       {.errors = {"DISCO: SMART falhou — NVMe 1TB"},
        .storage_result = BenchmarkResult{.verify_ok = true}},
       {"fail", "DISCO: SMART falhou — NVMe 1TB"}},
      {"DISCO",
       {.errors = {"Benchmark: verify interrompido"}},
       {"fail", "Benchmark: verify interrompido"}},
      {"DISCO",
       {.errors = {"limite térmico CPU: 99 °C"}},
       {"pass", "Rápido concluído · sem verify (não certifica integridade)"}},
      {"DISCO",
       {.errors = {"DISCO: memória insuficiente para o buffer de teste"}},
       {"pass", "Rápido concluído · sem verify (não certifica integridade)"}},
      {"BATERIA",
       {.errors = {"DISCO: verify falhou (3 páginas divergentes)"}},
       {"pass", "Etapa concluída"}},
  });
}

TEST(CompletoStages, DetailsKeepAtMost120Characters) {
  std::string long_text = "limite térmico CPU: ";
  while (common::codepoint_count(long_text) < 300) long_text += "ção ";
  const StageResult r = evaluate_stage("CPU", {.errors = {long_text}});
  EXPECT_EQ(r.status, "fail");
  EXPECT_EQ(common::codepoint_count(r.detail), 120u);
  EXPECT_EQ(r.detail, common::cut_codepoints(long_text, 120));
  EXPECT_TRUE(long_text.starts_with(r.detail));

  const StageResult g = evaluate_stage("GPU", {.gpu_verdict = gpu("FAIL", {long_text})});
  EXPECT_EQ(g.detail, r.detail);
}

TEST(CompletoStages, OverallFromStages) {
  const std::pair<StageResults, const char*> cases[] = {
      {stages("pass", "incomplete", "pass", "pass"), "INCONCLUSIVE"},
      {stages("pass", "skip", "pass", "pass"), "PASS"},
      {stages("pass", "pass", "fail", "pass"), "FAIL"},
      {stages("FAIL", "incomplete", "running", "skip"), "FAIL"},
      {stages("pass", "running", "pending", "pending"), "INCONCLUSIVE"},
      {stages("Pass", "PASS", "skip", "Skip"), "PASS"},
      {stages("pass", "", "pass", "pass"), "INCONCLUSIVE"},
      {{}, "PASS"},
  };
  for (const auto& [results, expected] : cases) {
    EXPECT_EQ(overall_from_stages(results), expected) << to_json(results).dump();
  }
}

TEST(CompletoStages, Reconciliation) {
  const char* ram_early = "Completo/RAM: workers encerraram cedo";
  const char* gpu_soft =
      "GPU: teste incompleto (não chegou ao OpenCL/MATS) — não prova falha de VRAM";
  const StageResults ram_incomplete = stages("pass", "incomplete", "pass", "pass");
  const StageResults all_pass = stages("pass", "pass", "pass", "pass");
  const StageResults disk_failed = stages("pass", "incomplete", "pass", "fail");
  struct Case {
    VerdictResult run;
    StageResults stages;
    VerdictResult expected;
  };
  const Case cases[] = {
      {{"FAIL", {ram_early}}, ram_incomplete, {"INCONCLUSIVE", {ram_early}}},
      {{"FAIL", {ram_early, kRamFault}}, ram_incomplete, {"FAIL", {ram_early, kRamFault}}},
      {{"FAIL", {gpu_soft, ram_early}}, ram_incomplete, {"INCONCLUSIVE", {gpu_soft, ram_early}}},
      {{"PASS", {}}, ram_incomplete, {"INCONCLUSIVE", {}}},
      {{"FAIL", {gpu_soft}}, all_pass, {"PASS", {}}},
      {{"FAIL", {"GPU Windows XID (driver reset/travamento durante o teste)"}},
       all_pass,
       {"FAIL", {"GPU Windows XID (driver reset/travamento durante o teste)"}}},
      // A failed stage never changes the run verdict here, nor is an inconclusive or interrupted
      // run ever changed.
      {{"PASS", {}}, disk_failed, {"PASS", {}}},
      {{"FAIL", {ram_early}}, disk_failed, {"FAIL", {ram_early}}},
      {{"INCONCLUSIVE", {"x"}}, all_pass, {"INCONCLUSIVE", {"x"}}},
      {{"INTERRUPTED", {"Teste interrompido pelo operador"}},
       ram_incomplete,
       {"INTERRUPTED", {"Teste interrompido pelo operador"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reconcile_staged_verdict(c.run.code, c.run.reasons, c.stages), c.expected)
        << c.run.code << " / " << to_json(c.stages).dump();
  }
}

Json load(const std::string& name) {
  std::ifstream in(std::string(ORVO_TESTDATA) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  auto j = common::parse_json(text.str());
  EXPECT_TRUE(j) << name;
  return j.value_or(Json());
}

// A whole Completo run as the main window drives it: each stage starts from a snapshot of the
// error list and is judged when it ends. The RAM workers end early; the GPU stage scans clean and
// the disk verifies. The run verdict alone calls the early end a failure; the stages say the run
// is only incomplete.
TEST(CompletoStages, RunWithAnEarlyRamExitEndsInconclusiveNotFailed) {
  const Json report = load("completo/ram_early_exit_run.json");
  const RunEvidence saved = run_evidence_from_json(report);

  StageResults results = empty_stage_results();
  std::vector<std::string> errors;
  const auto run_stage = [&](std::size_t index, const Texts& texts_during_stage,
                             StageEvidence evidence) {
    results[index].second = {"running", "Em execução…"};
    evidence.stage_errors_snapshot = errors;
    errors.insert(errors.end(), texts_during_stage.begin(), texts_during_stage.end());
    evidence.errors = errors;
    results[index].second = evaluate_stage(results[index].first, evidence);
    EXPECT_EQ(statuses_from_results(results)[index].second, results[index].second.status);
  };

  run_stage(0, {}, {});
  EXPECT_EQ(overall_from_stages(results), "INCONCLUSIVE");  // three stages still pending
  run_stage(1,
            {"RAM 4: pouca memória livre para o alvo configurado",
             "Completo/RAM: workers encerraram cedo"},
            {.ram_stats = saved.ram_stress});
  const GpuVerdict gpu_stage = evaluate_gpu_verdict(gpu_verdict_input_from_json(report));
  run_stage(2, {}, {.gpu_verdict = gpu_stage});
  run_stage(3, {}, {.storage_result = saved.storage_benchmark});

  EXPECT_EQ(
      results,
      (StageResults{
          {"CPU", {"pass", "Etapa CPU concluída sem falha dura"}},
          {"RAM", {"incomplete", "RAM encerrou cedo — sem cobertura suficiente (não certifica)"}},
          {"GPU", {"pass", "GPU/VRAM sem falha dura nesta etapa"}},
          {"DISCO", {"pass", "Verify OK · SMART estável"}},
      }));
  EXPECT_EQ(overall_from_stages(results), "INCONCLUSIVE");
  EXPECT_EQ(to_json(results), report.at("stage_results"));

  RunEvidence evidence = saved;
  evidence.errors = {};
  evidence.stage_results = results;
  const VerdictResult run = compute_final_result(false, errors, evidence, gpu_stage);
  ASSERT_EQ(run, (VerdictResult{"FAIL", {"Completo/RAM: workers encerraram cedo"}}));
  EXPECT_EQ(reconcile_staged_verdict(run.code, run.reasons, results),
            (VerdictResult{"INCONCLUSIVE", {"Completo/RAM: workers encerraram cedo"}}));
}

}  // namespace
}  // namespace orvo::verdict
