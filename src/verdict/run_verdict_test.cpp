#include "verdict/run_verdict.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace orvo::verdict {
namespace {

using diskevents::SelfTestRunResult;
using diskevents::SmartDelta;
using diskevents::SmartDiag;

GpuAlert alert(const char* kind, const char* message) {
  return engines::gpu_alert_from_json(common::Json{{"kind", kind}, {"message", message}});
}
GpuWindowsEvent gpu_event(const char* kind) {
  return diskevents::gpu_windows_event_from_json(common::Json{{"kind", kind}});
}
WheaEvent whea(std::optional<std::int64_t> id, const char* kind) {
  WheaEvent e = diskevents::whea_event_from_json(common::Json{{"kind", kind}});
  e.id = id;
  return e;
}

using Reasons = std::vector<std::string>;
using Change = std::function<void(RunEvidence&)>;

const char* const kRamFault =
    "RAM 1: FALHA Xadrez AAAA @ 16 B · 0.000 MB · addr 0x00000010 esperava 0xAAAAAAAA obteve "
    "0x55555555";
const char* const kGpuStageEarly =
    "Completo/GPU: etapa incompleta (worker saiu cedo; sem falha dura de VRAM/TDR)";
const char* const kRamOomReason =
    "RAM: memória livre insuficiente para manter o alvo — não prova módulo ruim (reduza a meta % "
    "ou feche programas).";

RunEvidence evidence(const Change& change) {
  RunEvidence e;
  change(e);
  return e;
}

GpuVerdict gpu(const char* code, Reasons reasons = {}) {
  GpuVerdict v;
  v.verdict = code;
  v.reasons = std::move(reasons);
  return v;
}

void tested_disk(RunEvidence& e) { e.storage_benchmark = BenchmarkResult{.profile = "quick"}; }

TEST(RunVerdict, UniqTrimsCollapsesAndKeepsTheFirst) {
  EXPECT_EQ(detail::uniq({"  a  b  ", "a b", "", "   ", "a\tb\n", "c", " c"}),
            (Reasons{"a b", "c"}));
  EXPECT_EQ(detail::uniq({"b", "a", "b"}), (Reasons{"b", "a"}));
}

TEST(RunVerdict, SoftGpuTestIsWiderThanTheClassifier) {
  const std::pair<const char*, bool> cases[] = {
      {"teste incompleto", true},
      {"CPU: teste incompleto", true},
      {"Cobertura da meta atingida", true},
      {"etapa incompleta", true},
      {"Nenhum ciclo de varredura", true},
      {"PRÉ-VOO avisou", true},
      {"GPU: falha de alocação VRAM: nenhum buffer VRAM alocado", true},
      {"Completo/RAM: workers encerraram cedo", false},
      {"processos encerraram inesperadamente", false},
      {"TDR de GPU detectado no log do Windows", false},
  };
  for (const auto& [text, soft] : cases) EXPECT_EQ(detail::is_incomplete_gpu(text), soft) << text;
}

TEST(RunVerdict, DiskInventoryRuleNeedsATestedDisk) {
  // A saved benchmark tells that the disk was tested by one of its own figures.
  const std::pair<const char*, bool> saved[] = {
      {R"({})", false},
      {R"({"storage_benchmark": {}})", false},
      {R"({"storage_benchmark": {"firmware_self_test": {"failed": true}}})", false},
      {R"({"storage_benchmark": {"profile": "quick"}})", true},
      {R"({"storage_benchmark": {"verify_errors": 0}})", true},
      {R"({"storage_benchmark": {"verify_ok": true}})", true},
      {R"({"storage_benchmark": {"smart_delta": {}}})", true},
      {R"({"storage_benchmark": {"sequential_write_mb_s": 0.0}})", true},
  };
  for (const auto& [report, applies] : saved) {
    const RunEvidence e = run_evidence_from_json(*common::parse_json(report));
    EXPECT_EQ(detail::disk_inventory_hard_applies(e), applies) << report;
  }
  const std::pair<Change, bool> cases[] = {
      {[](RunEvidence& e) { e.storage_benchmark = BenchmarkResult{}; }, true},
      {[](RunEvidence& e) {
         e.stage_results = {{"DISCO", {"pass", ""}}};
       },
       true},
      {[](RunEvidence& e) {
         e.stage_results = {{"DISCO", {"RUNNING", ""}}};
       },
       true},
      {[](RunEvidence& e) {
         e.stage_results = {{"DISCO", {"fail", "x"}}};
       },
       true},
      {[](RunEvidence& e) {
         e.stage_results = {{"DISCO", {"skip", "Não executado"}}};
       },
       false},
      {[](RunEvidence& e) {
         e.stage_results = {{"DISCO", {"Skipped", ""}}};
       },
       false},
      {[](RunEvidence& e) {
         e.stage_results = {{"DISCO", {"pending", ""}}};
       },
       false},
      {[](RunEvidence& e) {
         e.stage_results = {{"DISCO", {"", ""}}};
       },
       false},
      {[](RunEvidence& e) {
         e.stage_results = {{"CPU", {"pass", ""}}};
       },
       false},
  };
  int row = 0;
  for (const auto& [change, applies] : cases) {
    EXPECT_EQ(detail::disk_inventory_hard_applies(evidence(change)), applies) << "row " << row;
    ++row;
  }
}

struct CollectCase {
  const char* name;
  Change change;
  Reasons hard;
  Reasons inconclusive;
};

// Each piece of evidence on its own, with both lists: a hard failure must not also be counted as
// inconclusive, nor the reverse.
const std::vector<CollectCase>& collect_cases() {
  static const std::vector<CollectCase> kCases = {
      {"nothing", [](RunEvidence&) {}, {}, {}},
      {"error texts sorted by class",
       [](RunEvidence& e) {
         e.errors = {"  GPU:  falha OpenCL:\tx ",
                     kGpuStageEarly,
                     "CPU 1: memória insuficiente no bloco GEMM",
                     "Completo/RAM: workers encerraram cedo",
                     "",
                     "RAM 1: pouca memória livre para o alvo configurado",
                     "GPU: falha OpenCL: x"};
       },
       {"GPU: falha OpenCL: x", "Completo/RAM: workers encerraram cedo"},
       {kGpuStageEarly, kRamOomReason, "Completo/RAM: workers encerraram cedo"}},
      {"RAM pattern errors, whole part",
       [](RunEvidence& e) { e.ram_stress.errors = 3; },
       {"RAM: 3 erro(s) de padrão (escrito≠lido)"},
       {}},
      {"scan errors summed over cycles",
       [](RunEvidence& e) {
         e.mats_cycles = {{.tested_mb = {}, .total_errors = 2, .allocation = {}},
                          {.tested_mb = {}, .total_errors = 1, .allocation = {}}};
       },
       {"GPU/VRAM Varredura: 3 erro(s)"},
       {}},
      {"scan summary with errors",
       [](RunEvidence& e) { e.mats_summary = "  3 erros em 2 ciclo(s) "; },
       {"GPU/VRAM: 3 erros em 2 ciclo(s)"},
       {}},
      {"clean scan summary", [](RunEvidence& e) { e.mats_summary = "OK (2 ciclo(s))"; }, {}, {}},
      {"untested scan summary", [](RunEvidence& e) { e.mats_summary = "não testada"; }, {}, {}},
      {"untested scan summary in capitals",
       [](RunEvidence& e) { e.mats_summary = "NAO TESTADA"; },
       {},
       {}},
      {"serious alerts, kind for an empty message, soft kinds left out",
       [](RunEvidence& e) {
         e.gpu_alerts = {
             alert("mats_errors", "MATS detectou 4 erros de VRAM"), alert("compute_fail", ""),
             alert("thermal_pause", "Temperatura GPU 90°C ≥ limite 88°C — pausando carga"),
             alert("graphics_warn", "Pré-voo DX12 avisou (seguindo OpenCL/MATS): x"),
             alert("tdr_resume", "TDR de GPU detectado no log do Windows · retomada 1")};
       },
       {"MATS detectou 4 erros de VRAM", "compute_fail"},
       {}},
      {"graphics failure with nothing else known of the card",
       [](RunEvidence& e) { e.gpu_alerts = {alert("graphics_fail", "")}; },
       {"Falha gráfica GPU"},
       {}},
      {"graphics failure after a scan cycle",
       [](RunEvidence& e) {
         e.gpu_alerts = {alert("graphics_fail", "render 3D divergiu")};
         e.mats_cycles = {MatsCycle{}};
       },
       {},
       {}},
      {"graphics failure with VRAM allocated",
       [](RunEvidence& e) {
         e.gpu_alerts = {alert("graphics_fail", "render 3D divergiu")};
         e.gpu_allocation.allocated_mb = 2048.0;
       },
       {},
       {}},
      {"driver resets and the restarts they caused",
       [](RunEvidence& e) {
         e.gpu_windows_events = {gpu_event("tdr"), gpu_event("xid"), gpu_event("tdr"),
                                 gpu_event("other")};
         e.gpu_tdr_timeline = {TdrTimelineEntry{}, TdrTimelineEntry{}};
       },
       {"GPU Windows TDR (driver reset/travamento durante o teste)",
        "GPU Windows XID (driver reset/travamento durante o teste)",
        "GPU: 2 retomada(s) após TDR/reset"},
       {}},
      {"restarts without a driver event",
       [](RunEvidence& e) {
         e.gpu_windows_events = {gpu_event("other")};
         e.gpu_tdr_timeline = {TdrTimelineEntry{}};
       },
       {},
       {"GPU: 1 retomada(s) do worker sem evento TDR Windows (incompleto/aviso — não prova falha "
        "de VRAM)"}},
      {"uncorrected hardware errors, one per id",
       [](RunEvidence& e) {
         e.whea_events = {whea(19, "uncorrectable"),   whea(20, "Uncorrectable"),
                          whea(std::nullopt, "FATAL"), whea(17, "corrected"),
                          whea(18, "Corrected"),       whea(5, "other")};
       },
       {"CPU/plataforma WHEA não corrigido (Id 19)", "CPU/plataforma WHEA não corrigido (Id 20)",
        "CPU/plataforma WHEA não corrigido"},
       {"WHEA/ECC: erro corrigido durante o teste (aviso — não é FAIL sozinho)"}},
      {"failed verify, agreeing with the main window's text",
       [](RunEvidence& e) {
         e.errors = {"DISCO: verify falhou (3 páginas divergentes)"};
         e.storage_benchmark = BenchmarkResult{.verify_errors = 3, .verify_ok = false};
       },
       {"DISCO: verify falhou (3 páginas divergentes)"},
       {}},
      {"failed verify without a count",
       [](RunEvidence& e) { e.storage_benchmark = BenchmarkResult{.verify_ok = false}; },
       {"DISCO: verify falhou (? páginas divergentes)"},
       {}},
      {"SMART worse under load, by the count when the hard count is absent",
       [](RunEvidence& e) {
         e.storage_benchmark = BenchmarkResult{
             .smart_delta = SmartDelta{.hard_count = {}, .count = 2, .warning_count = 1}};
       },
       {"DISCO: contadores SMART pioraram sob carga"},
       {"DISCO: Error Log NVMe subiu sob carga (aviso — não é o mesmo que erros de mídia)"}},
      {"a hard count of 0 wins over the count",
       [](RunEvidence& e) {
         e.storage_benchmark =
             BenchmarkResult{.smart_delta = SmartDelta{.hard_count = 0, .count = 2}};
       },
       {},
       {}},
      {"self-test failed in this run, with the log history",
       [](RunEvidence& e) {
         e.storage_benchmark = BenchmarkResult{
             .firmware_self_test =
                 SelfTestRunResult{.this_run = true, .failed = true, .message = "leitura falhou"},
             .smart_diag = SmartDiag{.selftest_fail_count = 3}};
       },
       {"DISCO: self-test Short do firmware FALHOU — leitura falhou"},
       {}},
      {"self-test failed without a message",
       [](RunEvidence& e) {
         e.storage_benchmark =
             BenchmarkResult{.firmware_self_test = SelfTestRunResult{
                                 .this_run = true, .failed = true, .message = ""}};
       },
       {"DISCO: self-test Short do firmware FALHOU"},
       {}},
      {"self-test timed out, failures in the log",
       [](RunEvidence& e) {
         e.storage_benchmark =
             BenchmarkResult{.firmware_self_test =
                                 SelfTestRunResult{.outcome = SelfTestRunResult::Outcome::timed_out,
                                                   .this_run = true},
                             .smart_diag = SmartDiag{.selftest_fail_count = 1}};
       },
       {},
       {"DISCO: self-test Short incompleto (timeout/cancelado) — não prova falha sozinho",
        "DISCO: histórico de self-test com falha no log (aviso de inventário)"}},
      {"self-test stopped by the operator",
       [](RunEvidence& e) {
         e.storage_benchmark = BenchmarkResult{
             .firmware_self_test = SelfTestRunResult{.outcome = SelfTestRunResult::Outcome::stopped,
                                                     .this_run = true,
                                                     .failed = false}};
       },
       {},
       {"DISCO: self-test Short incompleto (timeout/cancelado) — não prova falha sozinho"}},
      {"drives of a tested disk",
       [](RunEvidence& e) {
         tested_disk(e);
         e.storage = {{.model = "NVMe A", .smart_passed = false, .available_spare_percent = 10.0},
                      {.device = "Disco B",
                       .model = "",
                       .smart_passed = true,
                       .available_spare_percent = 11.0},
                      {.model = {}, .smart_passed = {}, .available_spare_percent = 9.5},
                      {.model = "NVMe D", .smart_passed = {}, .available_spare_percent = 8.5},
                      {.model = "NVMe E", .smart_passed = {}, .available_spare_percent = {}}};
       },
       {"DISCO: SMART falhou — NVMe A", "DISCO: spare crítico 10% — NVMe A",
        "DISCO: spare crítico 10% — SSD", "DISCO: spare crítico 8% — NVMe D"},
       {}},
      {"drives and disk texts of a run that tested no disk",
       [](RunEvidence& e) {
         e.errors = {"DISCO: SMART falhou — NVMe A", "disco: saúde crítica", "Saude critica do SSD",
                     "DISCO: verify falhou (1 páginas divergentes)",
                     "DISCO: SMART piorou sob carga"};
         e.storage = {{.model = "NVMe A", .smart_passed = false, .available_spare_percent = 2.0}};
       },
       {"DISCO: verify falhou (1 páginas divergentes)", "DISCO: SMART piorou sob carga"},
       {}},
      {"disk texts of a run that tested a disk",
       [](RunEvidence& e) {
         tested_disk(e);
         e.errors = {"DISCO: SMART falhou — NVMe A", "Saude critica do SSD"};
       },
       {"DISCO: SMART falhou — NVMe A", "Saude critica do SSD"},
       {}},
  };
  return kCases;
}

TEST(RunVerdict, CollectorsTable) {
  for (const auto& c : collect_cases()) {
    const RunEvidence e = evidence(c.change);
    EXPECT_EQ(collect_hard_failures(e), c.hard) << c.name;
    EXPECT_EQ(collect_inconclusive_reasons(e), c.inconclusive) << c.name;
  }
}

struct FinalCase {
  const char* name;
  bool cancelled;
  Reasons errors;
  Change change;
  std::optional<GpuVerdict> gpu;
  const char* code;
  Reasons reasons;
};

TEST(RunVerdict, FinalResultTable) {
  const auto none = [](RunEvidence&) {};
  const FinalCase cases[] = {
      {"empty run", false, {}, none, std::nullopt, "PASS", {}},
      {"GPU interrupted without reasons", false, {}, none, gpu("INTERRUPTED"), "INTERRUPTED", {}},
      {"a volume the benchmark could not write was never measured",
       false,
       {"DISCO: volume não gravável: /mnt/dados (volume somente leitura)"},
       [](RunEvidence& e) { e.storage_benchmark.emplace(); },
       std::nullopt,
       "INCONCLUSIVE",
       {"DISCO: volume não gravável: /mnt/dados (volume somente leitura)"}},
      {"operator's stop with only soft texts",
       true,
       {kGpuStageEarly},
       none,
       std::nullopt,
       "INTERRUPTED",
       {"Teste interrompido pelo operador"}},
      {"operator's stop with a RAM fault",
       true,
       {kGpuStageEarly, kRamFault},
       none,
       std::nullopt,
       "FAIL",
       {kRamFault}},
      {"operator's stop beats a GPU failure without hard evidence",
       true,
       {},
       none,
       gpu("FAIL", {"Varredura VRAM reportou 2 erro(s)"}),
       "INTERRUPTED",
       {"Teste interrompido pelo operador"}},
      {"hard evidence beats the GPU verdict",
       false,
       {},
       [](RunEvidence& e) { e.ram_stress.errors = 1; },
       gpu("INCONCLUSIVE", {"x"}),
       "FAIL",
       {"RAM: 1 erro(s) de padrão (escrito≠lido)"}},
      {"GPU failure without reasons",
       false,
       {},
       none,
       gpu("fail"),
       "FAIL",
       {"Falha no diagnóstico GPU"}},
      {"GPU failure keeps its non-empty reasons",
       false,
       {},
       none,
       gpu("FAIL", {"", "Eventos Windows: TDR"}),
       "FAIL",
       {"Eventos Windows: TDR"}},
      {"GPU inconclusive without reasons",
       false,
       {},
       none,
       gpu("Inconclusive"),
       "INCONCLUSIVE",
       {"Diagnóstico GPU incompleto"}},
      {"GPU inconclusive beats the run's own reasons",
       false,
       {"RAM 1: pouca memória livre para o alvo configurado"},
       none,
       gpu("INCONCLUSIVE", {"Nenhum ciclo de Varredura VRAM concluído"}),
       "INCONCLUSIVE",
       {"Nenhum ciclo de Varredura VRAM concluído"}},
      {"GPU pass leaves the run's own reasons",
       false,
       {"RAM 1: pouca memória livre para o alvo configurado"},
       none,
       gpu("PASS", {"ok"}),
       "INCONCLUSIVE",
       {kRamOomReason}},
      {"an unknown GPU code does not decide", false, {}, none, gpu("OK"), "PASS", {}},
      {"the main window's texts join the evidence's",
       false,
       {"GPU: falha OpenCL: a", "GPU: falha OpenCL: b"},
       [](RunEvidence& e) { e.errors = {"GPU: falha OpenCL: a"}; },
       std::nullopt,
       "FAIL",
       {"GPU: falha OpenCL: a", "GPU: falha OpenCL: b"}},
      {"a CPU-only run with a disk text",
       false,
       {"DISCO: SMART falhou — NVMe A"},
       [](RunEvidence& e) {
         e.storage = {{.model = "NVMe A", .smart_passed = false, .available_spare_percent = {}}};
       },
       std::nullopt,
       "PASS",
       {}},
  };
  for (const auto& c : cases) {
    const VerdictResult r = compute_final_result(c.cancelled, c.errors, evidence(c.change), c.gpu);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.reasons, c.reasons) << c.name;
  }
}

// Running out of VRAM for the pool is running out of memory: the run cannot certify the GPU, and
// nothing was shown to be broken.
TEST(RunVerdict, UnallocatablePoolIsInconclusive) {
  const char* const texts[] = {
      "GPU: falha de alocação VRAM: meta VRAM abaixo do mínimo alocável",
      "GPU: falha de alocação VRAM: falha ao alocar VRAM OpenCL: CL_MEM_OBJECT_ALLOCATION_FAILURE",
      "GPU: falha de alocação VRAM: nenhum buffer VRAM alocado",
      "GPU: falha de alocação VRAM wgpu: Out of memory",
  };
  for (const char* text : texts) {
    RunEvidence e;
    e.errors = {text};
    EXPECT_EQ(collect_hard_failures(e), Reasons{}) << text;
    EXPECT_EQ(compute_final_result(false, {}, e, std::nullopt),
              (VerdictResult{"INCONCLUSIVE", {text}}));

    GpuVerdictInput in;
    in.errors = {text};
    const VerdictResult with_gpu = compute_final_result(false, {}, e, evaluate_gpu_verdict(in));
    EXPECT_EQ(with_gpu.code, "INCONCLUSIVE") << text;
    EXPECT_EQ(with_gpu.reasons.back(), text);

    EXPECT_EQ(enforce_pass_integrity("PASS", e), (VerdictResult{"INCONCLUSIVE", {text}}));
  }
}

TEST(RunVerdict, PassIntegrityTable) {
  const auto none = [](RunEvidence&) {};
  const auto hard = [](RunEvidence& e) { e.gpu_windows_events = {gpu_event("reset")}; };
  const auto soft = [](RunEvidence& e) {
    e.errors = {kGpuStageEarly, "RAM 1: pouca memória livre para o alvo configurado"};
  };
  const Reasons reset = {"GPU Windows RESET (driver reset/travamento durante o teste)"};
  struct Row {
    std::optional<std::string> result;
    Change change;
    VerdictResult expected;
  };
  const Row rows[] = {
      {"passou", none, {"PASSOU", {}}},
      {"PASS", hard, {"FAIL", reset}},
      {"ok", hard, {"FAIL", reset}},
      {"Passou", soft, {"INCONCLUSIVE", {kGpuStageEarly, kRamOomReason}}},
      // Workers that all died are hard evidence here; only the Completo reconciliation softens
      // a stage's early end.
      {"PASS",
       [](RunEvidence& e) { e.errors = {"processos encerraram inesperadamente"}; },
       {"FAIL", {"processos encerraram inesperadamente"}}},
      {"INTERRUPTED", hard, {"INTERRUPTED", reset}},
      {"inconclusive", hard, {"INCONCLUSIVE", reset}},
      {"cancelled", none, {"CANCELLED", {}}},
      {"", none, {"FAIL", {}}},
      {std::nullopt, hard, {"FAIL", reset}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(enforce_pass_integrity(r.result, evidence(r.change)), r.expected)
        << r.result.value_or("(absent)");
  }
}

Json load(const char* name) {
  std::ifstream in(std::string(ORVO_TESTDATA) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  auto j = common::parse_json(text.str());
  EXPECT_TRUE(j) << name;
  return j.value_or(Json());
}

// A Completo run whose RAM workers ended early (and ran short of memory) and whose GPU stage
// scanned clean: the report's own GPU figures pass, the early exit keeps the run from passing.
TEST(RunVerdict, SavedCompletoReport) {
  const Json report = load("completo_ram_early_exit.json");

  const GpuVerdict gpu_stage = evaluate_gpu_verdict(gpu_verdict_input_from_json(report));
  EXPECT_EQ(gpu_stage.verdict, "PASS");
  EXPECT_EQ(gpu_stage.reasons,
            (Reasons{"Sem erros detectados · 7424 MB alocados · 7424 MB varridos · cobertura meta "
                     "85%",
                     "Pré-voo DX12/Vulkan avisou, mas OpenCL/Varredura VRAM validou a VRAM"}));

  const Reasons early = {"Completo/RAM: workers encerraram cedo"};
  EXPECT_EQ(enforce_pass_integrity("INCONCLUSIVE", report), (VerdictResult{"INCONCLUSIVE", early}));
  EXPECT_EQ(enforce_pass_integrity("PASS", report), (VerdictResult{"FAIL", early}));
  EXPECT_EQ(collect_inconclusive_reasons(run_evidence_from_json(report)),
            (Reasons{"Completo/RAM: workers encerraram cedo", kRamOomReason}));
}

}  // namespace
}  // namespace orvo::verdict
