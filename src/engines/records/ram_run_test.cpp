#include "engines/records/ram_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::engines {
namespace {

using common::Json;

Json parse(const std::string& text) { return *common::parse_json(text); }

constexpr const char* kFaultText =
    R"J({"pattern": "checker", "offset_bytes": 16, "offset_mb": 0.0, )J"
    R"J("address": "0x00000010", "offset_readable": "16 B · 0.000 MB · addr 0x00000010", )J"
    R"J("expected": "0xAAAAAAAA", "got": "0x55555555", "expected_dec": 2863311530, )J"
    R"J("got_dec": 1431655765, "xor": "0xFFFFFFFF", "detail": "célula par divergente"})J";

RamFaultRecord checker_fault() { return ram_fault_from_json(parse(kFaultText)); }

TEST(RamFaultRecord, ReadsBackIntoTheSameText) {
  const auto f = checker_fault();
  EXPECT_EQ(f.offset_bytes, 16);
  EXPECT_EQ(f.xor_bits, "0xFFFFFFFF");
  EXPECT_EQ(f.expected_dec, 2863311530);
  EXPECT_EQ(common::dump(to_json(f)), kFaultText);
  EXPECT_EQ(ram_fault_from_json(to_json(f)), f);
  // Missing numbers stay missing; texts of another type read as empty.
  const auto odd =
      ram_fault_from_json(parse(R"({"pattern": "mod20", "got": 5, "offset_mb": "1"})"));
  EXPECT_EQ(odd.pattern, "mod20");
  EXPECT_EQ(odd.got, "");
  EXPECT_FALSE(odd.offset_mb);
  EXPECT_FALSE(odd.offset_bytes);
}

TEST(RamProgress, EveryPhaseReadsBackAsWritten) {
  RamProgress allocated{.phase = "allocated",
                        .pattern = "alloc",
                        .pattern_label = "Alocação",
                        .allocated_mb = 64.0,
                        .pinned = false,
                        .detail = "páginas comitadas + pin"};
  RamProgress imc{.phase = "imc_stress",
                  .pattern = "imc_stress",
                  .pattern_label = "IMC / bandwidth",
                  .detail = "ops=4 · não é FAIL de DIMM",
                  .elapsed_s = 1.25};
  RamProgress running{.phase = "running",
                      .pattern = "solid0",
                      .pattern_label = "Sólido 0x00",
                      .coverage_percent = 0.0,
                      .pass = 1,
                      .passes = 0,
                      .errors = 0,
                      .allocated_mb = 64.0};
  RamProgress fault{.phase = "fault",
                    .pattern = "checker",
                    .pattern_label = "Xadrez AAAA",
                    .coverage_percent = 100.0,
                    .pass = 1,
                    .passes = 0,
                    .errors = 1,
                    .elapsed_s = 0.5,
                    .fault = checker_fault()};
  RamProgress cycle{
      .phase = "cycle_ok", .coverage_percent = 500.0, .pass = 1, .passes = 1, .errors = 0};
  for (const auto& p : {allocated, imc, running, fault, cycle}) {
    EXPECT_EQ(ram_progress_from_json(to_json(p)), p) << p.phase;
  }
  const std::string sent =
      R"J({"phase": "fault_continue", "pattern": "mod20", "pattern_label": "Módulo-20", )J"
      R"J("coverage_percent": 1000.0, "pass": 1, "passes": 0, "errors": 1, "elapsed_s": 0.12, )J"
      R"J("allocated_mb": 64.0})J";
  EXPECT_EQ(common::dump(to_json(ram_progress_from_json(parse(sent)))), sent);
  // The fault sits between the counters and the time.
  const std::string with_fault = common::dump(to_json(fault));
  EXPECT_LT(with_fault.find(R"("errors": 1, "fault": {"pattern": "checker")"),
            with_fault.find(R"("elapsed_s": 0.5)"));
}

TEST(RamProgress, FiguresAreWrittenRounded) {
  RamProgress p{
      .phase = "pass_ok", .coverage_percent = 33.35, .allocated_mb = 64.04, .elapsed_s = 0.125};
  EXPECT_EQ(common::dump(to_json(p)),
            R"({"phase": "pass_ok", "coverage_percent": 33.4, "elapsed_s": 0.12, )"
            R"("allocated_mb": 64.0})");
}

TEST(RamRunSummary, EarlyAndFullSummariesReadBackIntoTheSameText) {
  const std::string early =
      R"({"ok": false, "error": "memória insuficiente na alocação", "coverage_percent": 0.0, )"
      R"("passes": 0})";
  const std::string full =
      std::string(R"J({"ok": false, "error": "falha de verificação", "coverage_percent": 100.0, )J"
                  R"J("passes": 0, "faults": [)J") +
      kFaultText +
      R"J(], "last_pattern": "solid1", "imc_stress": {"ok": true, "skipped": false, )J"
      R"J("ops": 412, "elapsed_s": 8.01, "note": "fase IMC/bandwidth concluída"}, )J"
      R"J("pinned": true})J";
  const std::string stopped =
      R"J({"ok": true, "error": null, "coverage_percent": 200.0, "passes": 0, "faults": [], )J"
      R"J("stopped": true, "imc_stress": {"ok": true, "skipped": true, "reason": )J"
      R"J("memória insuficiente para fase IMC (não é falha de DIMM)", "elapsed_s": 0.0}, )J"
      R"J("pinned": false})J";
  for (const auto& text : {early, full, stopped}) {
    const auto s = ram_run_summary_from_json(parse(text));
    EXPECT_EQ(common::dump(to_json(s)), text);
    EXPECT_EQ(ram_run_summary_from_json(to_json(s)), s);
  }
  const auto s = ram_run_summary_from_json(parse(full));
  ASSERT_TRUE(s.faults);
  EXPECT_EQ(s.faults->at(0), checker_fault());
  ASSERT_TRUE(s.imc_stress);
  EXPECT_EQ(s.imc_stress->ops, 412);
  EXPECT_FALSE(ram_run_summary_from_json(parse(early)).faults);
}

TEST(RamRunSummary, StrayFaultsAndWrongTypesAreIgnored) {
  const auto s = ram_run_summary_from_json(
      parse(R"({"ok": "true", "error": 3, "passes": 2.5, "faults": ["FALHA x", {"pattern": "a"}], )"
            R"("imc_stress": "n/d", "stopped": true})"));
  EXPECT_FALSE(s.ok);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(s.passes, 0);
  ASSERT_TRUE(s.faults);
  ASSERT_EQ(s.faults->size(), 1u);
  EXPECT_EQ(s.faults->at(0).pattern, "a");
  EXPECT_FALSE(s.imc_stress);
  EXPECT_EQ(s.stopped, true);
  EXPECT_EQ(ram_run_summary_from_json(Json()), RamRunSummary{});
}

}  // namespace
}  // namespace orvo::engines
