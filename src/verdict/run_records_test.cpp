/*
 * Pins the JSON forms of the run records from two sides: what the writers emit must read back
 * equal, and what a damaged or older report holds must be read without failing. Literal JSON goes
 * through the same readers the program uses, and small helpers build single alerts and events the
 * same way for use in inputs and expected values. Comparisons rest on the records' defaulted `==`,
 * so a member lost on the way shows up only where the test data gives it a value other than its
 * default.
 */
#include "verdict/run_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::verdict {
namespace {

GpuAlert alert(const char* kind, const char* message) {
  return engines::gpu_alert_from_json(common::Json{{"kind", kind}, {"message", message}});
}
GpuWindowsEvent gpu_event(const char* kind) {
  return diskevents::gpu_windows_event_from_json(common::Json{{"kind", kind}});
}
// The id is set after reading, so `std::nullopt` is an absent id by construction and does not
// depend on how the reader treats a missing or null key.
WheaEvent whea(std::optional<std::int64_t> id, const char* kind) {
  WheaEvent e = diskevents::whea_event_from_json(common::Json{{"kind", kind}});
  e.id = id;
  return e;
}

Json parse(const char* text) {
  // A parse failure is recorded with EXPECT because ASSERT needs a function returning void; the
  // caller then goes on with a null value.
  auto j = common::parse_json(text);
  EXPECT_TRUE(j) << text;
  return j.value_or(Json());
}

// A run's evidence as the producers' own JSON says it: every list holds one record.
RunEvidence full_evidence() {
  // The `json` delimiter is needed: texts such as `chrome.exe (11)"` contain the two characters
  // that would end a plain raw string.
  return run_evidence_from_json(parse(R"json({
    "errors": ["GPU: falha OpenCL: x", "Completo/RAM: workers encerraram cedo"],
    "ram_stress": {"coverage_percent": 250.0, "errors": 2, "passes": 1,
                   "last_pattern": "Xadrez AAAA"},
    "ram_consumers": {"free_gb": 3.5, "used_percent": 71.2, "total_gb": 15.6,
                      "top": [{"name": "chrome.exe", "mb": 812.4, "pids": [11, 12],
                               "safe": true, "count": 2}]},
    "ram_consumers_closed": {"closed": ["chrome.exe (11)"], "failed": [], "closed_n": 1,
                             "failed_n": 0},
    "mats_cycles": [{"cycle": 1, "tested_mb": 7424, "passed": false, "total_errors": 3,
                     "allocation": {"allocated_mb": 7424, "tested_mb": 7424,
                                    "skipped_patterns": ["march"]},
                     "report_txt": "/r/mats_report_1.txt"}],
    "mats_summary": "3 erros em 1 ciclo(s)",
    "gpu_allocation": {"allocated_mb": 7424, "coverage_of_target_pct": 85.0, "profile": "hunt"},
    "gpu_telemetry": [{"supported": true, "temp_c": 71, "when": "after"}],
    "gpu_engine_reports": [{"engine": "Vulkan", "passed": true}],
    "gpu_graphics": [{"backend": "Vulkan", "triangles": 12}],
    "gpu_alerts": [{"kind": "mats_errors", "message": "MATS detectou 3 erros de VRAM"}],
    "gpu_windows_events": [{"time": "", "provider": "nvlddmkm", "id": 153, "level": "Erro",
                            "message": "x", "kind": "tdr"}],
    "whea_events": [{"time": "", "provider": "WHEA-Logger", "id": 19, "level": "Erro",
                     "message": "", "kind": "uncorrectable"}],
    "gpu_tdr_timeline": [{"time": "10:02:11", "reason": "TDR de GPU detectado no log do Windows",
                          "resume": 1, "max": 3, "elapsed_s": 42.5}],
    "storage": [{"device": "/dev/nvme0n1", "model": "NVMe A", "smart_passed": false,
                 "available_spare_percent": 9.0}],
    "storage_benchmark": {"profile": "quick", "verify_errors": 0, "verify_ok": true,
                          "smart_delta": {"worsened": [], "warnings": [], "hard_count": 0,
                                          "count": 0, "warning_count": 1}},
    "bitlocker": [{"mount_point": "C:", "protected": true}],
    "storage_queue": {"ok": true},
    "stage_results": {"CPU": {"status": "pass", "detail": "Etapa CPU concluída sem falha dura"},
                      "DISCO": {"status": "running", "detail": "Em execução…"}},
    "completo_overall": "INCONCLUSIVE"
  })json"));
}

TEST(RunRecords, EvidenceReadsBackWhatItWrites) {
  const RunEvidence e = full_evidence();
  // These checks come before the round trip because a reader that dropped every record would still
  // pass it, an empty record being equal to an empty record.
  ASSERT_EQ(e.mats_cycles.size(), 1u);
  ASSERT_EQ(e.gpu_alerts.size(), 1u);
  EXPECT_EQ(e.gpu_alerts[0].kind, GpuAlertKind::mats_errors);
  ASSERT_EQ(e.storage.size(), 1u);
  ASSERT_TRUE(e.storage_benchmark);
  ASSERT_TRUE(e.ram_consumers);
  EXPECT_EQ(e.ram_consumers->top.size(), 1u);
  ASSERT_EQ(e.bitlocker.size(), 1u);
  EXPECT_TRUE(e.storage_queue);
  EXPECT_EQ(e.completo_overall, "INCONCLUSIVE");
  EXPECT_EQ(run_evidence_from_json(to_json(e)), e);
  // Absent optionals must come back absent, not as empty records. `work_done` is unset on both
  // sides; a record with it set would not compare equal, since it is not written.
  EXPECT_EQ(run_evidence_from_json(to_json(RunEvidence{})), RunEvidence{});
}

TEST(RunRecords, EvidenceKeysInReportOrder) {
  const Json j = to_json(RunEvidence{});
  std::vector<std::string> keys;
  // Depends on the JSON object keeping its insertion order; with sorted keys `bitlocker` would
  // come first and the comparison would fail.
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "errors", "ram_stress", "ram_consumers", "ram_consumers_closed",
                      "mats_cycles", "mats_summary", "gpu_allocation", "gpu_telemetry",
                      "gpu_engine_reports", "gpu_graphics", "gpu_alerts", "gpu_windows_events",
                      "whea_events", "gpu_tdr_timeline", "storage", "storage_benchmark",
                      "bitlocker", "storage_queue", "stage_results"}));
  // An unset pattern is written as null rather than left out, and a whole double keeps its
  // decimal.
  EXPECT_EQ(common::dump(to_json(RamStats{})),
            "{\"coverage_percent\": 0.0, \"errors\": 0, \"passes\": 0, \"last_pattern\": null}");
}

TEST(RunRecords, GpuInputReadsBackWhatItWrites) {
  GpuVerdictInput in;
  in.interrupted = true;
  in.errors = {"a"};
  // Zero errors differ from an absent count, so a reader that took 0 for missing would break the
  // round trip.
  in.mats_cycles = {MatsCycle{.tested_mb = 100, .total_errors = 0}};
  in.gpu_alerts = {alert("graphics_warn", "Pré-voo DX12 avisou")};
  in.gpu_windows_events = {gpu_event("xid")};
  in.gpu_allocation.allocated_mb = 512;
  in.gpu_profile.profile = "vram";
  // False is the telling value here: a lost key would read as true, the default.
  in.run_mats = false;
  EXPECT_EQ(gpu_verdict_input_from_json(to_json(in)), in);
  // The second round sets the top-level profile as well, so "vram" in `gpu_profile` and "burn"
  // beside it must both survive without one replacing the other.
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
    "storage": {"device": "Disco B", "available_spare": 8, "smart_passed": "false"},
    "storage_benchmark": {"firmware_self_test": {"failed": true}},
    "stage_results": {"DISCO": "pass", "GPU": {"status": "fail"}},
    "unknown": true
  })"));
  // No item is dropped from this list: five go in and five texts come out, with null as the empty
  // text.
  EXPECT_EQ(e.errors, (std::vector<std::string>{"a", "42", "", "true", "{\"x\": 1}"}));
  EXPECT_EQ(
      e.ram_stress,
      (RamStats{.coverage_percent = 0.0, .errors = 2, .passes = 0, .last_pattern = std::nullopt}));
  // `mats_cycles` is a text here, so the cycles come from `mats`; of its three items the stray 7
  // is dropped.
  ASSERT_EQ(e.mats_cycles.size(), 2u);
  EXPECT_EQ(e.mats_cycles[0].total_errors, 4);
  // A count of the wrong kind becomes absent, not zero, and its cycle is kept.
  EXPECT_EQ(e.mats_cycles[1].total_errors, std::nullopt);
  EXPECT_EQ(e.mats_summary, "");
  EXPECT_EQ(e.gpu_allocation, VramAllocation{});
  ASSERT_EQ(e.gpu_alerts.size(), 1u);
  EXPECT_EQ(e.gpu_alerts[0].kind, GpuAlertKind::gpu);  // a kind that is no text
  EXPECT_EQ(e.gpu_alerts[0].message, "m");
  // A single object in place of the list gives no events; only `storage` accepts that form.
  EXPECT_TRUE(e.gpu_windows_events.empty());
  // The text "19" is not taken as a number, yet its event stays with no id, while 20.0 reads as
  // 20.
  EXPECT_EQ(e.whea_events,
            (std::vector<WheaEvent>{whea(std::nullopt, "uncorrectable"), whea(20, "fatal")}));
  // Empty and partly wrong objects still count as entries; only the text "x" is skipped.
  EXPECT_EQ(e.gpu_tdr_timeline.size(), 2u);
  ASSERT_EQ(e.storage.size(), 1u);
  EXPECT_EQ(e.storage[0].device, "Disco B");
  // The older key `available_spare` feeds the same member.
  EXPECT_EQ(e.storage[0].available_spare_percent, 8.0);
  // The text "false" must not read as a failed SMART check, which would count as a hard failure of
  // a tested disk.
  EXPECT_EQ(e.storage[0].smart_passed, std::nullopt);
  // A self-test alone is no benchmark of the disk.
  EXPECT_FALSE(e.storage_benchmark);
  // The bare text for DISCO is skipped, and a stage without a detail gets an empty one.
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
  // An empty list and an empty object count as missing, so both fallbacks apply at once.
  const GpuVerdictInput in = gpu_verdict_input_from_json(parse(report));
  ASSERT_EQ(in.mats_cycles.size(), 1u);
  EXPECT_EQ(in.mats_cycles[0].tested_mb, 100);
  EXPECT_EQ(in.gpu_allocation.allocated_mb, 2048);
  EXPECT_EQ(in.gpu_allocation.profile, "hunt");
  // Only a real false turns the setting off; the text "yes" leaves it on.
  EXPECT_TRUE(in.run_mats);
  EXPECT_EQ(in.profile, "burn");

  // The run's own records win over the report's scan record.
  const GpuVerdictInput own = gpu_verdict_input_from_json(parse(R"({
    "mats": {"cycles": [{"total_errors": 9}], "allocation": {"allocated_mb": 1}},
    "mats_cycles": [{"total_errors": 0}, {"total_errors": 0}],
    "gpu_allocation": {"allocated_mb": 4096}
  })"));
  // Two cycles, not three: the sources are never merged, so the 9 errors under `mats` do not
  // enter.
  EXPECT_EQ(own.mats_cycles.size(), 2u);
  EXPECT_EQ(own.gpu_allocation.allocated_mb, 4096);
}

TEST(RunRecords, TextsOfScalarsAndCounts) {
  EXPECT_EQ(detail::text_or_json(Json(1.5)), "1.5");
  EXPECT_EQ(detail::text_or_json(Json(false)), "false");
  EXPECT_EQ(detail::text_or_json(Json(nullptr)), "");
  const Json j = parse(R"({"a": 3, "b": 3.9, "c": -2.5, "d": "3", "e": true, "f": 1e300})");
  EXPECT_EQ(detail::count_of(j, "a"), 3);
  EXPECT_EQ(detail::count_of(j, "b"), 3);
  // The fraction is cut toward zero, so -2.5 gives -2 and not -3.
  EXPECT_EQ(detail::count_of(j, "c"), -2);
  EXPECT_EQ(detail::count_of(j, "d"), std::nullopt);
  EXPECT_EQ(detail::count_of(j, "e"), std::nullopt);
  // 1e300 is far beyond 64 bits, where a plain cast would be undefined; the test asks only for a
  // positive count and leaves the exact value open.
  EXPECT_GT(*detail::count_of(j, "f"), 0);
  EXPECT_EQ(detail::count_of(j, "missing"), std::nullopt);
}

}  // namespace
}  // namespace orvo::verdict
