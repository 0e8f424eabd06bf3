#include "verdict/run_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::verdict {
namespace {

Json parse(const char* text) {
  auto j = common::parse_json(text);
  EXPECT_TRUE(j) << text;
  return j.value_or(Json());
}

RunEvidence full_evidence() {
  RunEvidence e;
  e.errors = {"GPU: falha OpenCL: x", "Completo/RAM: workers encerraram cedo"};
  e.ram_stress = {
      .coverage_percent = 250.0, .errors = 2, .passes = 1, .last_pattern = "Xadrez AAAA"};
  e.mats_cycles = {{.tested_mb = 7424.0,
                    .total_errors = 3,
                    .allocation = {.allocated_mb = 7424.0,
                                   .coverage_of_target_pct = {},
                                   .profile = {},
                                   .tested_mb = 7424.0,
                                   .skipped_patterns = {"march"}}}};
  e.mats_summary = "3 erros em 1 ciclo(s)";
  e.gpu_allocation = {.allocated_mb = 7424.0,
                      .coverage_of_target_pct = 85.0,
                      .profile = "hunt",
                      .tested_mb = {},
                      .skipped_patterns = {}};
  e.gpu_alerts = {{"mats_errors", "MATS detectou 3 erros de VRAM"}};
  e.gpu_windows_events = {{"tdr"}};
  e.whea_events = {{19, "uncorrectable"}, {std::nullopt, "corrected"}};
  e.gpu_tdr_timeline = {{"10:02:11", "TDR de GPU detectado no log do Windows", 1, 3, 42.5}};
  e.storage = {
      {.model = "NVMe A", .name = {}, .smart_passed = false, .available_spare_percent = 9.0}};
  e.storage_benchmark =
      BenchmarkResult{.sequential_write_mb_s = 1820.5,
                      .profile = "quick",
                      .verify_errors = 0,
                      .verify_ok = true,
                      .smart_delta = SmartDelta{.hard_count = 0, .count = 0, .warning_count = 1},
                      .firmware_self_test = SelfTestRunResult{.this_run = true,
                                                              .failed = false,
                                                              .stopped = {},
                                                              .timeout = true,
                                                              .message = "tempo esgotado"},
                      .smart_diag = SmartDiag{2}};
  e.stage_results = {{"CPU", {"pass", "Etapa CPU concluída sem falha dura"}},
                     {"DISCO", {"running", "Em execução…"}}};
  return e;
}

TEST(RunRecords, EvidenceReadsBackWhatItWrites) {
  const RunEvidence e = full_evidence();
  EXPECT_EQ(run_evidence_from_json(to_json(e)), e);
  EXPECT_EQ(run_evidence_from_json(to_json(RunEvidence{})), RunEvidence{});
}

TEST(RunRecords, EvidenceKeysInReportOrder) {
  const Json j = to_json(RunEvidence{});
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"errors", "ram_stress", "mats_cycles", "mats_summary",
                                            "gpu_allocation", "gpu_alerts", "gpu_windows_events",
                                            "whea_events", "gpu_tdr_timeline", "storage",
                                            "storage_benchmark", "stage_results"}));
  EXPECT_EQ(common::dump(to_json(full_evidence().storage_benchmark.value())),
            "{\"sequential_write_mb_s\": 1820.5, \"profile\": \"quick\", \"verify_errors\": 0, "
            "\"verify_ok\": true, \"smart_delta\": {\"hard_count\": 0, \"count\": 0, "
            "\"warning_count\": 1}, \"firmware_self_test\": {\"this_run\": true, \"failed\": "
            "false, \"timeout\": true, \"message\": \"tempo esgotado\"}, \"smart_diag\": "
            "{\"selftest_fail_count\": 2}}");
  EXPECT_EQ(common::dump(to_json(RamStats{})),
            "{\"coverage_percent\": 0.0, \"errors\": 0, \"passes\": 0, \"last_pattern\": null}");
}

TEST(RunRecords, GpuInputReadsBackWhatItWrites) {
  GpuVerdictInput in;
  in.interrupted = true;
  in.errors = {"a"};
  in.mats_cycles = {{.tested_mb = 100.0, .total_errors = 0, .allocation = {}}};
  in.gpu_alerts = {{"graphics_warn", "Pré-voo DX12 avisou"}};
  in.gpu_windows_events = {{"xid"}};
  in.gpu_allocation.allocated_mb = 512.0;
  in.gpu_profile.profile = "vram";
  in.run_mats = false;
  EXPECT_EQ(gpu_verdict_input_from_json(to_json(in)), in);
  in.profile = "burn";
  EXPECT_EQ(gpu_verdict_input_from_json(to_json(in)), in);
}

// What a saved report or a hand-edited file may hold: wrong kinds, stray items, older keys.
TEST(RunRecords, ToleratesWhatASavedReportHolds) {
  const RunEvidence e = run_evidence_from_json(parse(R"({
    "errors": ["a", 42, null, true, {"x": 1}],
    "ram_stress": {"coverage_percent": "12", "errors": 2.7, "passes": null},
    "mats_cycles": "none",
    "mats": {"cycles": [{"total_errors": 4.0}, 7, {"total_errors": "x", "allocation": [1]}]},
    "mats_summary": 3,
    "gpu_allocation": [],
    "gpu_alerts": [{"kind": 5, "message": "m"}, "GPU: solto", null],
    "gpu_windows_events": {"kind": "tdr"},
    "whea_events": [{"id": "19", "kind": "uncorrectable"}, {"id": 20.0, "kind": "fatal"}],
    "gpu_tdr_timeline": [{}, "x", {"resume": "1"}],
    "storage": {"name": "Disco B", "available_spare": 8, "smart_passed": "false"},
    "storage_benchmark": "none",
    "stage_results": {"DISCO": "pass", "GPU": {"status": "fail"}},
    "unknown": true
  })"));
  EXPECT_EQ(e.errors, (std::vector<std::string>{"a", "42", "", "true", "{\"x\": 1}"}));
  EXPECT_EQ(
      e.ram_stress,
      (RamStats{.coverage_percent = 0.0, .errors = 2, .passes = 0, .last_pattern = std::nullopt}));
  ASSERT_EQ(e.mats_cycles.size(), 2u);
  EXPECT_EQ(e.mats_cycles[0].total_errors, 4);
  EXPECT_EQ(e.mats_cycles[1], MatsCycle{});
  EXPECT_EQ(e.mats_summary, "");
  EXPECT_EQ(e.gpu_allocation, VramAllocation{});
  EXPECT_EQ(e.gpu_alerts, (std::vector<GpuAlert>{{"", "m"}}));
  EXPECT_TRUE(e.gpu_windows_events.empty());
  EXPECT_EQ(e.whea_events,
            (std::vector<WheaEvent>{{std::nullopt, "uncorrectable"}, {20, "fatal"}}));
  EXPECT_EQ(e.gpu_tdr_timeline.size(), 2u);
  ASSERT_EQ(e.storage.size(), 1u);
  EXPECT_EQ(
      e.storage[0],
      (StorageDevice{
          .model = {}, .name = "Disco B", .smart_passed = {}, .available_spare_percent = 8.0}));
  EXPECT_FALSE(e.storage_benchmark);
  EXPECT_EQ(e.stage_results, (StageResults{{"GPU", {"fail", ""}}}));
}

TEST(RunRecords, GpuInputFallsBackToTheReportsScanRecord) {
  const char* report = R"({
    "mats": {"cycles": [{"total_errors": 0, "tested_mb": 100}],
             "allocation": {"allocated_mb": 2048, "profile": "hunt"}},
    "mats_cycles": [],
    "gpu_allocation": {},
    "run_mats": "yes",
    "profile": "burn"
  })";
  const GpuVerdictInput in = gpu_verdict_input_from_json(parse(report));
  ASSERT_EQ(in.mats_cycles.size(), 1u);
  EXPECT_EQ(in.mats_cycles[0].tested_mb, 100.0);
  EXPECT_EQ(in.gpu_allocation.allocated_mb, 2048.0);
  EXPECT_EQ(in.gpu_allocation.profile, "hunt");
  EXPECT_TRUE(in.run_mats);
  EXPECT_EQ(in.profile, "burn");

  // The run's own records win over the report's scan record.
  const GpuVerdictInput own = gpu_verdict_input_from_json(parse(R"({
    "mats": {"cycles": [{"total_errors": 9}], "allocation": {"allocated_mb": 1}},
    "mats_cycles": [{"total_errors": 0}, {"total_errors": 0}],
    "gpu_allocation": {"allocated_mb": 4096}
  })"));
  EXPECT_EQ(own.mats_cycles.size(), 2u);
  EXPECT_EQ(own.gpu_allocation.allocated_mb, 4096.0);
}

TEST(RunRecords, TextsOfScalarsAndCounts) {
  EXPECT_EQ(detail::text_of(Json(1.5)), "1.5");
  EXPECT_EQ(detail::text_of(Json(false)), "false");
  EXPECT_EQ(detail::text_of(Json(nullptr)), "");
  const Json j = parse(R"({"a": 3, "b": 3.9, "c": -2.5, "d": "3", "e": true, "f": 1e300})");
  EXPECT_EQ(detail::count_of(j, "a"), 3);
  EXPECT_EQ(detail::count_of(j, "b"), 3);
  EXPECT_EQ(detail::count_of(j, "c"), -2);
  EXPECT_EQ(detail::count_of(j, "d"), std::nullopt);
  EXPECT_EQ(detail::count_of(j, "e"), std::nullopt);
  EXPECT_GT(*detail::count_of(j, "f"), 0);
  EXPECT_EQ(detail::count_of(j, "missing"), std::nullopt);
}

}  // namespace
}  // namespace orvo::verdict
