#include "inventory/windows_battery_report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/files.h"
#include "testing/test_util.h"

namespace orvo::inventory {

void PrintTo(const CapacityHistoryRow& r, std::ostream* os) {
  auto o = [](const std::optional<double>& v) { return v ? fmt::format("{}", *v) : "absent"; };
  *os << "{" << r.period << ", " << o(r.full_wh) << ", " << o(r.design_wh) << ", "
      << o(r.health_percent) << "}";
}
void PrintTo(const UsageHistoryRow& r, std::ostream* os) {
  *os << "{" << r.period << ", " << r.battery_active << ", " << r.battery_standby << ", "
      << r.charger_active << ", " << r.charger_standby << "}";
}
void PrintTo(const AutonomyRow& r, std::ostream* os) {
  *os << "{" << r.period << ", " << r.active_now << ", " << r.standby_now << ", " << r.active_design
      << ", " << r.standby_design << "}";
}
void PrintTo(const RecentUsageRow& r, std::ostream* os) {
  *os << "{" << r.when << ", " << r.state << ", " << r.source << ", " << r.capacity << "}";
}

namespace {
namespace fs = std::filesystem;

const fs::path kReport = ORVO_TESTDATA "/windows_battery_report/batteryreport.xml";

std::string report_xml() { return platform::read_file(kReport).value_or(""); }

TEST(Duration, IsoDurationsAsShortTexts) {
  const std::pair<std::optional<std::string_view>, std::string> cases[] = {
      {"PT1H5M", "1h 05min"},
      {"P2DT3H4M5S", "2d 3h 04min"},
      {"PT45S", "00min 45s"},
      {"PT0S", "00min"},
      {"P1D", "1d 0h 00min"},
      {"PT1.5S", "PT1.5S"},
      {"PT12H", "12h 00min"},
      {"PT90M", "90min"},
      {" pt2m7s ", "02min 07s"},
      {"P", "00min"},
      {"P1W", "P1W"},
      {"1H5M", "1H5M"},
      {"PT5M1H", "PT5M1H"},
      {"PT99999999999999999999H", "PT99999999999999999999H"},
      {"PT\xd9\xa3H", "PT\xd9\xa3H"},  // a digit of another script is not a number here
      {"", "—"},
      {std::nullopt, "—"},
  };
  for (const auto& [iso, want] : cases) {
    EXPECT_EQ(duration_text(iso), want) << iso.value_or("(absent)");
  }
}

TEST(Period, DayAndMonthOfEachEnd) {
  using V = std::optional<std::string_view>;
  const std::tuple<V, V, std::string> cases[] = {
      {"2024-03-01T00:00:00", "2024-03-08T00:00:00", "01/03 - 08/03"},
      {"2024-03-15Z", std::nullopt, "15/03 - ?"},
      {"", "2024-12-31T23:59:59Z", "? - 31/12"},
      {"2024-03-15 10:00:00", "amanhã", "15/03 - amanhã"},
      {"2024/03/15T00:00", "03-15T00:00", "2024/03/15 - 03-15"},
      {std::nullopt, std::nullopt, "? - ?"},
  };
  for (const auto& [start, end, want] : cases) EXPECT_EQ(period_label(start, end), want);
}

TEST(Wh, MilliwattHoursToWattHoursWithOneDecimal) {
  const std::pair<std::optional<std::string_view>, std::optional<double>> cases[] = {
      {"41230", 41.2},       {"50000", 50.0},
      {"12345", 12.3},       {"12250", 12.2},
      {"12750", 12.8},       {"-500", -0.5},
      {" 999 ", 1.0},        {"", std::nullopt},
      {"n/a", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [mwh, want] : cases) EXPECT_EQ(wh_value(mwh), want) << mwh.value_or("-");
}

TEST(ParseReport, RowsNewestFirst) {
  const auto r = parse_windows_report(report_xml());
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.scan_time, "2024-03-15 14:07:09");
  EXPECT_EQ(r.capacity_history, (std::vector<CapacityHistoryRow>{
                                    {"15/03 - ?", 40.0, 0.0, std::nullopt},
                                    {"08/03 - 15/03", std::nullopt, 50.0, std::nullopt},
                                    {"01/03 - 08/03", 41.2, 50.0, 82.4},
                                }));
  EXPECT_EQ(r.usage_history, (std::vector<UsageHistoryRow>{
                                 {"15/03 - ?", "—", "—", "—", "—"},
                                 {"08/03 - 15/03", "12h 00min", "—", "—", "—"},
                                 {"01/03 - 08/03", "2d 3h 04min", "00min 45s", "1h 05min", "00min"},
                             }));
  EXPECT_EQ(r.autonomy.size(), 3u);
  EXPECT_EQ(r.autonomy.back(),
            (AutonomyRow{"01/03 - 08/03", "3h 27min", "—", "1d 0h 00min", "PT1.5S"}));
  EXPECT_EQ(r.recent_usage, (std::vector<RecentUsageRow>{
                                {"2024-03-15 13:00", "—", "BATERIA", "41.2 Wh"},
                                {"2024-03-15 12:45", "REPORTGENERATED", "CARREGADOR", "—"},
                                {"—", "SUSPENSO", "CARREGADOR", "12.3 Wh"},
                                {"2024-03-15 09:30", "STANDBY", "BATERIA", "50% · 20.5 Wh"},
                                {"2024-03-15 08:00", "ATIVO", "CARREGADOR", "100% · 30.0 Wh"},
                            }));
}

TEST(ParseReport, KeepsTheTwentyNewestUsageEntries) {
  std::string xml = "<br:BatteryReport xmlns:br=\"urn:x\"><br:RecentUsage>";
  for (int i = 1; i <= 35; ++i) {
    xml += fmt::format(
        "<br:UsageEntry br:LocalTimestamp=\"2024-03-15T10:{:02}:00\" Ac=\"0\" "
        "EntryType=\"Suspended\"/>",
        i);
  }
  xml +=
      "</br:RecentUsage><br:ReportInformation><br:LocalScanTime>2024-03-15T10:59:59.1234"
      "</br:LocalScanTime></br:ReportInformation></br:BatteryReport>";
  const auto r = parse_windows_report(xml);
  ASSERT_EQ(r.recent_usage.size(), 20u);
  EXPECT_EQ(r.recent_usage.front(),
            (RecentUsageRow{"2024-03-15 10:35", "SUSPENSO", "BATERIA", "—"}));
  EXPECT_EQ(r.recent_usage.back().when, "2024-03-15 10:16");
  EXPECT_EQ(r.scan_time, "2024-03-15 10:59:59");
  EXPECT_TRUE(r.capacity_history.empty());
}

TEST(ParseReport, APcWithoutABatterySaysSo) {
  // A desktop's report, in the recorded layout: an empty list of batteries and weekly history
  // entries of 0 mWh.
  const std::string history =
      R"(<History><HistoryEntry LocalStartDate="2024-04-22T00:00:00" )"
      R"(LocalEndDate="2024-04-29T00:00:00" FullChargeCapacity="0" DesignCapacity="0" )"
      R"(ActiveAcTime="P2DT4H10M" CsAcTime="PT0S"/></History>)"
      R"(<RecentUsage><UsageEntry LocalTimestamp="2024-04-29T09:00:00" Ac="1" )"
      R"(EntryType="Active" ChargeCapacity="0" FullChargeCapacity="0"/></RecentUsage>)";
  auto report = [&](const std::string& batteries) {
    return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
           R"(<BatteryReport xmlns="http://schemas.microsoft.com/battery/2012">)"
           "<ReportInformation><LocalScanTime>2024-04-29T10:15:00</LocalScanTime>"
           "</ReportInformation>" +
           batteries + history + "</BatteryReport>";
  };
  struct Case {
    const char* what;
    std::string xml;
    bool no_battery;
  };
  const Case cases[] = {
      {"no battery listed", report("<Batteries />"), true},
      {"only an empty slot",
       report("<Batteries><Battery><Id></Id><DesignCapacity>0</DesignCapacity>"
              "<FullChargeCapacity>0</FullChargeCapacity></Battery></Batteries>"),
       true},
      {"a battery",
       report("<Batteries><Battery><DesignCapacity>41998</DesignCapacity>"
              "</Battery></Batteries>"),
       false},
      // A text without the list says nothing about the machine: its rows stay.
      {"no list at all", report(""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = parse_windows_report(c.xml);
    EXPECT_EQ(r.scan_time, "2024-04-29 10:15:00");
    if (c.no_battery) {
      EXPECT_EQ(r.error, std::string(kReportNoBattery));
      EXPECT_TRUE(r.capacity_history.empty() && r.usage_history.empty() && r.autonomy.empty() &&
                  r.recent_usage.empty());
    } else {
      EXPECT_EQ(r.error, std::nullopt);
      EXPECT_EQ(r.capacity_history.size(), 1u);
    }
  }
}

TEST(ParseReport, TextThatIsNotXmlIsAnError) {
  for (const char* junk : {"", "<!DOCTYPE html><html><body><p>Battery report<br></body></html>",
                           "<BatteryReport><History>"}) {
    const auto r = parse_windows_report(junk);
    ASSERT_TRUE(r.error) << junk;
    EXPECT_EQ(r.error->rfind("Falha ao gerar relatório: ", 0), 0u) << *r.error;
    EXPECT_TRUE(r.capacity_history.empty() && r.usage_history.empty() && r.autonomy.empty() &&
                r.recent_usage.empty());
  }
}

TEST(ParseReport, DeeplyNestedTextIsWalkedWithoutRecursion) {
  constexpr int kDepth = 1000000;
  std::string xml;
  for (int i = 0; i < kDepth; ++i) xml += "<a>";
  xml += R"(<HistoryEntry LocalStartDate="2024-01-01" DesignCapacity="1000"/>)";
  for (int i = 0; i < kDepth; ++i) xml += "</a>";
  const auto r = parse_windows_report(xml);
  ASSERT_EQ(r.capacity_history.size(), 1u);
  EXPECT_EQ(r.capacity_history[0].period, "01/01 - ?");
}

// A powercfg stand-in on PATH: it logs its arguments and, when told to, writes the report file.
class Powercfg : public ::testing::Test {
 protected:
  void install(const std::string& action) {
    testing::write_script(tmp_ / "bin/powercfg",
                          "printf '%s\\n' \"$@\" > \"" + (tmp_ / "args").string() +
                              "\"\n"
                              "out=''\n"
                              "while [ $# -gt 0 ]; do [ \"$1\" = /output ] && out=\"$2\"; shift; "
                              "done\n" +
                              action + "\n");
  }
  std::vector<std::string> args() {
    return common::split_lines(platform::read_file(tmp_ / "args").value_or(""));
  }

  testing::TempDir tmp_;
  testing::PathPrepend path_{tmp_ / "bin"};
  fs::path temp_root_ = tmp_ / "temp";
  platform::Runner runner_ = platform::default_runner();
};

TEST_F(Powercfg, WithoutAFolderTheFileLivesInAPrivateFolderForTheCall) {
  fs::create_directories(temp_root_);
  install("cp '" + kReport.string() + "' \"$out\"");
  const auto r = generate_windows_report_with(runner_, std::nullopt, temp_root_);
  ASSERT_EQ(r.error, std::nullopt);
  const fs::path xml = r.xml_path;
  EXPECT_EQ(args(), (std::vector<std::string>{"/batteryreport", "/xml", "/output", r.xml_path}));
  EXPECT_EQ(xml.filename(), kWindowsReportFile);
  EXPECT_EQ(xml.parent_path().parent_path(), temp_root_);
  EXPECT_TRUE(fs::is_empty(temp_root_)) << "the private folder stays behind";
  EXPECT_EQ(r.scan_time, "2024-03-15 14:07:09");
  EXPECT_EQ(r.capacity_history.size(), 3u);
  EXPECT_EQ(r.recent_usage.size(), 5u);
}

TEST_F(Powercfg, AGivenFolderIsCreatedAndKeepsTheFile) {
  install("cp '" + kReport.string() + "' \"$out\"");
  const auto dir = tmp_ / "relatórios/bateria";
  const auto r = generate_windows_report_with(runner_, dir, temp_root_);
  ASSERT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.xml_path, (dir / kWindowsReportFile).string());
  EXPECT_EQ(platform::read_file(dir / kWindowsReportFile), report_xml());
}

TEST_F(Powercfg, AnOldReportNeverPassesForANewOne) {
  const auto dir = tmp_ / "reports";
  testing::write_text(dir / std::string(kWindowsReportFile), report_xml());
  install("echo 'Unable to perform operation.'; exit 1");
  const auto r = generate_windows_report_with(runner_, dir, temp_root_);
  EXPECT_EQ(r.error, "Falha ao gerar relatório: o powercfg não gerou o arquivo " +
                         (dir / kWindowsReportFile).string());
  EXPECT_TRUE(r.capacity_history.empty() && r.recent_usage.empty());
  EXPECT_FALSE(fs::exists(dir / kWindowsReportFile));
}

TEST_F(Powercfg, FailuresBecomeTheErrorText) {
  // powercfg wrote its HTML page where XML was asked for.
  install("printf '<html><body><h1>Battery report</h1><br></body></html>' > \"$out\"");
  auto r = generate_windows_report_with(runner_, tmp_ / "a", temp_root_);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->rfind("Falha ao gerar relatório: ", 0), 0u);
  EXPECT_EQ(r.xml_path, (tmp_ / "a" / kWindowsReportFile).string());

  // A file where the folder should be.
  testing::write_text(tmp_ / "blocked", "x");
  r = generate_windows_report_with(runner_, tmp_ / "blocked/sub", temp_root_);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->rfind("Falha ao gerar relatório: ", 0), 0u);
  EXPECT_GT(r.error->size(), std::string("Falha ao gerar relatório: ").size());

  // No temporary folder to make the private one in.
  r = generate_windows_report_with(runner_, std::nullopt, tmp_ / "absent");
  EXPECT_EQ(r.error, "Falha ao gerar relatório: não foi possível criar uma pasta temporária");

  // No powercfg at all.
  testing::ScopedEnv only_empty("PATH", (tmp_ / "empty").string());
  r = generate_windows_report_with(runner_, tmp_ / "b", temp_root_);
  EXPECT_EQ(r.error, "Falha ao gerar relatório: programa não encontrado: powercfg");
}

TEST(GenerateReport, PowercfgRunningOverItsTimeLimit) {
  testing::TempDir tmp;
  std::chrono::milliseconds asked{0};
  const platform::Runner slow = [&](const std::vector<std::string>&,
                                    const platform::RunOptions& o) {
    asked = o.timeout;
    platform::RunResult r;
    r.status = platform::RunResult::Status::timed_out;
    r.error = "tempo esgotado após 20000 ms";
    return r;
  };
  const auto r = generate_windows_report_with(slow, tmp.path(), tmp.path());
  EXPECT_EQ(asked, std::chrono::seconds(20));
  EXPECT_EQ(r.error, "Falha ao gerar relatório: tempo esgotado após 20000 ms");
}

TEST(GenerateReport, OnlyOnWindows) {
  testing::TempDir tmp;
  testing::write_script(tmp / "bin/powercfg", "touch '" + (tmp / "ran").string() + "'\n");
  testing::PathPrepend path(tmp / "bin");
  const auto r = generate_windows_report(tmp / "reports");
  EXPECT_EQ(r.error, "Relatório Windows só está disponível no Windows.");
  EXPECT_TRUE(r.capacity_history.empty() && r.usage_history.empty() && r.autonomy.empty() &&
              r.recent_usage.empty());
  EXPECT_FALSE(fs::exists(tmp / "ran"));
  EXPECT_FALSE(fs::exists(tmp / "reports"));
}

}  // namespace
}  // namespace orvo::inventory
