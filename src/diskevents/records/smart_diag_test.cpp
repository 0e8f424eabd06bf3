#include "diskevents/records/smart_diag.h"

#include <gtest/gtest.h>

#include "diskevents/records/round_trip_test_util.h"

namespace orvo::diskevents {
namespace {

using common::Json;
using records_test::expect_round_trip;

SelfTestEntry failed_entry() {
  return {"Short offline", "Completed: read failure", "FALHOU", 11803, 90, true, "ATA"};
}

TEST(SmartLogRecords, RowsKeepTheirOptionalKeysOnlyWhenPresent) {
  const SmartErrorEntry ata{12011, "UNC at LBA = 0x0fffffff", "ATA", std::nullopt};
  const SmartErrorEntry nvme{std::nullopt, "NVMe Error Log: 2 entradas", std::nullopt, "NVMe"};
  EXPECT_EQ(common::dump(to_json(ata)),
            R"({"when_hours": 12011, "detail": "UNC at LBA = 0x0fffffff", "severity": "ATA"})");
  EXPECT_EQ(common::dump(to_json(nvme)),
            R"({"when_hours": null, "detail": "NVMe Error Log: 2 entradas", "protocol": "NVMe"})");
  expect_round_trip(ata, smart_error_entry_from_json);
  expect_round_trip(nvme, smart_error_entry_from_json);
  expect_round_trip(failed_entry(), selftest_entry_from_json);
  expect_round_trip(SelfTestEntry{}, selftest_entry_from_json);
}

TEST(SmartLogRecords, TheRunningTestKeepsItsForm) {
  CurrentSelfTest brief;
  brief.brief = true;
  brief.status_pt = "USB: sem leitura";
  CurrentSelfTest nvme;
  nvme.protocol = "NVMe";
  nvme.in_progress = true;
  nvme.status = "Short self-test in progress";
  nvme.status_pt = "Teste Short em andamento";
  nvme.percent = 40;
  CurrentSelfTest ata = nvme;
  ata.protocol = "ATA";
  ata.remaining_percent = 60;
  EXPECT_EQ(common::dump(to_json(brief)),
            R"({"in_progress": false, "status_pt": "USB: sem leitura"})");
  EXPECT_EQ(to_json(nvme).size(), 5u);  // remaining_percent is written for ATA only
  EXPECT_EQ(to_json(ata)["remaining_percent"], 60);
  for (const auto& c : {brief, nvme, ata, CurrentSelfTest{}}) {
    expect_round_trip(c, current_selftest_from_json);
  }
}

TEST(SmartLogRecords, EveryDiagnosisFormReadsBack) {
  SmartDiag reading;
  reading.form = SmartDiag::Form::reading;
  reading.ok = true;
  reading.model = "WDC WD10EZEX";
  reading.serial = "WD-WCC6Y1234567";
  reading.device = "/dev/sda";
  reading.summary = "Último self-test: FALHOU";
  reading.error_entries = {{12011, "UNC", "ATA", std::nullopt}};
  reading.selftest_entries = {failed_entry(), SelfTestEntry{}};
  reading.current.protocol = "ATA";
  reading.error_count = 1;
  reading.selftest_fail_count = 1;
  reading.smart_passed = false;
  SmartDiag usb;
  usb.form = SmartDiag::Form::usb;
  usb.usb = true;
  usb.current.brief = true;
  const SmartDiag none;
  EXPECT_TRUE(to_json(reading)["smart_passed"] == false);
  EXPECT_FALSE(to_json(usb).contains("smart_passed"));
  EXPECT_FALSE(to_json(none).contains("usb"));
  for (const auto& d : {reading, usb, none}) expect_round_trip(d, smart_diag_from_json);
}

TEST(SmartLogRecords, ReadersSkipWhatIsNotTheirs) {
  const auto d = smart_diag_from_json(Json::parse(
      R"({"ok": "yes", "error_entries": [3, {"detail": 5, "when_hours": 7}], "error_count": "2",
          "selftest_entries": {"kind": "x"}, "current": [], "smart_passed": null, "extra": 1})"));
  EXPECT_FALSE(d.ok);
  ASSERT_EQ(d.error_entries.size(), 1u);  // the item that is no object is skipped
  EXPECT_EQ(d.error_entries[0].when_hours, 7);
  EXPECT_EQ(d.error_entries[0].detail, "");
  EXPECT_TRUE(d.selftest_entries.empty());
  EXPECT_EQ(d.current, CurrentSelfTest{});
  EXPECT_EQ(d.error_count, 0);
  EXPECT_EQ(d.form, SmartDiag::Form::reading);  // told by the key, whatever its value
  EXPECT_EQ(smart_diag_from_json(Json::parse("[]")), SmartDiag{});
}

TEST(SmartLogRecords, DumpResultReadsBack) {
  const SmartDumpResult r{true, {"/tmp/x/smart_sda.txt", "/tmp/x/smart_sda.json"}, "2 arquivos"};
  EXPECT_EQ(common::dump(to_json(r)),
            R"({"ok": true, "paths": ["/tmp/x/smart_sda.txt", "/tmp/x/smart_sda.json"], )"
            R"("message": "2 arquivos"})");
  expect_round_trip(r, smart_dump_result_from_json);
  EXPECT_EQ(smart_dump_result_from_json(Json::parse(R"({"paths": ["a", 1, null, "b"]})")).paths,
            (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace orvo::diskevents
