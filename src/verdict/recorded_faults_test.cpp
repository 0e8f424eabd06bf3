// Recorded outputs of real tools, run through their parsers and through the finish step (the run
// verdict, then the settled result of the assembled report): a part that failed never passes, a
// healthy part never fails.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "diskevents/bitlocker_status.h"
#include "diskevents/kernel_log.h"
#include "diskevents/storage.h"
#include "verdict/diagnostics.h"
#include "verdict/evidence_accumulator.h"
#include "verdict/html_report.h"
#include "verdict/run_records.h"
#include "verdict/run_verdict.h"
#include "verdict/settled_result.h"

namespace orvo::verdict {
namespace {

using common::Json;

std::string recorded(const std::string& name) {
  std::ifstream in(std::string(ORVO_TESTDATA) + "/recorded/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

StorageDevice drive(const std::string& name) {
  const auto report = common::parse_json(recorded("smartctl/" + name));
  EXPECT_TRUE(report) << name;
  return diskevents::detail::smartctl_device(report.value_or(Json()), "/dev/sdx", false);
}

template <typename Event>
std::vector<Event> events(const std::string& name) {
  std::vector<Event> out;
  for (const auto& line : common::split(recorded("kernel/" + name), '\n')) {
    if (auto e = diskevents::kernel_line_event<Event>(line)) out.push_back(*e);
  }
  return out;
}

// A Completo whose four stages passed: the disk was tested, so its drive's word counts.
RunEvidence completo_with(const StorageDevice& d) {
  RunEvidence ev;
  ev.storage = {d};
  for (const char* stage : {"CPU", "RAM", "GPU", "DISCO"}) {
    ev.stage_results.push_back({stage, StageResult{.status = "pass"}});
  }
  ev.completo_overall = "PASS";
  return ev;
}

RunEvidence cpu_run_with(std::vector<WheaEvent> whea) {
  RunEvidence ev;
  ev.whea_events = std::move(whea);
  return ev;
}

// The finish step: the run verdict, then the result every output shows, settled on the report.
struct Finished {
  std::string verdict;
  std::string settled;
};
Finished finish(const RunEvidence& ev) {
  const VerdictResult v = compute_final_result(false, ev.errors, ev, std::nullopt);
  Json report = to_json(ev);
  report["result"] = v.code;
  return {v.code, settle_result(report).code};
}

struct Case {
  const char* name;
  std::function<RunEvidence()> evidence;
  bool part_failed;
  const char* expected;  // the exact code both steps give
};

TEST(RecordedFaults, NoFailedPartPassesAndNoHealthyPartFails) {
  const std::vector<Case> cases = {
      {"USB dock drive stating FAILED",
       [] { return completo_with(drive("usb_jmicron_failing_ours.json")); }, true, "FAIL"},
      {"USB dock drive stating PASSED",
       [] { return completo_with(drive("usb_sat_sandisk_pssd.json")); }, false, "PASS"},
      {"SAS drive with grown defects and uncorrected errors",
       [] { return completo_with(drive("scsi_sas_grown_defects_ours.json")); }, true, "FAIL"},
      {"healthy SAS drive", [] { return completo_with(drive("scsi_seagate_sas.json")); }, false,
       "PASS"},
      {"healthy PM893 read by its own wear attribute",
       [] { return completo_with(drive("sat_samsung_pm893_ours.json")); }, false, "PASS"},
      {"machine check with processor context corrupt",
       [] { return cpu_run_with(events<WheaEvent>("mce_uncorrected_pcc.log")); }, true, "FAIL"},
      // Corrected machine checks prove no fault, but a run with them cannot certify health.
      {"stream of corrected machine checks",
       [] { return cpu_run_with(events<WheaEvent>("mce_corrected_bank6.log")); }, false,
       "INCONCLUSIVE"},
      {"corrected PCIe errors at boot",
       [] { return cpu_run_with(events<WheaEvent>("aer_corrected_old_format.log")); }, false,
       "INCONCLUSIVE"},
      {"GPU hang in the older kernel wording",
       [] {
         RunEvidence ev;
         ev.gpu_windows_events = events<GpuWindowsEvent>("i915_gpu_hang_old_format.log");
         return ev;
       },
       true, "FAIL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished f = finish(c.evidence());
    EXPECT_EQ(f.verdict, c.expected);
    EXPECT_EQ(f.settled, c.expected);
    EXPECT_NE(f.settled, c.part_failed ? "PASS" : "FAIL");
  }
}

TEST(RecordedFaults, DrivesReadAsTheyStateThemselves) {
  const StorageDevice failing = drive("usb_jmicron_failing_ours.json");
  EXPECT_EQ(failing.smart_passed, false);
  EXPECT_EQ(failing.reallocated_sectors, 1975);
  EXPECT_EQ(failing.pending_sectors, 8);
  // A pass read through the same bridge stays unclaimed.
  auto passing = common::parse_json(recorded("smartctl/usb_jmicron_failing_ours.json"));
  ASSERT_TRUE(passing);
  (*passing)["smart_status"]["passed"] = true;
  EXPECT_EQ(diskevents::detail::smartctl_device(*passing, "/dev/sdb", false).smart_passed,
            std::nullopt);

  const StorageDevice sas = drive("scsi_sas_grown_defects_ours.json");
  EXPECT_EQ(sas.reallocated_sectors, 260);
  EXPECT_EQ(sas.media_errors, 536);
  EXPECT_EQ(sas.power_cycles, 220);
  const StorageDevice healthy_sas = drive("scsi_seagate_sas.json");
  EXPECT_EQ(healthy_sas.smart_passed, true);
  EXPECT_EQ(healthy_sas.reallocated_sectors, 0);
  EXPECT_EQ(healthy_sas.media_errors, 0);

  // 202 is unnamed in the drive database the report came from; Samsung's 177 states the wear.
  const StorageDevice pm893 = drive("sat_samsung_pm893_ours.json");
  EXPECT_EQ(pm893.health_remaining_percent, 98.0);
  EXPECT_EQ(pm893.wear_percent, 2.0);
}

TEST(RecordedFaults, MachineChecksTakeTheKindTheirStatusStates) {
  const auto fatal = events<WheaEvent>("mce_uncorrected_pcc.log");
  ASSERT_FALSE(fatal.empty());
  EXPECT_TRUE(std::any_of(fatal.begin(), fatal.end(), [](const WheaEvent& e) {
    return e.kind == diskevents::WheaEventKind::fatal;
  }));
  const auto corrected = events<WheaEvent>("mce_corrected_bank6.log");
  ASSERT_EQ(corrected.size(), 4u);  // one per status line
  for (const auto& e : corrected) EXPECT_EQ(e.kind, diskevents::WheaEventKind::corrected);
}

TEST(RecordedFaults, OnePcieErrorIsOneEventInItsOwnWords) {
  // Each error is its "PCIe Bus Error" line; the root port's "error received" notice is the same
  // error announced.
  for (const auto& [file, errors] : {std::pair("aer_corrected_old_format.log", 4u),
                                     std::pair("aer_corrected_aer_prefix.log", 3u)}) {
    SCOPED_TRACE(file);
    const auto found = events<WheaEvent>(file);
    EXPECT_EQ(found.size(), errors);
    for (const auto& e : found) EXPECT_EQ(e.provider, "PCIe AER");
  }
  RunEvidence ev;
  WheaEvent aer = events<WheaEvent>("aer_corrected_old_format.log").front();
  aer.kind = diskevents::WheaEventKind::uncorrectable;
  ev.whea_events = {aer};
  Json report = to_json(ev);
  report["result"] = "FAIL";
  bool worded = false;
  for (const auto& f : build_findings(report)) {
    if (f.title != "WHEA: erro não corrigido durante o teste") continue;
    worded = true;
    EXPECT_EQ(f.message, "1 evento(s) — PCIe AER uncorrectable. Não aprovar sem investigar.");
  }
  EXPECT_TRUE(worded);
}

TEST(RecordedFaults, BitLockerInEveryLanguageWithItsProtectors) {
  struct Bde {
    const char* file;
    bool is_protected;
    std::vector<std::string> protectors;
  };
  for (const auto& c : std::vector<Bde>{
           {"en_used_space_only.txt", true, {"Numerical Password", "Password"}},
           {"de_fully_decrypted.txt", false, {}},
           {"ptbr_protected_ours.txt", true, {"TPM", "Senha Numérica"}},
       }) {
    SCOPED_TRACE(c.file);
    const auto v =
        diskevents::detail::parse_manage_bde(recorded(std::string("bitlocker/") + c.file), "C:");
    ASSERT_TRUE(v.volume);
    EXPECT_EQ(v.volume->protected_, c.is_protected);
    EXPECT_EQ(v.volume->key_protectors, c.protectors);
    EXPECT_TRUE(v.volume->volume_status.has_value());
    EXPECT_TRUE(v.volume->lock_status.has_value());
  }
}

TEST(RecordedFaults, ErrorTextsThatStateAFaultAreNeverSoft) {
  struct Text {
    const char* text;
    const char* expected;
  };
  for (const auto& c : std::vector<Text>{
           // The RAM worker's fault text with its values, then the out-of-memory phrase.
           {"RAM: FALHA checker @ 0x1a2b000 esperava 0xAAAAAAAA obteve 0xAAAAAAAB — memória "
            "insuficiente",
            "FAIL"},
           {"RAM: pouca memória livre para o alvo configurado", "INCONCLUSIVE"},
           {"GPU: teste incompleto — 12 erros escrito≠lido", "FAIL"},
           {"GPU: teste incompleto — 0 erros escrito≠lido", "INCONCLUSIVE"},
           {"GPU: teste incompleto (não chegou ao OpenCL/MATS) — não prova falha de VRAM",
            "INCONCLUSIVE"},
       }) {
    SCOPED_TRACE(c.text);
    RunEvidence ev;
    ev.errors = {c.text};
    const Finished f = finish(ev);
    EXPECT_EQ(f.verdict, c.expected);
    EXPECT_EQ(f.settled, c.expected);
  }
}

TEST(RecordedFaults, AnErrorCountBeyondTheIntegerRangeIsNoEvidence) {
  // As the worker's message arrives at the finish step.
  EvidenceAccumulator acc;
  acc.take(engines::StatusMessage{engines::StatusKind::mats_report, "GPU",
                                  R"({"cycle": 1, "passed": false, "total_errors": 1e300})", 0.0},
           RunContext{.run_active = true, .test_name = "GPU"});
  const Finished live = finish(acc.evidence());
  EXPECT_EQ(live.verdict, "INCONCLUSIVE");
  EXPECT_EQ(live.settled, "INCONCLUSIVE");
  // As a saved report holds it.
  const auto saved = common::parse_json(
      R"({"result": "PASS", "mats_cycles": [{"cycle": 1, "total_errors": 1e300}]})");
  ASSERT_TRUE(saved);
  EXPECT_EQ(settle_result(*saved).code, "INCONCLUSIVE");
}

TEST(RecordedFaults, ModelTextKeepsTheDrivesWordsSingleSpaced) {
  // The identify string as pasted in v-zhuravlev/zbx-smartctl#148.
  const auto report = common::parse_json(
      R"({"device": {"name": "/dev/sda", "type": "sat", "protocol": "ATA"},
          "model_name": "WDC  WDS200T2B0A-00SM50", "smart_status": {"passed": true}})");
  ASSERT_TRUE(report);
  EXPECT_EQ(diskevents::detail::smartctl_device(*report, "/dev/sda", false).model,
            "WDC WDS200T2B0A-00SM50");
}

TEST(RecordedFaults, TheScanTableShowsThrottleReasonsNotTheirMask) {
  // Masks as the GPU worker's records of older reports hold them: idle, then a power cap.
  const auto report = common::parse_json(
      R"({"result": "PASS", "test": "GPU", "gpu_telemetry": [
            {"when": "10:00:00", "throttle_reasons": "0x0000000000000001"},
            {"when": "10:00:05", "throttle_reasons": "0x0000000000000004"}]})");
  ASSERT_TRUE(report);
  Json shown = *report;
  const std::string html =
      detail::render_html_report(shown, std::filesystem::temp_directory_path());
  EXPECT_EQ(html.find("0x0000000000000001"), std::string::npos);
  EXPECT_EQ(html.find("0x0000000000000004"), std::string::npos);
  EXPECT_NE(html.find("nenhum"), std::string::npos);
}

}  // namespace
}  // namespace orvo::verdict
