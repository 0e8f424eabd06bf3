/*
 * Checks how a GPU run's records become a verdict code, its Portuguese reasons and its figures.
 * Most tests take the passing input of clean_run(), change what the case is about and pass it to
 * evaluate_gpu_verdict, so a different result comes from that change alone. The rules are tried in
 * a fixed order and the first that holds wins; many cases therefore set up two rules at once to
 * pin which comes first. Expected reasons are compared as whole lists, so their wording, order and
 * cut-offs are part of the contract. The last tests cover the saved JSON form and the folding of a
 * verdict into an older result text.
 */
#include "verdict/gpu_verdict.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orvo::verdict {
namespace {

using diskevents::SelfTestRunResult;
using diskevents::SmartDelta;
using diskevents::SmartDiag;

// Goes through the JSON reader, so a case names its alert kind as a saved record does, and an
// empty message can be given as such.
GpuAlert alert(const char* kind, const char* message) {
  return engines::gpu_alert_from_json(common::Json{{"kind", kind}, {"message", message}});
}
// Only the kind is filled, since neither the count of serious events nor the reason text reads
// anything else of an event.
GpuWindowsEvent gpu_event(const char* kind) {
  return diskevents::gpu_windows_event_from_json(common::Json{{"kind", kind}});
}

using Reasons = std::vector<std::string>;

// A GPU run that scanned 7424 MB of an 8000 MB pool clean, at 82.5 % of its target.
GpuVerdictInput clean_run() {
  // run_mats keeps its default here. Cases that need the scan off set it to false themselves; the
  // case with no cycle and the scan on relies on the default being on.
  GpuVerdictInput in;
  // This one cycle makes the scan clean: it is complete and has 0 errors. A clean scan switches
  // off the soft-text rule and the coverage rule, so cases that test those clear the cycles first.
  in.mats_cycles = {MatsCycle{.tested_mb = 7424.0, .total_errors = 0, .allocation = {}}};
  in.gpu_allocation.allocated_mb = 8000.0;
  // Above the 70 % minimum of "complete", and an exact half, so the reason text shows 82 and not
  // 83.
  in.gpu_allocation.coverage_of_target_pct = 82.5;
  in.gpu_profile.profile = "complete";
  return in;
}

// The reason of an unchanged clean_run(). Cases whose change must have no effect compare against
// it, so it has to follow the figures set there.
const char* const kCleanPass =
    "Sem erros detectados · 8000 MB alocados · 7424 MB varridos · cobertura meta 82%";
// Second reason of a pass when any graphics alert was raised; it never stands alone, as the line
// of figures comes first.
const char* const kPreflightPassed =
    "Pré-voo DX12/Vulkan avisou, mas OpenCL/Varredura VRAM validou a VRAM";
// Opens the reasons of the soft-text rule; at most two of the soft texts follow it.
const char* const kNotConcluded =
    "GPU não concluiu a Varredura VRAM — resultado incompleto (não é falha de VRAM)";

// One row of the decision table: the change made to a fresh clean_run() and the exact verdict and
// reasons it must give. The name only labels a failed check.
struct Case {
  const char* name;
  std::function<void(GpuVerdictInput&)> change;
  const char* verdict;
  Reasons reasons;
};

// The table is built once, on first use, and shared by reference. The rows don't depend on each
// other, because each change works on its own input.
const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"clean scan", [](GpuVerdictInput&) {}, "PASS", {kCleanPass}},
      {"scan errors with their alert",
       [](GpuVerdictInput& in) {
         // The added cycle brings the sum to 0 + 26 = 26 errors. One faulty cycle is enough to
         // make the scan unclean, even beside a complete cycle without errors.
         in.mats_cycles.push_back({.tested_mb = 7424.0, .total_errors = 26, .allocation = {}});
         in.gpu_alerts = {alert("mats_errors", "MATS detectou 26 erros de VRAM")};
       },
       "FAIL",
       {"Varredura VRAM reportou 26 erro(s)", "MATS detectou 26 erros de VRAM"}},
      {"first three serious alerts, kind for an empty message, soft kinds left out",
       [](GpuVerdictInput& in) {
         // thermal_pause and info are not serious kinds. Of the four serious alerts left,
         // compute_fail, pcie_fail and vram_hold fill the three places in the order given, and
         // compute_nan is cut from the reasons. The empty message of pcie_fail is replaced by its
         // kind.
         in.gpu_alerts = {alert("thermal_pause", "GPU 91°C ≥ 90°C — pausa térmica"),
                          alert("compute_fail", "FMA FP32 divergente da referência CPU"),
                          alert("pcie_fail", ""),
                          alert("info", "nota"),
                          alert("vram_hold", "VRAM instável sob carga: 3 erros"),
                          alert("compute_nan", "resultado matemático inválido (NaN/Inf)")};
       },
       "FAIL",
       {"FMA FP32 divergente da referência CPU", "pcie_fail", "VRAM instável sob carga: 3 erros"}},
      {"driver events: distinct kinds, upper case, sorted",
       [](GpuVerdictInput& in) {
         // Three of the four events are serious, but the kinds are gathered in a sorted set, so
         // the repeated tdr shows once.
         in.gpu_windows_events = {gpu_event("tdr"), gpu_event("other"), gpu_event("tdr"),
                                  gpu_event("xid")};
       },
       "FAIL",
       {"Eventos Windows: TDR/XID"}},
      {"reasons in order: scan, alerts, events, first three hard texts",
       [](GpuVerdictInput& in) {
         // Every source of a failure is present at once. All four error texts are hard, so the
         // disk text is left out only because it is the fourth. The GPU thermal limit counts,
         // unlike a CPU one.
         in.mats_cycles[0].total_errors = 2;
         in.gpu_alerts = {alert("inject", "falha injetada")};
         in.gpu_windows_events = {gpu_event("reset")};
         in.errors = {"TDR de GPU detectado no log do Windows", "GPU: falha OpenCL: x",
                      "limite térmico GPU: 96 °C", "DISCO: verify falhou (2 páginas divergentes)"};
       },
       "FAIL",
       {"Varredura VRAM reportou 2 erro(s)", "falha injetada", "Eventos Windows: RESET",
        "TDR de GPU detectado no log do Windows", "GPU: falha OpenCL: x",
        "limite térmico GPU: 96 °C"}},
      {"a CPU thermal limit never fails the GPU",
       [](GpuVerdictInput& in) {
         // Both spellings, with and without the accent, must be recognised, also behind a stage
         // prefix. An unrecognised one would fall through to hard and fail the GPU.
         in.errors = {"limite térmico CPU: 97 °C", "Completo/CPU: limite termico CPU: 97 °C"};
       },
       "PASS",
       {kCleanPass}},
      {"operator's stop with soft texts and no clean scan",
       [](GpuVerdictInput& in) {
         // The soft-text rule stands before the stop rule, so the stop doesn't show in the
         // verdict. The third soft text is dropped by the limit of two.
         in.operator_stop = true;
         in.mats_cycles.clear();
         in.errors = {"GPU: teste incompleto (não chegou ao OpenCL/MATS) — não prova falha de VRAM",
                      "Completo/GPU: workers encerraram cedo", "GPU: possível TDR após MATS"};
       },
       "INCONCLUSIVE",
       {kNotConcluded,
        "GPU: teste incompleto (não chegou ao OpenCL/MATS) — não prova falha de VRAM",
        "Completo/GPU: workers encerraram cedo"}},
      {"operator's stop with a hard text",
       [](GpuVerdictInput& in) {
         // Neither the stop nor the clean scan outweighs a hard text, because proof of a fault is
         // the first rule tried.
         in.interrupted = true;
         in.errors = {
             "processo GPU encerrado sob carga após MATS (TDR/Xid/reset Windows confirmado)"};
       },
       "FAIL",
       {"processo GPU encerrado sob carga após MATS (TDR/Xid/reset Windows confirmado)"}},
      {"soft text after a clean scan: the stop decides",
       [](GpuVerdictInput& in) {
         // The clean scan disables the soft-text rule, which leaves the stop as the next rule that
         // holds.
         in.interrupted = true;
         in.errors = {"GPU: worker encerrou após MATS limpo antes do tempo"};
       },
       "INTERRUPTED",
       {"Teste interrompido antes de completar a cobertura exigida"}},
      {"no pool",
       [](GpuVerdictInput& in) { in.gpu_allocation = {}; },
       "INCONCLUSIVE",
       {"Nenhuma VRAM alocada — não é possível afirmar integridade"}},
      {"a pool of less than half a megabyte counts as none",
       [](GpuVerdictInput& in) { in.gpu_allocation.allocated_mb = 0.4; },
       "INCONCLUSIVE",
       {"Nenhuma VRAM alocada — não é possível afirmar integridade"}},
      {"low coverage after a clean scan still passes",
       [](GpuVerdictInput& in) { in.gpu_allocation.coverage_of_target_pct = 40.0; },
       "PASS",
       {"Sem erros detectados · 8000 MB alocados · 7424 MB varridos · cobertura meta 40%"}},
      {"hunt without scan at exactly its minimum passes, tested shown as allocated",
       [](GpuVerdictInput& in) {
         // Both changes are needed to get past the rule on unfinished cycles, which applies when
         // the scan is on or any cycle was recorded. With no tested figure at all, the text shows
         // the 8000 MB allocated instead of 0.
         in.run_mats = false;
         in.mats_cycles.clear();
         in.gpu_profile.profile = "hunt";
         // The minimum itself is enough: 55.0 < 55 is false.
         in.gpu_allocation.coverage_of_target_pct = 55.0;
       },
       "PASS",
       {"Sem erros detectados · 8000 MB alocados · 8000 MB varridos · cobertura meta 55%"}},
      {"hunt without scan just below its minimum",
       [](GpuVerdictInput& in) {
         in.run_mats = false;
         in.mats_cycles.clear();
         in.gpu_profile.profile = "hunt";
         // The rule compares the unrounded 54.9 with 55, while the reason shows it rounded. That
         // is why the text reads 55% on both sides.
         in.gpu_allocation.coverage_of_target_pct = 54.9;
       },
       "INCONCLUSIVE",
       {"Cobertura da meta 55% abaixo do mínimo do perfil hunt (55%)"}},
      {"coverage shown half to even",
       [](GpuVerdictInput& in) {
         // The scan is still on, so the rule on unfinished cycles would hold too; the coverage
         // rule comes first and gives the reason.
         in.mats_cycles.clear();
         // Rounding half up would show 69 here; half to even gives 68.
         in.gpu_allocation.coverage_of_target_pct = 68.5;
       },
       "INCONCLUSIVE",
       {"Cobertura da meta 68% abaixo do mínimo do perfil complete (70%)"}},
      {"no scan cycle with the scan on",
       [](GpuVerdictInput& in) { in.mats_cycles.clear(); },
       "INCONCLUSIVE",
       {"Nenhum ciclo de Varredura VRAM concluído"}},
      {"scan off, no cycle, the pool's own tested figure",
       [](GpuVerdictInput& in) {
         in.run_mats = false;
         in.mats_cycles.clear();
         // A tested figure on the allocation takes the place of the sum over the cycles, and also
         // of the allocated size in the text.
         in.gpu_allocation.tested_mb = 6000.0;
       },
       "PASS",
       {"Sem erros detectados · 8000 MB alocados · 6000 MB varridos · cobertura meta 82%"}},
      {"patterns the engine skipped, without repeats, sorted",
       [](GpuVerdictInput& in) {
         // The skipped patterns of both cycles are merged into one sorted set: walk and march,
         // then march and fade, give fade, march, walk. Both cycles are complete and without
         // errors, yet a pattern that was left out still prevents a pass.
         in.mats_cycles[0].allocation.skipped_patterns = std::vector<std::string>{"walk", "march"};
         in.mats_cycles.push_back(MatsCycle{
             .tested_mb = 100,
             .total_errors = 0,
             .allocation = {.skipped_patterns = std::vector<std::string>{"march", "fade"}}});
       },
       "INCONCLUSIVE",
       {"Motor selecionado não executou todos os padrões: fade, march, walk"}},
      {"a graphics failure after a clean scan is a warning",
       [](GpuVerdictInput& in) { in.gpu_alerts = {alert("graphics_fail", "render 3D divergiu")}; },
       "PASS",
       {kCleanPass, kPreflightPassed}},
      {"a graphics failure without any scan cycle fails",
       [](GpuVerdictInput& in) {
         // Without a cycle the scan can't be clean, so the graphics failure joins the serious
         // alerts. The failure rule then wins over the one for missing cycles.
         in.mats_cycles.clear();
         in.gpu_alerts = {alert("graphics_fail", "render 3D divergiu")};
       },
       "FAIL",
       {"render 3D divergiu"}},
      {"a pre-flight warning",
       [](GpuVerdictInput& in) {
         // This kind is never serious, whatever the scan did; on a pass it only adds the second
         // reason.
         in.gpu_alerts = {alert("graphics_warn", "Pré-voo DX12 avisou (seguindo OpenCL/MATS): x")};
       },
       "PASS",
       {kCleanPass, kPreflightPassed}},
      {"blank error texts name nothing",
       [](GpuVerdictInput& in) {
         // Blank texts are dropped before they are classified. Otherwise they would match no
         // phrase and count as hard.
         in.errors = {"", "   "};
       },
       "PASS",
       {kCleanPass}},
  };
  return kCases;
}

TEST(GpuVerdict, DecisionTable) {
  for (const auto& c : cases()) {
    // Built anew for each row, so no change leaks into the next one.
    GpuVerdictInput in = clean_run();
    c.change(in);
    const GpuVerdict v = evaluate_gpu_verdict(in);
    EXPECT_EQ(v.verdict, c.verdict) << c.name;
    EXPECT_EQ(v.reasons, c.reasons) << c.name;
  }
}

// Pins the figures that are filled in whichever rule decides the code; here the scan errors,
// alerts and events all point to a failure.
TEST(GpuVerdict, FiguresOfTheRecord) {
  GpuVerdictInput in = clean_run();
  in.mats_cycles = {{.tested_mb = 3000.25, .total_errors = 4, .allocation = {}},
                    {.tested_mb = 3000.25, .total_errors = 1, .allocation = {}}};
  in.gpu_allocation.allocated_mb = 8190.5;  // half to even: 8190
  // mats_errors is serious by itself and thermal is not. The two graphics failures depend on the
  // scan, which has 4 + 1 = 5 errors here.
  in.gpu_alerts = {alert("mats_errors", "a"), alert("graphics_fail", "b"),
                   alert("graphics_fail", "c"), alert("thermal", "d")};
  // Unlike the reason text, the figure counts repeats: two tdr and one xid make 3.
  in.gpu_windows_events = {gpu_event("tdr"), gpu_event("tdr"), gpu_event("xid"),
                           gpu_event("other")};
  const GpuVerdict v = evaluate_gpu_verdict(in);
  EXPECT_EQ(v.verdict, "FAIL");
  EXPECT_EQ(v.label, "FALHOU");
  EXPECT_EQ(v.profile, "complete");
  EXPECT_EQ(v.allocated_mb, 8190);
  EXPECT_EQ(v.tested_mb, 6000);  // 6000.5, half to even
  EXPECT_EQ(v.mats_errors, 5);
  EXPECT_EQ(v.serious_alerts, 3);  // the scan did not run clean, so both graphics failures count
  EXPECT_EQ(v.serious_events, 3);
  // The record keeps the exact coverage; only the reason texts round it.
  EXPECT_DOUBLE_EQ(v.coverage_of_target_pct, 82.5);
  EXPECT_EQ(v.min_coverage_pct, 70);
}

// The label is derived from the final code, so one change for each of the four codes covers them
// all.
TEST(GpuVerdict, LabelsFollowTheVerdict) {
  const std::pair<std::function<void(GpuVerdictInput&)>, const char*> cases[] = {
      {[](GpuVerdictInput&) {}, "PASSOU"},
      {[](GpuVerdictInput& in) { in.errors = {"GPU: falha OpenCL: x"}; }, "FALHOU"},
      {[](GpuVerdictInput& in) { in.mats_cycles.clear(); }, "INCONCLUSIVO"},
      {[](GpuVerdictInput& in) { in.operator_stop = true; }, "INTERROMPIDO"},
  };
  for (const auto& [change, label] : cases) {
    GpuVerdictInput in = clean_run();
    change(in);
    EXPECT_EQ(evaluate_gpu_verdict(in).label, label);
  }
}

// The name is taken from the GPU options, then the allocation, then the top-level record, and
// folded afterwards. The minimum follows from the folded name.
TEST(GpuVerdict, ProfileSourcesAndFolding) {
  // The three places a name can come from, in the order they are tried, then the folded name and
  // the minimum expected.
  struct Row {
    std::optional<std::string> options, allocation, top_level;
    const char* profile;
    std::int64_t minimum;
  };
  // An empty name counts as not given, so the row with "" takes "burn" from the allocation, which
  // folds to "hunt" with 55. A name without a rule of its own, such as "vram", is kept and gets
  // 70. With no name at all the profile is "complete".
  const Row rows[] = {
      {"quick", "hunt", std::nullopt, "complete", 70},
      {"burn", std::nullopt, std::nullopt, "hunt", 55},
      {"HUNT", std::nullopt, std::nullopt, "hunt", 55},
      {"vram", std::nullopt, std::nullopt, "vram", 70},
      {"", "burn", "complete", "hunt", 55},
      {std::nullopt, std::nullopt, "burn", "hunt", 55},
      {std::nullopt, std::nullopt, std::nullopt, "complete", 70},
  };
  for (const auto& r : rows) {
    GpuVerdictInput in = clean_run();
    in.gpu_profile.profile = r.options;
    in.gpu_allocation.profile = r.allocation;
    in.profile = r.top_level;
    const GpuVerdict v = evaluate_gpu_verdict(in);
    EXPECT_EQ(v.profile, r.profile) << r.options.value_or("-");
    EXPECT_EQ(v.min_coverage_pct, r.minimum) << r.options.value_or("-");
  }
}

// In a Completo run the GPU stage sees every error text of the run. Texts of the CPU and RAM
// stages that only say they ended early or ran out of memory prove nothing about the GPU.
TEST(GpuVerdict, EarlyExitsAndOutOfMemoryOfOtherStagesDoNotFailACleanGpu) {
  const char* const others[] = {
      "Completo/RAM: workers encerraram cedo",
      "Completo/CPU: workers encerraram cedo",
      "processos encerraram inesperadamente",
      "RAM 1: pouca memória livre para o alvo configurado",
      "RAM 2: memoria insuficiente na alocação",
      "CPU 1: memória insuficiente no bloco GEMM",
      "CPU: memória insuficiente para GEMM/FFT (inconclusivo)",
  };
  for (const char* text : others) {
    GpuVerdictInput in = clean_run();
    // The scan is clean, so a soft or an ignored text both leave the pass unchanged. What would
    // break it is one of these texts being taken as hard.
    in.errors = {text};
    const GpuVerdict v = evaluate_gpu_verdict(in);
    EXPECT_EQ(v.verdict, "PASS") << text;
    EXPECT_EQ(v.reasons, Reasons{kCleanPass}) << text;
  }
  // Any other text of another domain still fails it.
  const char* const hard[] = {
      "RAM 1: FALHA Xadrez AAAA @ 16 B · 0.000 MB · addr 0x00000010 esperava 0xAAAAAAAA obteve "
      "0x55555555",
      "CPU 1: falha residual GEMM max|err|=1.234e-03",
      "WHEA NÃO corrigido durante o teste (Id 19)",
  };
  for (const char* text : hard) {
    GpuVerdictInput in = clean_run();
    // The early exit stands first on purpose: if it were hard, it would also stand first in the
    // reasons, which must hold the second text alone.
    in.errors = {"Completo/RAM: workers encerraram cedo", text};
    const GpuVerdict v = evaluate_gpu_verdict(in);
    EXPECT_EQ(v.verdict, "FAIL") << text;
    EXPECT_EQ(v.reasons, Reasons{text});
  }
  // A GPU early exit stays soft: without a clean scan it leaves the GPU unproven.
  GpuVerdictInput in = clean_run();
  // With the clean scan left in place, the soft text would have no effect and the run would pass.
  in.mats_cycles.clear();
  in.errors = {"Completo/GPU: workers encerraram cedo"};
  EXPECT_EQ(evaluate_gpu_verdict(in).verdict, "INCONCLUSIVE");
}

// Failing to get video memory leaves the card untested and is no proof of a fault. The soft
// phrases are checked before the out-of-memory ones, so these texts stay in the reasons instead of
// being ignored.
TEST(GpuVerdict, UnallocatablePoolIsInconclusive) {
  const char* const texts[] = {
      "GPU: falha de alocação VRAM: meta VRAM abaixo do mínimo alocável",
      "GPU: falha de alocação VRAM: falha ao alocar VRAM OpenCL: CL_MEM_OBJECT_ALLOCATION_FAILURE",
      "GPU: falha de alocação VRAM: nenhum buffer VRAM alocado",
      "GPU: falha de alocação VRAM wgpu: Out of memory",
  };
  for (const char* text : texts) {
    // An empty input has no pool either, but the soft-text rule is tried first. The reasons
    // therefore carry the allocation error and not the general line about no VRAM being allocated.
    GpuVerdictInput in;
    in.errors = {text};
    const GpuVerdict v = evaluate_gpu_verdict(in);
    EXPECT_EQ(v.verdict, "INCONCLUSIVE") << text;
    EXPECT_EQ(v.reasons, (Reasons{kNotConcluded, text}));
  }
}

TEST(GpuVerdict, JsonKeysInOrderAndReadBack) {
  GpuVerdictInput in = clean_run();
  in.gpu_alerts = {alert("graphics_warn", "x")};
  const GpuVerdict v = evaluate_gpu_verdict(in);
  // Comparing the dumped text pins the order of the keys and the number format as well as the
  // values. The coverage stays 82.5 here although the reason says 82%.
  EXPECT_EQ(common::dump(to_json(v)),
            "{\"verdict\": \"PASS\", \"label\": \"PASSOU\", \"reasons\": [\"Sem erros detectados · "
            "8000 MB alocados · 7424 MB varridos · cobertura meta 82%\", \"Pré-voo DX12/Vulkan "
            "avisou, mas OpenCL/Varredura VRAM validou a VRAM\"], \"profile\": \"complete\", "
            "\"coverage_of_target_pct\": 82.5, \"min_coverage_pct\": 70, \"allocated_mb\": 8000, "
            "\"tested_mb\": 7424, \"mats_errors\": 0, \"serious_alerts\": 0, \"serious_events\": "
            "0}");
  // Equality covers every field, so a field written but not read back fails here as soon as its
  // value differs from the default.
  EXPECT_EQ(gpu_verdict_from_json(to_json(v)), v);
  EXPECT_EQ(gpu_verdict_from_json(Json("FAIL")), std::nullopt);
  // The reader repairs instead of refusing: the code keeps its lower case, 3 becomes "3", null
  // becomes an empty text, and a count that is not a number falls back to 0.
  const auto partial = gpu_verdict_from_json(
      *common::parse_json(R"({"verdict": "fail", "reasons": ["a", 3, null], "mats_errors": "x"})"));
  // Must stop the test here, since the checks below dereference the result.
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->verdict, "fail");
  EXPECT_EQ(partial->reasons, (Reasons{"a", "3", ""}));
  EXPECT_EQ(partial->mats_errors, 0);
}

TEST(GpuVerdict, MergeResultString) {
  // Sets the code only, because the merge reads no other field of the verdict.
  const auto gpu = [](const char* code) {
    GpuVerdict v;
    v.verdict = code;
    return std::optional<GpuVerdict>(v);
  };
  struct Row {
    const char* base;
    std::optional<GpuVerdict> gpu;
    const char* merged;
  };
  // Codes are compared without regard to case. A failed base wins over any GPU verdict, and then a
  // GPU code other than PASS replaces the base. A GPU pass confirms a passing base and turns a
  // stopped one into INCONCLUSIVE. In the remaining rows the base comes back exactly as written,
  // as with "passou" or "weird".
  const Row rows[] = {
      {"FAIL", gpu("PASS"), "FAIL"},
      {"fail", std::nullopt, "FAIL"},
      {"passou", std::nullopt, "passou"},
      {"PASS", gpu("FAIL"), "FAIL"},
      {"PASS", gpu("inconclusive"), "INCONCLUSIVE"},
      {"OK", gpu("INTERRUPTED"), "INTERRUPTED"},
      {"ok", gpu("PASS"), "PASS"},
      {"Passou", gpu("PASS"), "PASS"},
      {"ABORTED", gpu("PASS"), "INCONCLUSIVE"},
      {"cancelled", gpu("PASS"), "INCONCLUSIVE"},
      {"INTERRUPTED", gpu("PASS"), "INCONCLUSIVE"},
      {"INCONCLUSIVE", gpu("PASS"), "INCONCLUSIVE"},
      {"PASS", gpu("SOMETHING"), "PASS"},
      {"weird", gpu("PASS"), "weird"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(merge_result_string(r.base, r.gpu), r.merged)
        << r.base << " + " << (r.gpu ? r.gpu->verdict : "none");
  }
}

}  // namespace
}  // namespace orvo::verdict
