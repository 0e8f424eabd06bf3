/*
 * Checks the battery readers against fixed inputs: chemistry names, the derived percentages, the
 * report parser, both WMI merges, the complete Windows readers and the sysfs readers. Most tests
 * are tables whose rows hold an input and the whole record expected from it, compared field by
 * field by expect_health and expect_live. The Windows readers run against FakeWindows, which plays
 * powercfg and PowerShell and logs each call, so order, arguments and time limits can be checked
 * as well. The sysfs tests read recorded trees or build small ones in a temporary folder.
 */
#include "inventory/battery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "platform/files.h"
#include "testing/test_util.h"

namespace orvo::inventory {

// Has to stand ahead of the PrintTo functions, whose optional fields need it, as std::optional
// brings no stream operator of its own. A bool prints as 1 or 0.
template <typename T>
std::ostream& operator<<(std::ostream& os, const std::optional<T>& v) {
  if (v) return os << *v;
  return os << "absent";
}

// googletest finds PrintTo through the namespace of the argument's type, so this and the next one
// stay outside the unnamed namespace; inside it, failures would show raw bytes.
void PrintTo(const BatteryHealth& h, std::ostream* os) {
  *os << "{name=" << h.name << " chemistry=" << h.chemistry << " design=" << h.design_capacity_mwh
      << " full=" << h.full_charge_capacity_mwh << " cycles=" << h.cycle_count
      << " wear=" << h.wear_percent << " health=" << h.health_percent << "}";
}

void PrintTo(const BatteryLive& l, std::ostream* os) {
  *os << "{percent=" << l.percent << " plugged=" << l.plugged << " charging=" << l.charging
      << " voltage=" << l.voltage_v << " rate=" << l.rate_w << " remaining=" << l.remaining_mwh
      << " seconds=" << l.seconds_left << "}";
}

namespace {
namespace fs = std::filesystem;
using platform::RunOptions;
using platform::RunResult;
using Status = RunResult::Status;

// ORVO_TESTDATA must expand to a string literal, since it is joined to the path by placing the two
// side by side.
const fs::path kSysfs = ORVO_TESTDATA "/battery/sysfs";
const fs::path kSecondSlotReport = ORVO_TESTDATA "/battery/report_second_slot.xml";
const fs::path kFullReport = ORVO_TESTDATA "/windows_battery_report/batteryreport.xml";

std::string fixture(const fs::path& p) {
  auto text = platform::read_file(p);
  // Does not end the test: a missing fixture is reported here with its path, and the empty text
  // returned then fails the comparisons that follow.
  EXPECT_TRUE(text) << p;
  return text.value_or("");
}

// Values computed through divisions are compared to the decimals they are meant to carry.
::testing::AssertionResult same(const std::optional<double>& a, const std::optional<double>& b) {
  // Two absent values are the same and one absent value is a mismatch; the numbers are read only
  // once both are known to exist.
  if (a.has_value() != b.has_value() || (a && std::abs(*a - *b) > 1e-6)) {
    return ::testing::AssertionFailure();
  }
  return ::testing::AssertionSuccess();
}

void expect_health(const BatteryHealth& got, const BatteryHealth& want) {
  // Each failure below then shows the whole record that was read, not just the field that differs.
  SCOPED_TRACE(::testing::PrintToString(got));
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.chemistry, want.chemistry);
  EXPECT_TRUE(same(got.design_capacity_mwh, want.design_capacity_mwh));
  EXPECT_TRUE(same(got.full_charge_capacity_mwh, want.full_charge_capacity_mwh));
  // Names, chemistry and the cycle count are compared exactly; only the floating-point fields go
  // through same with its tolerance.
  EXPECT_EQ(got.cycle_count, want.cycle_count);
  EXPECT_TRUE(same(got.wear_percent, want.wear_percent));
  EXPECT_TRUE(same(got.health_percent, want.health_percent));
}

void expect_live(const BatteryLive& got, const BatteryLive& want) {
  SCOPED_TRACE(::testing::PrintToString(got));
  EXPECT_TRUE(same(got.percent, want.percent));
  EXPECT_EQ(got.plugged, want.plugged);
  EXPECT_EQ(got.charging, want.charging);
  EXPECT_TRUE(same(got.voltage_v, want.voltage_v));
  EXPECT_TRUE(same(got.rate_w, want.rate_w));
  EXPECT_TRUE(same(got.remaining_mwh, want.remaining_mwh));
  // The remaining time is already a whole number, so it has to match to the second.
  EXPECT_EQ(got.seconds_left, want.seconds_left);
}

// The rows cover each way through normalize_chemistry: aliases in mixed case and with blanks
// inside, CIM codes, a digit outside the code table, a text nobody knows, and blank input, which
// must come back absent and not as an empty string.
TEST(Chemistry, NamesAliasesAndCodes) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"LION", "Li-ion"},
      {" li-ion ", "Li-ion"},
      {"Li Ion", "Li-ion"},
      {"OTI0", "Li-ion"},
      {"otio", "Li-ion"},
      {"LiP", "Li-polímero"},
      {"LIPO", "Li-polímero"},
      {"nimh", "NiMH"},
      {"NiCd", "NiCd"},
      {"PbAc", "Pb-ácida"},
      {"pbac", "Pb-ácida"},
      {"1", "Outro"},
      {"2", "Desconhecida"},
      {"3", "Pb-ácida"},
      {"6", "Li-ion"},
      {"7", "Zn-ar"},
      {"8", "Li-polímero"},
      {"9", "9"},
      {" Zinc-air ", "Zinc-air"},
      {"", std::nullopt},
      {" \t", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    // The quotes in the message make blanks in the input visible.
    EXPECT_EQ(normalize_chemistry(text), want) << '"' << text << '"';
  }
}

// Runs finish_health alone on bare capacities and counts, so each row shows only the arithmetic
// and the rule for a count of zero.
TEST(Health, WearHealthAndTheZeroCountOfAWornBattery) {
  struct Case {
    std::optional<double> design, full;
    std::optional<std::int64_t> cycles;
    std::optional<double> wear, health;
    std::optional<std::int64_t> cycles_after;
  };
  // The first row is 1 - 42500 / 50000 = 0.15, hence 15.0 and 85.0. The rows with 4.9 and 5.0 sit
  // on either side of the limit at which a zero count is dropped. With a zero or missing capacity
  // there is no wear, so a zero count has nothing to contradict it and stays.
  const Case cases[] = {
      {50000, 42500, 3, 15.0, 85.0, 3},
      {50000, 51000, 0, 0.0, 100.0, 0},  // holds more than designed
      {41998, 26551, 0, 36.8, 63.2, std::nullopt},
      {50000, 40000, 0, 20.0, 80.0, std::nullopt},
      {41040, 39033.6, 0, 4.9, 95.1, 0},
      {100, 95, 0, 5.0, 95.0, std::nullopt},
      {0, 42500, 0, std::nullopt, std::nullopt, 0},
      {50000, 0, 0, std::nullopt, std::nullopt, 0},
      {std::nullopt, 42500, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    BatteryHealth h;
    h.design_capacity_mwh = c.design;
    h.full_charge_capacity_mwh = c.full;
    h.cycle_count = c.cycles;
    finish_health(h);
    SCOPED_TRACE(::testing::PrintToString(h));
    EXPECT_TRUE(same(h.wear_percent, c.wear));
    EXPECT_TRUE(same(h.health_percent, c.health));
    EXPECT_EQ(h.cycle_count, c.cycles_after);
  }
}

// Only the parser runs here, so the chemistry is expected as the report spells it and the two
// percentages stay absent.
TEST(ReportHealth, BatteryIsTheFirstWithADesignCapacityAndNamesComeFromEveryBatteryElement) {
  BatteryHealth want;
  want.name = "Cell Works";  // the first slot's Id and maker are empty, the second's Id blank
  want.chemistry = "PbAc";   // the last chemistry of the report, normalised only at the end
  want.design_capacity_mwh = 50000;
  want.full_charge_capacity_mwh = 42500;  // the nested empty one has no text
  want.cycle_count = 0;
  expect_health(parse_report_health(fixture(kSecondSlotReport)), want);

  BatteryHealth full;
  full.name = "ACME 5B10W";
  full.chemistry = "LION";
  full.design_capacity_mwh = 50000;
  full.full_charge_capacity_mwh = 41230;
  full.cycle_count = 187;
  expect_health(parse_report_health(fixture(kFullReport)), full);
}

// Three edge cases in turn: element names with a namespace prefix, a battery whose design capacity
// is zero, and input that does not parse as XML.
TEST(ReportHealth, PrefixedNamesNoCapacityAndTextThatIsNotXml) {
  const auto prefixed = parse_report_health(
      R"(<b:BatteryReport xmlns:b="urn:x"><b:Batteries><b:Battery><b:Manufacturer>Cell</b:Manufacturer>)"
      R"(<b:DesignCapacity>45000</b:DesignCapacity><b:FullChargeCapacity>n/d</b:FullChargeCapacity>)"
      R"(<b:CycleCount>12.7</b:CycleCount></b:Battery></b:Batteries></b:BatteryReport>)");
  EXPECT_EQ(prefixed.name, "Cell");
  EXPECT_EQ(prefixed.design_capacity_mwh, 45000);
  // The element has text, so it is the one chosen, but "n/d" is no number and the capacity ends up
  // absent. The design capacity beside it is unaffected.
  EXPECT_EQ(prefixed.full_charge_capacity_mwh, std::nullopt);
  // 12.7 is cut to 12, not rounded to 13.
  EXPECT_EQ(prefixed.cycle_count, 12);

  const auto slot_only = parse_report_health(
      "<BatteryReport><Batteries><Battery><Id>X1</Id><Chemistry>LiP</Chemistry>"
      "<DesignCapacity>0</DesignCapacity><FullChargeCapacity>100</FullChargeCapacity>"
      "</Battery></Batteries></BatteryReport>");
  EXPECT_EQ(slot_only.name, "X1");
  EXPECT_EQ(slot_only.chemistry, "LiP");
  // With a design capacity of 0 no battery is chosen, so the full charge of 100 is not picked up
  // either, although name and chemistry are.
  EXPECT_EQ(slot_only.full_charge_capacity_mwh, std::nullopt);

  // An empty text, HTML with an unclosed tag and broken bytes all fail to load, and each must give
  // a record equal to a fresh one.
  for (const char* junk : {"", "<html><body>Battery report<br></body></html>", "\xff\xfe<a"}) {
    EXPECT_EQ(parse_report_health(junk), BatteryHealth{}) << junk;
  }
}

// Each row merges one WMI line into a record as the report parser would leave it, then finishes it
// as windows_read_health does.
TEST(WmiHealth, EnrichesWhatTheReportLeftOpen) {
  struct Case {
    const char* label;
    BatteryHealth report;
    const char* output;
    BatteryHealth want;  // after finish_health
  };
  // The chemistry given here is the report's raw text, such as "LION" or "OTIO", because the merge
  // decides by that spelling.
  auto h = [](std::optional<std::string> chem, std::optional<double> design,
              std::optional<double> full, std::optional<std::int64_t> cycles,
              std::optional<std::string> name = std::nullopt) {
    BatteryHealth b;
    b.name = std::move(name);
    b.chemistry = std::move(chem);
    b.design_capacity_mwh = design;
    b.full_charge_capacity_mwh = full;
    b.cycle_count = cycles;
    return b;
  };
  // The expected record goes through finish_health too, so rows need not spell out the
  // percentages. Those are checked in their own test above.
  auto done = [](BatteryHealth b) {
    finish_health(b);
    return b;
  };
  // Rows come in pairs that mark a boundary: code 6 replaces "LION" while code 2 does not, and a
  // count of 0 gives way to 312 while a count of 5 stays. A bad count costs only the count, but a
  // bad Design also loses the Full and Cycles behind it.
  const Case cases[] = {
      {"known code replaces a report text", h("LION", 50000, 42500, 3), "Chemistry=6",
       done(h("Li-ion", 50000, 42500, 3))},
      {"vague code only without chemistry", h("LION", 50000, 42500, 3), "Chemistry=2",
       done(h("Li-ion", 50000, 42500, 3))},
      {"vague code when nothing is known", h({}, {}, {}, {}), "Chemistry=2",
       done(h("Desconhecida", {}, {}, {}))},
      {"placeholder chemistry gives way", h("OTIO", {}, {}, {}), "Chemistry=LiP",
       done(h("Li-polímero", {}, {}, {}))},
      {"a plain text does not replace", h("LIP", {}, {}, {}), "Chemistry=LION",
       done(h("Li-polímero", {}, {}, {}))},
      {"zero count from the report", h({}, 50000, 40000, 0), "Cycles=312",
       done(h({}, 50000, 40000, 312))},
      {"a real count stays", h({}, {}, {}, 5), "Cycles=312", done(h({}, {}, {}, 5))},
      {"negative count", h({}, {}, {}, {}), "Cycles=-3", done(h({}, {}, {}, {}))},
      {"bad count skips only the count", h({}, {}, {}, {}), "Design=50000;Full=45000;Cycles=n/a",
       done(h({}, 50000, 45000, {}))},
      {"bad capacity ends the enrichment", h({}, {}, {}, {}), "Name=B;Design=x;Full=45000;Cycles=7",
       done(h({}, {}, {}, {}, "B"))},
      {"capacities only where absent", h({}, 50000, {}, {}), "Design=1;Full=40000",
       done(h({}, 50000, 40000, {}))},
      {"name only where absent", h({}, {}, {}, {}, "Report"), "Name=Wmi",
       done(h({}, {}, {}, {}, "Report"))},
      {"first line with a pair; blanks stripped", h({}, {}, {}, {}),
       "AVISO: classe ausente\r\n Name = DELL 0FJMK ; Cycles = 44 \r\nName=Other",
       done(h({}, {}, {}, 44, "DELL 0FJMK"))},
      {"no pair at all", h("LION", {}, {}, 0), "\n\n", done(h("LION", {}, {}, 0))},
  };
  for (const auto& c : cases) {
    // A copy, because the table is const and the merge changes the record in place.
    auto got = c.report;
    apply_wmi_health(got, c.output);
    finish_health(got);
    SCOPED_TRACE(c.label);
    expect_health(got, c.want);
  }
}

// Covers the positional line: wrong numbers of fields, which must change nothing, and bad numbers,
// which keep the fields read before them.
TEST(WmiLive, SixValuesOrNothing) {
  struct Case {
    const char* output;
    std::optional<bool> os_plugged;
    BatteryLive want;
  };
  // Charging comes before plugged here, in the order of the line itself, where the fourth value is
  // charging and the fifth is mains power.
  auto live = [](std::optional<double> v, std::optional<double> rate, std::optional<bool> charging,
                 std::optional<bool> plugged, std::optional<double> remaining) {
    BatteryLive l;
    l.voltage_v = v;
    l.rate_w = rate;
    l.charging = charging;
    l.plugged = plugged;
    l.remaining_mwh = remaining;
    return l;
  };
  // In the first row 12346 mW of discharge becomes -12.35 W. The row of bare semicolons still has
  // a rate of 0.0, since empty rates count as zero. The row starting with a warning shows that
  // only the first line with a semicolon is read, and that its blanks are stripped.
  const Case cases[] = {
      {"11250;0;12346;False;False;30500", {}, live(11.25, -12.35, false, false, 30500)},
      {"12600;15000;0;True;True;40000", {}, live(12.6, 15.0, true, true, 40000)},
      {"12600;0;0;False;True;40000", {}, live(12.6, 0.0, false, true, 40000)},
      {";;;;;", {}, live({}, 0.0, {}, {}, {})},
      {"12600;0;900;TRUE;false;1", true, live(12.6, -0.9, true, true, 1)},  // the system's wins
      {"aviso\n 11000 ; 0 ; 5000 ; False ; False ; 20000 \n1;2;3;4;5;6",
       {},
       live(11.0, -5.0, false, false, 20000)},
      {"11250;0;12346;False;False", {}, live({}, {}, {}, {}, {})},
      {"11250;0;12346;False;False;1;2", {}, live({}, {}, {}, {}, {})},
      {"n/a;0;0;True;True;1", {}, live({}, {}, {}, {}, {})},
      {"11000;x;0;True;True;1", {}, live(11.0, {}, {}, {}, {})},
      {"11000;0;0;True;True;cheia", {}, live(11.0, 0.0, true, true, {})},
      {"", {}, live({}, {}, {}, {}, {})},
  };
  for (const auto& c : cases) {
    BatteryLive got;
    // Set before the merge, as windows_read_live does with the system status, so that the row with
    // "false" for mains can show that the earlier true stays.
    got.plugged = c.os_plugged;
    apply_wmi_live(got, c.output);
    SCOPED_TRACE(c.output);
    expect_live(got, c.want);
    // -0.0 compares equal to 0.0, so expect_live cannot tell them apart and the sign bit is looked
    // at directly.
    if (got.rate_w == 0.0) {
      EXPECT_FALSE(std::signbit(*got.rate_w)) << "a rate of -0.0";
    }
  }
}

// Stands in for powercfg and PowerShell, which exist only on Windows: it answers each query from
// the case's recorded outputs and keeps what it was asked.
struct FakeWindows {
  std::optional<std::string> report;  // what powercfg writes; nullopt: it writes nothing
  // powercfg and PowerShell have separate statuses, so a test can let one fail while the other
  // answers.
  Status powercfg_status = Status::exited;
  std::string presence = "NO\r\n";
  std::string wmi_health;
  std::string wmi_live;
  Status powershell_status = Status::exited;
  std::optional<OsBatteryStatus> os;
  // The arguments and time limit of each run, in the order they were made.
  std::vector<std::pair<std::vector<std::string>, std::chrono::milliseconds>> calls;
  fs::path report_path;

  // The callbacks capture this object by pointer, so it has to outlive the sources and must not be
  // moved while they are in use.
  WindowsBatterySources sources(const fs::path& temp_root) {
    return {[this](const std::vector<std::string>& argv, const RunOptions& o) {
              return answer(argv, o);
            },
            [this] { return os; }, temp_root};
  }

  RunResult answer(const std::vector<std::string>& argv, const RunOptions& o) {
    // Logged before anything is answered, so runs that are told to fail count too.
    calls.emplace_back(argv, o.timeout);
    RunResult r;
    if (argv.at(0) == "powercfg") {
      // The fourth argument is the value of /output; a change in the order of powercfg's arguments
      // has to be followed here.
      report_path = argv.at(3);
      // The reader must have made the folder before it starts powercfg.
      EXPECT_TRUE(fs::is_directory(report_path.parent_path()));
      // The report is written only on a normal exit, so a timed-out or unstarted powercfg leaves
      // the folder empty even if the test supplied a report.
      if (report && powercfg_status == Status::exited) {
        // The expected empty string is the error text of a write that succeeded.
        EXPECT_EQ(platform::write_file_atomic(report_path, *report), "");
      }
      r.status = powercfg_status;
      r.exit_code = report ? 0 : 1;
      return r;
    }
    EXPECT_EQ(argv.at(0), "powershell.exe");
    r.status = powershell_status;
    r.exit_code = 0;
    const auto& script = argv.back();
    // The scripts are told apart by a word in their text. If such a word leaves its script, the
    // fake prints nothing for it and the tests see an empty answer.
    if (script.find("'YES'") != std::string::npos) r.out = presence;
    if (script.find("BatteryCycleCount") != std::string::npos) r.out = wmi_health;
    if (script.find("RemainingCapacity") != std::string::npos) r.out = wmi_live;
    return r;
  }
};

// The full path with both sources answering: the report's name and capacities stand, while WMI's
// known chemistry code and its count in place of a zero come through.
TEST(WindowsHealth, ReportInAPrivateFolderThenWmi) {
  testing::TempDir tmp;
  FakeWindows win;
  win.report = fixture(kSecondSlotReport);
  // Name, Design and Full differ from the report on purpose: a capacity of 1 or 2 in the result
  // would mean that WMI had overwritten it.
  win.wmi_health = "Name=Ignored;Chemistry=6;Design=1;Full=2;Cycles=312\r\n";
  const auto h = windows_read_health(win.sources(tmp.path()));

  BatteryHealth want;
  want.name = "Cell Works";
  want.chemistry = "Li-ion";
  want.design_capacity_mwh = 50000;
  want.full_charge_capacity_mwh = 42500;
  // The report says 0 and WMI says 312. Had the zero stayed, finish_health would have dropped it
  // at a wear of 15.0.
  want.cycle_count = 312;
  want.wear_percent = 15.0;
  want.health_percent = 85.0;
  expect_health(h, want);

  // Stops the test if the number of runs is wrong, because the lines below index into the log.
  ASSERT_EQ(win.calls.size(), 2u);
  EXPECT_EQ(win.calls[0].first, (std::vector<std::string>{"powercfg", "/batteryreport", "/output",
                                                          win.report_path.string(), "/xml"}));
  EXPECT_EQ(win.calls[0].second, std::chrono::seconds(15));
  EXPECT_EQ(win.report_path.filename(), kHealthReportFile);
  // The file sits exactly one folder below the temporary root, not in the root itself.
  EXPECT_EQ(win.report_path.parent_path().parent_path(), tmp.path());
  EXPECT_FALSE(fs::exists(win.report_path.parent_path())) << "private folder left behind";
  EXPECT_EQ(win.calls[1].second, std::chrono::seconds(6));
}

TEST(WindowsHealth, AReportPowercfgDidNotWriteIsNeverRead) {
  testing::TempDir tmp;
  // A report at the old shared name, as an earlier run or someone else could have left it.
  testing::write_text(tmp / std::string(kHealthReportFile), fixture(kFullReport));
  // For each status the file in the root is a full, valid report, so its 50000 mWh design or its
  // 187 cycles would show at once if it were read.
  for (const auto status : {Status::exited, Status::timed_out, Status::could_not_start}) {
    FakeWindows win;
    win.powercfg_status = status;
    // On a normal exit powercfg is made to write nothing; with the other two statuses the fake
    // withholds the report itself.
    win.report = status == Status::exited ? std::nullopt : std::optional(fixture(kFullReport));
    // The capacities give a wear of 50.0, so the count of 0 is dropped and the expected record has
    // none.
    win.wmi_health = "Design=60000;Full=30000;Cycles=0";
    BatteryHealth want;
    want.design_capacity_mwh = 60000;
    want.full_charge_capacity_mwh = 30000;
    want.wear_percent = 50.0;
    want.health_percent = 50.0;
    SCOPED_TRACE(static_cast<int>(status));
    expect_health(windows_read_health(win.sources(tmp.path())), want);
  }
}

TEST(WindowsHealth, NothingAnsweringGivesAnEmptyRecord) {
  testing::TempDir tmp;
  FakeWindows win;
  win.powershell_status = Status::timed_out;
  // Output is supplied although the run times out, to show that it is thrown away and not parsed.
  win.wmi_health = "Design=60000";
  expect_health(windows_read_health(win.sources(tmp.path())), BatteryHealth{});
  // A temporary folder where no private folder can be made: the report is skipped, WMI still runs.
  FakeWindows nofolder;
  nofolder.report = fixture(kFullReport);
  nofolder.wmi_health = "Design=60000";
  BatteryHealth want;
  want.design_capacity_mwh = 60000;
  expect_health(windows_read_health(nofolder.sources(tmp / "missing")), want);
  // The one run is PowerShell's: without a folder powercfg is not started at all.
  EXPECT_EQ(nofolder.calls.size(), 1u);
}

TEST(WindowsPresence, SystemStatusFirstThenWmi) {
  testing::TempDir tmp;
  FakeWindows with_status;
  // A status with all its fields absent still means there is a battery, and the empty log proves
  // PowerShell was not asked.
  with_status.os = OsBatteryStatus{};
  EXPECT_TRUE(windows_battery_present(with_status.sources(tmp.path())));
  EXPECT_TRUE(with_status.calls.empty());

  // The answer is found in any letter case and behind a warning line, but a "YES" from a run that
  // timed out does not count.
  const std::tuple<std::string, Status, bool> cases[] = {
      {"YES\r\n", Status::exited, true}, {"aviso\nyes", Status::exited, true},
      {"NO\r\n", Status::exited, false}, {"", Status::exited, false},
      {"YES", Status::timed_out, false}, {"", Status::could_not_start, false},
  };
  for (const auto& [out, status, want] : cases) {
    FakeWindows win;
    win.presence = out;
    win.powershell_status = status;
    EXPECT_EQ(windows_battery_present(win.sources(tmp.path())), want) << out;
    ASSERT_EQ(win.calls.size(), 1u);
    EXPECT_EQ(win.calls[0].second, std::chrono::seconds(5));
  }
}

// The first half has both sources answering, the second has only the system status because
// PowerShell times out.
TEST(WindowsLive, SystemStatusThenTheWmiLine) {
  testing::TempDir tmp;
  FakeWindows win;
  // Percent, mains state and seconds left come from here; the WMI line adds the other four fields
  // and contradicts the mains state on purpose.
  win.os = OsBatteryStatus{81, false, 5400};
  win.wmi_live = "11900;0;8000;False;True;36000\r\n";
  BatteryLive want;
  want.percent = 81;
  want.plugged = false;  // the system's answer stands over PowerOnline
  want.charging = false;
  want.voltage_v = 11.9;
  want.rate_w = -8.0;
  want.remaining_mwh = 36000;
  want.seconds_left = 5400;
  expect_live(windows_read_live(win.sources(tmp.path())), want);
  ASSERT_EQ(win.calls.size(), 1u);
  EXPECT_EQ(win.calls[0].second, std::chrono::seconds(4));

  FakeWindows charging;
  // The zero seconds must come out as absent, and so must the mains state, since neither source
  // gives a usable one.
  charging.os = OsBatteryStatus{55, std::nullopt, 0};  // no estimate while charging
  charging.powershell_status = Status::timed_out;
  charging.wmi_live = "11900;9000;0;True;True;36000";
  BatteryLive partial;
  partial.percent = 55;
  expect_live(windows_read_live(charging.sources(tmp.path())), partial);
}

TEST(WindowsLive, MachineWithoutBattery) {
  testing::TempDir tmp;
  FakeWindows win;  // no system battery status, WMI has no instance and prints nothing
  EXPECT_FALSE(windows_battery_present(win.sources(tmp.path())));
  expect_live(windows_read_live(win.sources(tmp.path())), BatteryLive{});
}

// Runs presence, health and live state over recorded trees, one per kind of machine.
TEST(Sysfs, LaptopsAndADesktopWithAWirelessMouse) {
  struct Case {
    const char* tree;
    bool present;
    BatteryHealth health;
    BatteryLive live;
  };
  // Health is derived as 100 minus wear, so a row states only the wear.
  auto health = [](std::optional<std::string> name, std::optional<std::string> chem, double design,
                   double full, std::optional<std::int64_t> cycles, double wear) {
    return BatteryHealth{std::move(name), std::move(chem), design, full, cycles, wear,
                         100.0 - wear};
  };
  // The first laptop holds more than its design, 50060 of 47520 mWh, so wear is 0 and the zero
  // count stays; its 49450 mWh at 4.83 W last 36857 s. The second has its capacities through
  // charge and design voltage, and no power reading, hence no rate. The third is charging, so it
  // gets no time left. The desktop's mouse battery must not count as the machine's own.
  const Case cases[] = {
      {"laptop_discharging", true, health("LNV-45N1", "Li-ion", 47520, 50060, 0, 0.0),
       BatteryLive{98, false, false, 12.229, -4.83, 49450, 36857}},
      {"laptop_charge_units", true, health("PABAS0241231", "Li-ion", 41040, 39033.6, 0, 4.9),
       BatteryLive{21, std::nullopt, false, 10.663, std::nullopt, 8265, std::nullopt}},
      {"laptop_charging", true, health("SMP", "Li-polímero", 57000, 48450, 412, 15.0),
       BatteryLive{62, true, true, 12.345, 24.69, 30039, std::nullopt}},
      {"desktop_wireless_mouse", false, BatteryHealth{}, BatteryLive{}},
      {"absent", false, BatteryHealth{}, BatteryLive{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    const auto root = kSysfs / c.tree;
    EXPECT_EQ(sysfs_battery_present(root), c.present);
    expect_health(sysfs_read_health(root), c.health);
    expect_live(sysfs_read_live(root), c.live);
  }
}

// BAT0 is an empty slot and has to be passed over for BAT1, which has no present file and so
// counts as there.
TEST(Sysfs, EmptySlotUnknownStatusAndJunkValues) {
  testing::TempDir tmp;
  const auto root = tmp / "power_supply";
  testing::write_text(root / "BAT0/type", "Battery\n");
  testing::write_text(root / "BAT0/present", "0\n");
  testing::write_text(root / "BAT1/type", "Battery\n");
  testing::write_text(root / "BAT1/status", "Unknown\n");
  testing::write_text(root / "BAT1/technology", "Unknown\n");
  testing::write_text(root / "BAT1/capacity", "\xff\xfe\n");
  // Not a number, and there is no charge_* file to fall back on, so the design capacity is absent
  // and no wear can be derived.
  testing::write_text(root / "BAT1/energy_full_design", "lots\n");
  testing::write_text(root / "BAT1/energy_full", "40000000\n");
  // A valid 9 W that must not show up as a rate, because the status is unknown.
  testing::write_text(root / "BAT1/power_now", "9000000\n");
  testing::write_text(root / "BAT1/cycle_count", "-\n");
  testing::write_text(root / "BAT1/manufacturer", "Cell\xe9 Works\n");
  testing::write_text(root / "AC0/type", "Mains\n");
  testing::write_text(root / "AC0/online", "1\n");

  EXPECT_TRUE(sysfs_battery_present(root));
  BatteryHealth want;
  want.name = "Cell\xef\xbf\xbd Works";  // the bad byte replaced
  want.full_charge_capacity_mwh = 40000;
  expect_health(sysfs_read_health(root), want);
  BatteryLive live;
  live.plugged = true;  // an unknown status gives no direction, so no rate either
  expect_live(sysfs_read_live(root), live);
}

// The same battery at 12 V under three statuses; the sign of the result has to come from the
// status, not from current_now.
TEST(Sysfs, DriversThatSignTheirCurrentStillFollowTheStatus) {
  testing::TempDir tmp;
  for (const auto& [status, current, rate] :
       {std::tuple{"Discharging", "-1500000", -18.0}, std::tuple{"Charging", "1500000", 18.0},
        std::tuple{"Full", "-1000", 0.0}}) {
    // Each status gets its own tree, so files of one case cannot leak into the next.
    const auto root = tmp / status;
    testing::write_text(root / "BAT0/type", "Battery\n");
    testing::write_text(root / "BAT0/status", std::string(status) + "\n");
    testing::write_text(root / "BAT0/current_now", std::string(current) + "\n");
    testing::write_text(root / "BAT0/voltage_now", "12000000\n");
    testing::write_text(root / "BAT0/energy_now", "36000000\n");
    const auto live = sysfs_read_live(root);
    EXPECT_TRUE(same(live.rate_w, rate)) << status;
    // 36000 mWh at 18 W is 36000 * 3.6 / 18 = 7200 s, expected only while discharging.
    EXPECT_EQ(live.seconds_left, rate < 0 ? std::optional<std::int64_t>(7200) : std::nullopt);
  }
}

}  // namespace
}  // namespace orvo::inventory
