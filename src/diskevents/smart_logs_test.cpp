// The SMART logs of one drive, read through a scripted smartctl from recorded reports, and
// through the real smartctl of this machine for a drive that does not answer.
#include "diskevents/smart_logs.h"

#include <gtest/gtest.h>
#include <time.h>

#include "common/text.h"
#include "diskevents/smartctl_script_test_util.h"
#include "platform/files.h"
#include "testing/test_util.h"

namespace orvo::diskevents {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testsupport::Answer;
using testsupport::file_answer;
using testsupport::json_answer;
using testsupport::ScriptedSmartctl;

// ORVO_TESTDATA has to expand to a string literal, because it is joined to the next one at compile
// time. The closing slash lets callers append a bare file name.
const std::string kData = ORVO_TESTDATA "/smart_logs/";

// Precondition: the named file exists and holds valid JSON, since both results are dereferenced
// directly. A new object is returned on each call, so a test can edit its report without touching
// another's.
Json fixture(const std::string& name) {
  return *common::parse_json(*platform::read_file(kData + name));
}

// Collects the member names into an array in iteration order. Arrays compare element by element,
// so a check against this result covers the order of the keys as well as their presence.
Json keys_of(const Json& j) {
  Json keys = Json::array();
  for (const auto& item : j.items()) keys.push_back(item.key());
  return keys;
}

// ---- Labels and small rules.

TEST(SelfTestStatus, LabelsAndFailureFollowTheTableThenTheKeywords) {
  // One status text with the two answers derived from it. The label and the failed flag come from
  // separate functions, so a text may keep its own wording as label and still count as a failure.
  struct Case {
    const char* status;
    const char* label;
    bool failed;
  };
  // The second row shows that outer spaces, letter case and a plural "errors" do not matter.
  // "Completed: unknown" finds no label and is shown as it stands, yet it fails, while
  // "Interrupted (host reset)" is also shown as it stands and does not fail. Empty and blank texts
  // both become a dash.
  const Case cases[] = {
      {"Completed without error", "OK — sem erro", false},
      {"  completed without errors ", "OK — sem erro", false},
      {"No self-test in progress", "Nenhum teste em andamento", false},
      {"Short self-test in progress", "Teste Short em andamento", false},
      {"Extended self-test in progress", "Teste Long em andamento", false},
      {"ABORTED BY HOST", "Abortado pelo operador", false},
      {"Aborted: Self-test command", "Abortado (comando)", false},
      {"Aborted: Controller Reset", "Abortado (reset do controlador)", false},
      {"Aborted: Namespace removal", "Abortado (namespace)", false},
      {"Aborted: Format NVM command", "Abortado (format)", false},
      {"Aborted: Sanitize operation", "Abortado", false},
      {"Fatal or unknown error", "FALHOU — erro grave", true},
      {"Completed with error", "FALHOU", true},
      {"Failed", "FALHOU", true},
      {"Completed: read failure", "FALHOU", true},
      {"Completed: failed segments", "FALHOU", true},
      {"Completed: unknown", "Completed: unknown", true},
      {"Self-test routine in progress", "Em andamento", false},
      {"in progress, 10% remaining", "Em andamento", false},
      {"Interrupted (host reset)", "Interrupted (host reset)", false},
      {"Vendor (0xdf)", "Vendor (0xdf)", false},
      {"", "—", false},
      {"   ", "—", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(detail::pt_status(c.status), c.label);
    EXPECT_EQ(detail::selftest_entry_failed(c.status), c.failed);
  }
}

TEST(SelfTestStatus, StringFieldTakesAnObjectsTextThenItsValue) {
  // Each member is a different shape of the same kind of field: an object with text, an object
  // whose text is empty, an empty string, a bare number, null and an empty object.
  const auto obj = Json::parse(R"js({"a": {"string": "Short offline", "value": 1},
    "b": {"string": "", "value": 7}, "c": "", "d": 5, "e": null, "f": {}})js");
  EXPECT_EQ(detail::string_field(obj, {"a"}), "Short offline");
  // The empty "string" of b is passed over and its number 7 is returned as text.
  EXPECT_EQ(detail::string_field(obj, {"b"}), "7");
  // The names are tried in the order given. Here c, e and f hold nothing usable, so the search
  // goes on to d and turns the number 5 into text.
  EXPECT_EQ(detail::string_field(obj, {"c", "e", "f", "d"}), "5");
  EXPECT_EQ(detail::string_field(obj, {"c", "e", "f", "missing"}), std::nullopt);
  // A root that is an array gives no value and does not throw, even though the object inside it
  // has the member.
  EXPECT_EQ(detail::string_field(Json::array({obj}), {"a"}), std::nullopt);
}

// ---- Ways of reaching a drive.

TEST(SmartctlAttempts, NamesTypesOrderAndRepeats) {
  // This program is not run here. The path only has to come back as the first word of each
  // command.
  const fs::path exe = "/opt/tools/smartctl";
  SmartToolOptions linux_opts;
  linux_opts.smartctl_path = [exe] { return std::optional(exe); };
  linux_opts.windows = false;
  // Copied after the path is set, so the two option sets differ in the windows flag alone and any
  // difference in the attempts comes from that flag.
  SmartToolOptions windows_opts = linux_opts;
  windows_opts.windows = true;
  using Cmds = std::vector<std::string>;
  // The full Windows expansion of disk index 0: the index gives the letter a, the controller nvme0
  // with its namespace n1, and PhysicalDrive0. Within each group of names, the attempts with "-d
  // nvme" come before the plain ones. Two cases below share this list.
  const Cmds disk0 = {"-d nvme /dev/sda",
                      "/dev/sda",
                      "-d nvme /dev/nvme0",
                      "-d nvme /dev/nvme0n1",
                      "/dev/nvme0",
                      "/dev/nvme0n1",
                      R"js(-d nvme \\.\PhysicalDrive0)js",
                      R"js(\\.\PhysicalDrive0)js"};
  struct Case {
    const char* device;
    bool windows;
    Cmds expected;  // each attempt as its command without action flags
  };
  // The order inside each expected list matters, because the attempts are made in that order.
  // Index 26 yields no names, being one past the 26 letters a to z that start at 0. In the
  // "/DEV/SDC" case, index 2 would add /dev/sdc again, and the comparison that ignores case drops
  // it.
  const Case cases[] = {
      {R"js({"device": " /dev/sda ", "protocol": "ATA"})js", false, {"/dev/sda"}},
      {R"js({"device": "/dev/nvme0", "index": 1000, "protocol": "NVMe"})js",
       false,
       {"-d nvme /dev/nvme0", "-d nvme /dev/nvme0n1", "/dev/nvme0", "/dev/nvme0n1"}},
      // Linux numbers SCSI disks and NVMe controllers apart: disk 1 is /dev/sdb only.
      {R"js({"device": "/dev/sdb", "index": 1, "protocol": "ATA"})js", false, {"/dev/sdb"}},
      {R"js({"device": "\\\\.\\PhysicalDrive1", "index": 1, "protocol": "SATA"})js",
       true,
       {"-d nvme /dev/sdb", "/dev/sdb", "-d nvme /dev/nvme1", "-d nvme /dev/nvme1n1", "/dev/nvme1",
        "/dev/nvme1n1", R"js(-d nvme \\.\PhysicalDrive1)js", R"js(\\.\PhysicalDrive1)js"}},
      {R"js({"index": 0, "device_type": "NVMe"})js", true, disk0},
      // The same command in another case is tried once.
      {R"js({"device": "/DEV/SDC", "index": 2, "protocol": "ATA"})js",
       true,
       {"-d nvme /DEV/SDC", "/DEV/SDC", "-d nvme /dev/nvme2", "-d nvme /dev/nvme2n1", "/dev/nvme2",
        "/dev/nvme2n1", R"js(-d nvme \\.\PhysicalDrive2)js", R"js(\\.\PhysicalDrive2)js"}},
      {R"js({"device": "/dev/sda", "source": "Windows NVMe IOCTL (Health Log 02h)"})js",
       false,
       {"-d nvme /dev/sda", "/dev/sda"}},
      // Disk numbers out of range, not integers, or truth values add no names.
      {R"js({"index": 26})js", true, {}},
      {R"js({"index": "1"})js", true, {}},
      {R"js({"index": true})js", true, {}},
      {R"js({"device": "   "})js", false, {}},
      // A name that smartctl would read as an option never reaches it.
      {R"js({"device": "--set=standby,now", "protocol": "ATA"})js", false, {}},
      {R"js({"device": "-X", "index": 0, "device_type": "NVMe"})js", true, disk0},
      {"null", false, {}},
      // The type smartctl listed the drive with goes first: a disk behind a RAID controller
      // answers only under it.
      {R"js({"device": "/dev/bus/0", "smartctl_type": "megaraid,1", "protocol": "SCSI"})js",
       false,
       {"-d megaraid,1 /dev/bus/0", "/dev/bus/0"}},
      {R"js({"device": "/dev/sda", "index": 0, "smartctl_type": "sat+megaraid,0"})js",
       false,
       {"-d sat+megaraid,0 /dev/sda", "/dev/sda"}},
      {R"js({"device": "/dev/sda", "smartctl_type": "--set=standby,now"})js", false, {"/dev/sda"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    Cmds got;
    // The platform is chosen through the options and not by the machine running the test, so both
    // rule sets are covered on any host.
    for (const auto& a : detail::smartctl_open_attempts(Json::parse(c.device),
                                                        c.windows ? windows_opts : linux_opts)) {
      // With no action flags the command is just the program, the type options and the device
      // name, which is the part these cases are about.
      auto cmd = a.command({});
      // The program is checked and then removed, so that the expected lists hold only what follows
      // it. A mismatch stops the test here, before the first word is erased.
      ASSERT_EQ(cmd.front(), exe.string());
      cmd.erase(cmd.begin());
      got.push_back(common::join(cmd, " "));
    }
    EXPECT_EQ(got, c.expected);
  }
  // Without a smartctl there is nothing to attempt: the list is empty even for a drive with a
  // usable name.
  SmartToolOptions none = linux_opts;
  none.smartctl_path = [] { return std::optional<fs::path>(); };
  EXPECT_TRUE(
      detail::smartctl_open_attempts(Json::parse(R"js({"device": "/dev/sda"})js"), none).empty());
}

TEST(SmartctlAttempts, ActionFlagsGoBetweenTheHeadAndTheName) {
  // The first member is the head, meaning the program and its type options, and the second is the
  // device name. command() puts the flags between them, so the name stays the last argument.
  const detail::SmartctlAttempt a{{"smartctl", "-d", "nvme"}, "/dev/nvme0"};
  EXPECT_EQ(a.command({"-t", "short"}),
            (std::vector<std::string>{"smartctl", "-d", "nvme", "-t", "short", "/dev/nvme0"}));
}

// ---- Reading the logs.

class SmartLogs : public ::testing::Test {
 protected:
  // dir_ must be declared before tool_: members are initialised in order of declaration and tool_
  // is built from a path inside dir_. Destruction runs the other way round, so the tool goes
  // before its folder.
  testing::TempDir dir_;
  ScriptedSmartctl tool_{dir_ / "tool"};
};

TEST(SmartLogsRecorded, ReportsGiveTheirLogsCurrentTestAndSummary) {
  // One recorded report, the device record it is asked for, and the parts of the reading that must
  // come out. smart_passed is optional, so a missing verdict can be told from a failed one.
  struct Case {
    const char* fixture;
    const char* device;
    const char* summary;
    std::size_t selftest_rows;
    const char* newest_selftest;  // JSON, or "" for none
    const char* errors;           // JSON array
    std::int64_t error_count;     // the drive's own total
    const char* current;          // JSON
    const char* serial;
    std::optional<bool> smart_passed;
  };
  // ATA reports give what remains, so "10% remaining" turns into percent 90, and the summary shows
  // that figure. The serial comes from the device record when it has one, as with "Z-OWN", and
  // otherwise from the report. An ATA current test carries remaining_percent, while the NVMe form
  // has no such key.
  const Case cases[] = {
      {"ata_wd140edfz_testing.json",
       R"js({"device": "/dev/sdb", "protocol": "ATA", "model": "WDC WD140EDFZ-11A0VA0"})js",
       "Firmware testando agora: Em andamento (90%)", 12,
       R"js({"kind": "Short offline", "status": "Completed without error",
           "status_pt": "OK — sem erro", "when_hours": 1708, "remaining_percent": null,
           "failed": false, "protocol": "ATA"})js",
       "[]", 0,
       R"js({"protocol": "ATA", "in_progress": true, "status": "in progress, 10% remaining",
           "status_pt": "Em andamento", "percent": 90, "remaining_percent": 10})js",
       "9RK1XXXX", true},
      {"ata_860evo_extended_logs.json", R"js({"device": "/dev/sda", "protocol": "ATA"})js",
       "Último self-test: OK — sem erro (Short offline)", 12,
       R"js({"kind": "Short offline", "status": "Completed without error",
           "status_pt": "OK — sem erro", "when_hours": 14417, "remaining_percent": null,
           "failed": false, "protocol": "ATA"})js",
       "[]", 0,
       R"js({"protocol": "ATA", "in_progress": false, "status": "completed without error",
           "status_pt": "OK — sem erro", "percent": null, "remaining_percent": null})js",
       "S3YZNB0KB00864E", true},
      {"ata_error_log_and_read_failure.json",
       R"js({"device": "/dev/sdc", "protocol": "SATA", "serial": "Z-OWN"})js",
       "Histórico: 1 self-test(s) com falha no log (aviso de inventário).", 2,
       R"js({"kind": "Short offline", "status": "Completed: read failure", "status_pt": "FALHOU",
           "when_hours": 5013, "remaining_percent": 90, "failed": true, "protocol": "ATA"})js",
       R"js([{"when_hours": 5012, "detail": "Error: UNC at LBA = 0x0a3b5c4d = 171662413",
            "severity": "ATA"},
           {"when_hours": 4990, "detail": "UNC", "severity": "ATA"},
           {"when_hours": null, "detail": "Erro SMART", "severity": "ATA"}])js",
       3,
       R"js({"protocol": "ATA", "in_progress": false, "status": "completed: read failure",
           "status_pt": "FALHOU", "percent": null, "remaining_percent": null})js",
       "Z-OWN", false},
      {"nvme_rocket4_error_log.json", R"js({"device": "/dev/nvme0", "protocol": "NVMe"})js",
       "4871 registro(s) no log de erro (histórico).", 0, "",
       R"js([{"when_hours": null, "detail": "NVMe Error Log: 4871 entradas acumuladas (lidas agora: 16). Contador histórico — não é FAIL sozinho.", "protocol": "NVMe"}])js",
       4871,
       R"js({"protocol": "NVMe", "in_progress": false, "status": "No self-test in progress",
           "status_pt": "Nenhum teste em andamento", "percent": null})js",
       "6D1107091C9583054511", true},
      // Counted errors without the error-information log give no row.
      {"nvme_mp510_health_only.json", R"js({"device": "/dev/nvme0", "protocol": "NVMe"})js",
       "Sem erros recentes no log · sem histórico de self-test (comum em alguns NVMe).", 0, "",
       "[]", 0,
       R"js({"protocol": null, "in_progress": false, "status": "—", "status_pt": "—",
           "percent": null})js",
       "yes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    // Each case gets its own folder and its own tool, so the calls counted at the end of the loop
    // body belong to this case alone.
    testing::TempDir dir;
    ScriptedSmartctl tool(dir / "tool");
    tool.on("read", {file_answer(kData + c.fixture)});
    const auto diag = read_smart_diagnostic_logs(Json::parse(c.device), tool.options());
    const auto j = to_json(diag);
    EXPECT_TRUE(diag.ok);
    EXPECT_EQ(j["summary"], c.summary);
    EXPECT_EQ(diag.selftest_entries.size(), c.selftest_rows);
    // An empty string stands for "no row expected" and is not valid JSON, so it must not reach the
    // parser. The row count above already covers those cases.
    if (*c.newest_selftest) {
      EXPECT_EQ(j["selftest_entries"][0], Json::parse(c.newest_selftest));
    }
    EXPECT_EQ(j["error_entries"], Json::parse(c.errors));
    EXPECT_EQ(diag.error_count, c.error_count);
    EXPECT_EQ(j["current"], Json::parse(c.current));
    EXPECT_EQ(diag.serial, c.serial);
    EXPECT_EQ(diag.smart_passed, c.smart_passed);
    // Pins the names and the order of the top-level keys of a full reading. The shorter forms, for
    // a drive without a reading and for a refused USB drive, have fewer keys.
    EXPECT_EQ(keys_of(j), Json::parse(R"js(["ok", "model", "serial", "device", "usb", "summary",
        "error_entries", "selftest_entries", "current", "error_count", "selftest_fail_count",
        "smart_passed"])js"));
    // The first way of asking already answered.
    EXPECT_EQ(tool.calls().size(), 1u);
  }
}

TEST_F(SmartLogs, TheFirstQueryAsksForEveryLogAndTheDeviceModelWins) {
  tool_.on("read", {file_answer(kData + "ata_wd4000_exit4.json")});
  const auto diag = read_smart_diagnostic_logs(
      Json::parse(R"js({"device": "/dev/sda", "protocol": "ATA", "model": "Disco do cliente"})js"),
      tool_.options());
  // One call is enough, and it has no "-d" option because the record is plain ATA. The list
  // compares whole command lines, so a changed flag or a second query fails here.
  EXPECT_EQ(tool_.calls(),
            (std::vector<std::string>{"-j -H -c -l error -l selftest -l xselftest /dev/sda"}));
  EXPECT_EQ(diag.model, "Disco do cliente");
  // The rows below are reached by index, so a shorter list must stop the test first.
  ASSERT_EQ(diag.selftest_entries.size(), 4u);
  // A kind that is not one of the usual self-tests keeps the text smartctl gave it.
  EXPECT_EQ(diag.selftest_entries[2].kind, "Vendor (0xdf)");
  EXPECT_EQ(diag.selftest_entries[3].when_hours, 1);
}

TEST(SmartLogsAnswers, ReportsThatSayNothingAboutTheDriveAreNoReading) {
  // One answer of smartctl and whether it counts as a reading of the drive.
  struct Case {
    const char* name;
    Answer answer;
    bool read;
  };
  // The exit status is taken from the JSON, or from the process when the JSON has none. Status 0
  // or 4 is enough by itself. Status 8 needs something about the drive beside it: with a
  // smart_status verdict it is a reading, alone it is not. An empty model_name does not count as
  // identity, so status 2 with it stays unread.
  const Case cases[] = {
      {"nothing but exit 0", json_answer(Json::parse(R"js({"smartctl": {"exit_status": 0}})js")),
       true},
      {"nothing but exit 4", json_answer(Json::parse(R"js({"smartctl": {"exit_status": 4}})js")),
       true},
      {"process exit 0, no status", json_answer(Json::object(), 0), true},
      {"process exit 2, no status", json_answer(Json::object(), 2), false},
      {"exit 8 with a verdict",
       json_answer(Json::parse(
           R"js({"smartctl": {"exit_status": 8}, "smart_status": {"passed": false}})js")),
       true},
      {"exit 8 alone", json_answer(Json::parse(R"js({"smartctl": {"exit_status": 8}})js")), false},
      {"exit 2 with empty identity",
       json_answer(Json::parse(R"js({"smartctl": {"exit_status": 2}, "model_name": ""})js")),
       false},
      {"device type unknown (recorded)", file_answer(kData + "local_vda_no_device_type.json", 1),
       false},
      {"open failed (recorded)", file_answer(kData + "local_vda_nvme_open_failed.json", 2), false},
      {"an array", {"[1, 2]", 0, "", 0}, false},
      {"not JSON", {"Smartctl: garbled \xff\xfe answer", 0, "", 0}, false},
      {"silence", {"", 0, "", 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    ScriptedSmartctl tool(dir / "tool");
    tool.on("read", {c.answer});
    auto options = tool.options();
    // The summary of a failed reading depends on this flag on Linux. Setting it keeps the expected
    // text the same whoever runs the test.
    options.elevated = true;
    const auto diag =
        read_smart_diagnostic_logs(Json::parse(R"js({"device": "/dev/sda"})js"), options);
    EXPECT_EQ(diag.ok, c.read);
    // An accepted answer ends the questions, so the second query must not appear. The checks after
    // this block are for refused answers only.
    if (c.read) {
      EXPECT_EQ(tool.calls().size(), 1u);
      continue;
    }
    // Both questions were asked before giving up.
    EXPECT_EQ(tool.calls(),
              (std::vector<std::string>{"-j -H -c -l error -l selftest -l xselftest /dev/sda",
                                        "-j -H -l error -l selftest /dev/sda"}));
    // The form without a reading: there is no "usb" or "smart_passed" key, and "current" shrinks
    // to two members. The record names no model, so the fallback "Disco" appears.
    EXPECT_EQ(to_json(diag), Json::parse(R"js({"ok": false, "model": "Disco", "serial": null,
        "device": "/dev/sda",
        "summary": "Não foi possível ler os logs (abra o Orvo como administrador ou o disco não responde).",
        "error_entries": [], "selftest_entries": [],
        "current": {"in_progress": false, "status_pt": "Sem leitura"},
        "error_count": 0, "selftest_fail_count": 0})js"));
  }
}

// Linux opens a drive for smartctl only for root: a run without it says why there is nothing.
TEST(SmartLogsNoReading, WithoutRootLinuxSaysItNeedsRoot) {
  // The two flags that choose the message, and the message they lead to.
  struct Case {
    bool windows, elevated;
    const char* summary;
  };
  // The root message needs both conditions at once, not Windows and not elevated. Changing either
  // one gives the general message.
  const Case cases[] = {
      {false, false, "Não foi possível ler os logs (requer root)."},
      {false, true,
       "Não foi possível ler os logs (abra o Orvo como administrador ou o disco não responde)."},
      {true, false,
       "Não foi possível ler os logs (abra o Orvo como administrador ou o disco não responde)."},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    ScriptedSmartctl tool(dir / "tool");
    // What smartctl answers when the device cannot be opened.
    tool.on("read", {file_answer(kData + "local_vda_nvme_open_failed.json", 2)});
    // The argument sets the platform the code believes it runs on, so the Windows row is tested on
    // Linux too.
    auto options = tool.options(c.windows);
    options.elevated = c.elevated;
    const auto diag =
        read_smart_diagnostic_logs(Json::parse(R"js({"device": "/dev/sda"})js"), options);
    EXPECT_EQ(diag.form, SmartDiag::Form::no_reading);
    // The flags are printed on failure because the cases have no name: "01" means not Windows and
    // elevated.
    EXPECT_EQ(diag.summary, c.summary) << c.windows << c.elevated;
  }
}

TEST_F(SmartLogs, TheShorterQueryIsTheFallback) {
  // The answers are used in order, one per call. The first is empty with exit status 1, so the
  // long query fails, and the recorded report then answers the short one. A plain ATA record with
  // one name has a single way in, so the second call goes to the same device.
  tool_.on("read", {{"", 1, "", 0}, file_answer(kData + "ata_860evo_extended_logs.json")});
  const auto diag = read_smart_diagnostic_logs(
      Json::parse(R"js({"device": "/dev/sda", "protocol": "ATA"})js"), tool_.options());
  EXPECT_TRUE(diag.ok);
  EXPECT_EQ(tool_.calls().back(), "-j -H -l error -l selftest /dev/sda");
}

TEST_F(SmartLogs, UsbDrivesAreRefusedUnlessTheDriveSaysFailed) {
  tool_.on("read", {file_answer(kData + "ata_wd140edfz_testing.json")});
  // Five records that each mark the drive as USB by a different member: the protocol, the
  // interface, the device type, or one of two smartctl type names. In the last two the protocol
  // looks like that of an internal drive, so the type has to decide.
  const char* const devices[] = {
      R"js({"device": "/dev/sdd", "protocol": "USB", "model": "Portátil", "serial": "X1"})js",
      R"js({"device": "/dev/sdd", "interface": "uas", "model": "Portátil", "serial": "X1"})js",
      R"js({"device": "/dev/sdd", "device_type": "Removable", "model": "Portátil", "serial": "X1"})js",
      // A bridge that passes the drive's own protocol through is known by smartctl's type.
      R"js({"device": "/dev/sdd", "protocol": "NVMe", "smartctl_type": "sntasmedia",
            "model": "Portátil", "serial": "X1"})js",
      R"js({"device": "/dev/sdd", "protocol": "ATA", "smartctl_type": "usbjmicron,0",
            "model": "Portátil", "serial": "X1"})js",
  };
  for (const char* device : devices) {
    SCOPED_TRACE(device);
    // The recorded report is readable and its verdict is passed, yet none of its rows come
    // through. The result keeps only the identity from the record and says why the logs are left
    // out.
    EXPECT_EQ(to_json(read_smart_diagnostic_logs(Json::parse(device), tool_.options())),
              Json::parse(R"js({"ok": false, "model": "Portátil", "serial": "X1",
                "device": "/dev/sdd", "usb": true,
                "summary": "Mídia USB — log SMART / self-test não confiáveis nesta ponte.",
                "error_entries": [], "selftest_entries": [],
                "current": {"in_progress": false, "status_pt": "N/D (USB)"},
                "error_count": 0, "selftest_fail_count": 0})js"));
  }
  // The drive is asked first: only its own FAILED verdict would make its logs count.
  EXPECT_FALSE(tool_.calls().empty());
}

TEST_F(SmartLogs, AUsbDriveThatSaysFailedKeepsItsLogs) {
  tool_.on("read", {file_answer(kData + "usb_jmicron_failing.json")});
  // The protocol says ATA, so the drive is known as USB only by its smartctl type. The report's
  // own failed verdict then lifts the refusal tested above.
  const SmartDiag d = read_smart_diagnostic_logs(
      Json::parse(R"js({"device": "/dev/sdb", "protocol": "ATA", "smartctl_type": "sntjmicron",
                        "model": "Doca", "serial": "X2"})js"),
      tool_.options());
  // ok and usb hold together here: the logs are accepted, and the caller can still see that they
  // came through a USB bridge.
  EXPECT_TRUE(d.ok);
  EXPECT_TRUE(d.usb);
  EXPECT_EQ(d.smart_passed, false);
  EXPECT_EQ(d.error_count, 56);
  EXPECT_EQ(d.selftest_fail_count, 3);
}

TEST_F(SmartLogs, StorageDeviceRecordsAreReadByTheirFields) {
  tool_.on("read", {file_answer(kData + "nvme_rocket4_error_log.json")});
  // A typed record must lead to the same behaviour as the JSON form: the NVMe protocol picks "-d
  // nvme", and the model given here wins over the one in the report.
  StorageDevice d;
  d.device = "/dev/nvme0";
  d.protocol = "NVMe";
  d.model = "Sabrent Rocket 4.0 1TB";
  const auto diag = read_smart_diagnostic_logs(d, tool_.options());
  EXPECT_EQ(diag.model, "Sabrent Rocket 4.0 1TB");
  EXPECT_EQ(
      tool_.calls(),
      (std::vector<std::string>{"-d nvme -j -H -c -l error -l selftest -l xselftest /dev/nvme0"}));
}

TEST(SmartLogSummary, RunningBeatsFailuresBeatsNewestBeatsErrorRows) {
  // The other reports are edited copies of this one. Each edit changes or removes just enough to
  // let the next rule of the summary decide.
  const auto base = fixture("ata_error_log_and_read_failure.json");
  auto running = base;
  // The failed row stays in the history, so this case shows that a running test comes first. The
  // new status carries no remaining figure, which is why the summary has no percentage.
  running["ata_smart_data"]["self_test"]["status"] =
      Json::parse(R"js({"value": 249, "string": "Self-test routine in progress"})js");
  auto passed_history = base;
  // Row 0 is the newest and the failed one of the two. Without it the history holds a single
  // passed test, so the summary names that entry.
  passed_history["ata_smart_self_test_log"]["standard"]["table"].erase(0);
  auto errors_only = base;
  // With the whole self-test log gone, the three error rows are all that is left to report.
  errors_only.erase("ata_smart_self_test_log");
  struct Case {
    const char* name;
    Json report;
    const char* summary;
  };
  const Case cases[] = {
      {"running", running, "Firmware testando agora: Em andamento"},
      {"failed history", base, "Histórico: 1 self-test(s) com falha no log (aviso de inventário)."},
      {"newest entry", passed_history, "Último self-test: OK — sem erro (Short offline)"},
      {"error rows", errors_only, "3 registro(s) no log de erro (histórico)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    ScriptedSmartctl tool(dir / "tool");
    tool.on("read", {json_answer(c.report)});
    EXPECT_EQ(
        read_smart_diagnostic_logs(Json::parse(R"js({"device": "/dev/sdc"})js"), tool.options())
            .summary,
        c.summary);
  }
}

TEST(SmartLogParsers, NvmeSelfTestLogAndErrorSummaryRow) {
  auto report = fixture("nvme_mp510_health_only.json");
  // The count alone gives no error row. The error-information log has to be present as well, so
  // the next statement adds it, even with an empty table.
  report["nvme_smart_health_information_log"]["num_err_log_entries"] = 3;
  report["nvme_error_information_log"] =
      Json::parse(R"js({"size": 64, "unread": 0, "table": []})js");
  // The completion figure of NVMe is already the part done, so 40 is reported as 40, with no
  // subtraction as in the ATA case. The last element of the table is a string and must be skipped
  // without spoiling the two rows before it.
  report["nvme_self_test_log"] = Json::parse(R"js({
    "current_self_test_operation": {"value": 1, "string": "Short self-test in progress"},
    "current_self_test_completion_percent": 40,
    "table": [
      {"self_test_code": {"value": 1, "string": "Short"},
       "self_test_result": {"value": 0, "string": "Completed without error"},
       "power_on_hours": 1200},
      {"self_test_code": {"value": 2, "string": "Extended"},
       "self_test_result": {"value": 7, "string": "Completed: failed segments"}, "segment": 3,
       "power_on_hours": 900},
      "not a row"]})js");
  testing::TempDir dir;
  ScriptedSmartctl tool(dir / "tool");
  tool.on("read", {json_answer(report)});
  const auto j = to_json(read_smart_diagnostic_logs(
      Json::parse(R"js({"device": "/dev/nvme0", "protocol": "NVMe"})js"), tool.options()));
  EXPECT_EQ(j["selftest_entries"], Json::parse(R"js([
    {"kind": "Short", "status": "Completed without error", "status_pt": "OK — sem erro",
     "when_hours": 1200, "remaining_percent": null, "failed": false, "protocol": "NVMe"},
    {"kind": "Extended", "status": "Completed: failed segments", "status_pt": "FALHOU",
     "when_hours": 900, "remaining_percent": null, "failed": true, "protocol": "NVMe"}])js"));
  // The added log has no "read" member, so the text says 0 entries were read while the count from
  // the health log is 3.
  EXPECT_EQ(j["error_entries"], Json::parse(R"js([{"when_hours": null,
    "detail": "NVMe Error Log: 3 entradas acumuladas (lidas agora: 0). Contador histórico — não é FAIL sozinho.",
    "protocol": "NVMe"}])js"));
  EXPECT_EQ(j["error_count"], 3);
  EXPECT_EQ(j["selftest_fail_count"], 1);
  EXPECT_EQ(j["current"], Json::parse(R"js({"protocol": "NVMe", "in_progress": true,
    "status": "Short self-test in progress", "status_pt": "Teste Short em andamento",
    "percent": 40})js"));
  EXPECT_EQ(j["summary"], "Firmware testando agora: Teste Short em andamento (40%)");
}

TEST(SmartLogCounts, TheDrivesOwnTotalsOverTheWholeLogs) {
  // A recorded report, the change made to it, and the totals expected beside the number of rows
  // listed. The totals may be larger than the rows can show, which is what these cases compare.
  struct Case {
    const char* name;
    const char* fixture;
    const char* patch;  // JSON merge patch of the recorded report
    std::int64_t error_count;
    std::int64_t selftest_fail_count;
    std::size_t rows_listed;
  };
  // Row 15 of the 860 EVO's 19-row extended self-test log turned into a read failure.
  Json evo_failure = Json::object();
  {
    auto table =
        fixture("ata_860evo_extended_logs.json")["ata_smart_self_test_log"]["extended"]["table"];
    // Index 14 is row 15, beyond the 12 rows that are listed. Only a count over the whole table
    // can find this failure.
    table[14]["status"] = {
        {"value", 121}, {"string", "Completed: read failure"}, {"passed", false}};
    // A merge patch replaces arrays as a whole and cannot reach one element, so the patch must
    // carry the complete table with its one changed row.
    evo_failure["ata_smart_self_test_log"]["extended"]["table"] = table;
  }
  // The first case keeps a pointer into this string, so it has to live as long as the table of
  // cases.
  const std::string evo_patch = common::dump(evo_failure);
  // In the second case the patch sets only the count. The rows of the recorded log stay, so 1234
  // is reported although the log holds three. The empty patch of the last case leaves its report
  // as recorded.
  const Case cases[] = {
      {"a failure past the listed rows still counts", "ata_860evo_extended_logs.json",
       evo_patch.c_str(), 0, 1, 12},
      {"an error log that counts more than it still holds", "ata_error_log_and_read_failure.json",
       R"js({"ata_smart_error_log": {"summary": {"count": 1234}}})js", 1234, 1, 2},
      {"NVMe: the error-information entries the drive counted", "nvme_rocket4_error_log.json", "{}",
       4871, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The report is loaded again for each case, so one patch cannot leak into the next.
    auto report = fixture(c.fixture);
    report.merge_patch(Json::parse(c.patch));
    testing::TempDir dir;
    ScriptedSmartctl tool(dir / "tool");
    tool.on("read", {json_answer(report)});
    const auto diag =
        read_smart_diagnostic_logs(Json::parse(R"js({"device": "/dev/sda"})js"), tool.options());
    EXPECT_EQ(diag.error_count, c.error_count);
    EXPECT_EQ(diag.selftest_fail_count, c.selftest_fail_count);
    EXPECT_EQ(diag.selftest_entries.size(), c.rows_listed);
  }
}

TEST(SmartLogParsers, AtaErrorRowsWinOverTheNvmeCount) {
  auto report = fixture("ata_error_log_and_read_failure.json");
  // Two NVMe logs are put into an ATA report. Together they would be enough for the NVMe summary
  // row, so its absence below shows that the ATA rows took precedence.
  report["nvme_error_information_log"] = Json::parse(R"js({"read": 16})js");
  report["nvme_smart_health_information_log"] = Json::parse(R"js({"num_err_log_entries": 9})js");
  testing::TempDir dir;
  ScriptedSmartctl tool(dir / "tool");
  tool.on("read", {json_answer(report)});
  const auto diag =
      read_smart_diagnostic_logs(Json::parse(R"js({"device": "/dev/sdc"})js"), tool.options());
  ASSERT_EQ(diag.error_entries.size(), 3u);
  // The NVMe row carries a protocol and the ATA rows do not, so an empty protocol on all three
  // proves where they came from.
  for (const auto& r : diag.error_entries) EXPECT_EQ(r.protocol, std::nullopt);
}

TEST(SmartLogParsers, TablesAreTriedInOrderAndCutAtTwelveRows) {
  Json rows = Json::array();
  // Fourteen rows are two more than the limit, so a result of 12 shows the cut and not merely the
  // length of the input.
  for (int i = 0; i < 14; ++i) {
    rows.push_back(
        {{"lifetime_hours", 100 + i}, {"error_description", "row " + std::to_string(i)}});
  }
  struct Case {
    const char* name;
    Json report;
    std::size_t count;
  };
  // The first place searched has a table, but an empty one. It must not end the search, or the
  // rows of the extended log would be lost.
  const Json summary_empty = {{"ata_smart_error_log", {{"summary", {{"table", Json::array()}}}}},
                              {"ata_smart_error_log_extended", {{"table", rows}}}};
  const Json extended_in_log = {{"ata_smart_error_log", {{"extended", {{"table", rows}}}}}};
  // The three elements of the summary table are not objects and give no rows, so the search goes
  // on to the extended log and its one row. Json::array is spelled out there because a braced list
  // with a single element can be taken as a copy of that element.
  const Json junk_rows = {{"ata_smart_error_log", {{"summary", {{"table", {1, "x", nullptr}}}}}},
                          {"ata_smart_error_log_extended", {{"table", Json::array({rows[0]})}}}};
  const Case cases[] = {
      {"summary empty, extended log", summary_empty, 12},
      {"extended table inside the error log", extended_in_log, 12},
      {"a table of non-objects yields nothing", junk_rows, 1},
      {"no table", Json::object(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::parse_ata_error_entries(c.report).size(), c.count);
  }
  // The selective log names its members differently: self_test_code, self_test_result,
  // power_on_hours and remaining in place of type, status, lifetime_hours and remaining_percent.
  // The parser has to accept both sets.
  const Json selective = {{"ata_smart_selective_self_test_log",
                           {{"table", Json::array({{{"self_test_code", "Selective"},
                                                    {"self_test_result", "Completed without error"},
                                                    {"power_on_hours", 0},
                                                    {"remaining", 30}}})}}}};
  const auto entries = detail::parse_ata_selftest_entries(selective);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, "Selective");
  EXPECT_EQ(entries[0].when_hours, std::nullopt);  // zero hours is no record
  EXPECT_EQ(entries[0].remaining_percent, 30);
}

TEST(SmartLogParsers, RunningTestFromTheAtaStatus) {
  struct Case {
    const char* status;
    bool in_progress;
    std::optional<std::int64_t> percent;
  };
  // The percentage is 100 minus what remains: 30 remaining gives 70, and no such member gives no
  // percentage. A wording with "in progress" is running in either letter case. For value 36,
  // adding "passed": false turns the answer from running to ended. The last case shows that an
  // ended test can still report 100.
  const Case cases[] = {
      {R"js({"value": 243, "string": "in progress, 30% remaining", "remaining_percent": 30})js",
       true, 70},
      {R"js({"value": 249, "string": "Self-test routine in progress"})js", true, std::nullopt},
      {R"js({"value": 241, "string": "IN PROGRESS"})js", true, std::nullopt},
      // A coded status without a verdict that does not say it completed is taken as running.
      {R"js({"value": 36, "string": "was interrupted by the host"})js", true, std::nullopt},
      {R"js({"value": 36, "string": "was interrupted by the host", "passed": false})js", false,
       std::nullopt},
      {R"js({"value": 5, "string": "completed having a test element that failed"})js", false,
       std::nullopt},
      {R"js({"value": 0, "string": "completed without error", "passed": true})js", false,
       std::nullopt},
      {R"js({"string": "progress unknown", "remaining_percent": 50})js", true, 50},
      {R"js({"string": "completed without error", "remaining_percent": 0, "passed": true})js",
       false, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Only the status is present in the report. The protocol must therefore follow from where the
    // status was found and not from any other member.
    const Json report = {{"ata_smart_data", {{"self_test", {{"status", Json::parse(c.status)}}}}}};
    const auto cur = detail::current_selftest_from_smartctl(report);
    EXPECT_EQ(cur.protocol, "ATA");
    EXPECT_EQ(cur.in_progress, c.in_progress);
    EXPECT_EQ(cur.percent, c.percent);
  }
}

TEST(SmartLogParsers, WrongTypesReadAsAbsent) {
  testing::TempDir dir;
  ScriptedSmartctl tool(dir / "tool");
  // Two kinds of mismatch are still read: numbers where text is expected, so type 5 and status 7
  // become "5" and "7", and the error count written as the string "2". The rest count as missing,
  // among them "abc" as hours and -1e300, which does not fit a 64-bit integer. The error table is
  // an object, so it gives no ATA rows and the NVMe row appears.
  tool.on("read", {json_answer(Json::parse(R"js({
    "serial_number": ["not", "text"],
    "smart_status": {"passed": "yes"},
    "ata_smart_data": {"self_test": {"status": "in progress"}},
    "nvme_self_test_log": [1, 2],
    "nvme_error_information_log": {"read": "many"},
    "nvme_smart_health_information_log": {"num_err_log_entries": "2"},
    "ata_smart_error_log": {"summary": {"table": {"0": {}}}},
    "ata_smart_self_test_log": {"standard": {"table": [
      {"type": 5, "status": {"string": 7}, "lifetime_hours": "abc", "remaining_percent": -1e300}]}}
  })js"))});
  // The record is wrong as well: a number as model falls back to "Disco", and an empty serial
  // becomes null.
  const auto j = to_json(read_smart_diagnostic_logs(
      Json::parse(R"js({"device": "/dev/sdc", "model": 12, "serial": ""})js"), tool.options()));
  EXPECT_EQ(j, Json::parse(R"js({"ok": true, "model": "Disco", "serial": null,
    "device": "/dev/sdc", "usb": false,
    "summary": "Último self-test: 7 (5)",
    "error_entries": [{"when_hours": null,
      "detail": "NVMe Error Log: 2 entradas acumuladas (lidas agora: 0). Contador histórico — não é FAIL sozinho.",
      "protocol": "NVMe"}],
    "selftest_entries": [{"kind": "5", "status": "7", "status_pt": "7", "when_hours": null,
      "remaining_percent": null, "failed": false, "protocol": "ATA"}],
    "current": {"protocol": null, "in_progress": false, "status": "—", "status_pt": "—",
                "percent": null},
    "error_count": 2, "selftest_fail_count": 0, "smart_passed": null})js"));
}

// ---- Record forms.

TEST(SmartDiagJson, EveryFormReadsBackToTheSameRecord) {
  testing::TempDir dir;
  ScriptedSmartctl tool(dir / "tool");
  // The first two devices each take one answer. The third meets the empty one with exit status 1
  // and ends without a reading. The last is a USB drive that does not say it failed, so it gives
  // the refused form.
  tool.on("read", {file_answer(kData + "ata_error_log_and_read_failure.json"),
                   file_answer(kData + "nvme_rocket4_error_log.json"),
                   {"", 1, "", 0}});
  std::vector<SmartDiag> diags;
  for (const char* device :
       {R"js({"device": "/dev/sdc"})js", R"js({"device": "/dev/nvme0", "protocol": "NVMe"})js",
        R"js({"device": "/dev/sdz"})js", R"js({"device": "/dev/sdu", "protocol": "usb"})js"}) {
    diags.push_back(read_smart_diagnostic_logs(Json::parse(device), tool.options()));
  }
  // These checks make sure that all three forms really are in the list. Otherwise the round trip
  // below could pass without having covered one of them.
  ASSERT_EQ(diags[0].form, SmartDiag::Form::reading);
  ASSERT_EQ(diags[1].form, SmartDiag::Form::reading);
  ASSERT_EQ(diags[2].form, SmartDiag::Form::no_reading);
  ASSERT_EQ(diags[3].form, SmartDiag::Form::usb);
  for (const auto& d : diags) {
    SCOPED_TRACE(common::dump(to_json(d)));
    // The record goes through text and back, not just through a Json object, so whatever the
    // written form would lose shows up as a difference.
    EXPECT_EQ(smart_diag_from_json(Json::parse(common::dump(to_json(d)))), d);
  }
  // Members of the wrong type must not throw. A text in "ok" is not taken as true.
  EXPECT_FALSE(smart_diag_from_json(Json::parse(R"js({"ok": "yes", "error_entries": 3})js")).ok);
}

// ---- The real smartctl of this machine.

TEST(SmartLogsRealTool, ADriveThatCannotBeOpenedIsNoReading) {
  const auto smartctl = platform::find_program("smartctl");
  // A machine without smartctl skips the test, so a missing tool is not reported as a failure.
  if (!smartctl) GTEST_SKIP() << "smartctl is not installed";
  testing::TempDir dir;
  SmartToolOptions options;
  options.smartctl_path = [smartctl] { return smartctl; };
  // smartctl answers both ways of asking (exit status 1 and 2) with a JSON report that names
  // no drive: that must not read as a drive with clean logs.
  const auto diag = read_smart_diagnostic_logs(
      Json{{"device", (dir / "nodisk").string()}, {"protocol", "NVMe"}}, options);
  EXPECT_FALSE(diag.ok);
  EXPECT_EQ(diag.form, SmartDiag::Form::no_reading);
  EXPECT_EQ(diag.current.status_pt, "Sem leitura");
}

// ---- Dump files.

class SmartDump : public ::testing::Test {
 protected:
  // tz_ is a member, so TZ is already set when SetUp runs. tzset then makes the C library take it
  // up, and a file name stamp built from local time matches the UTC one the tests expect.
  void SetUp() override { ::tzset(); }

  // Joins the scripted tool to a fixed clock. With the time held still, the full file names can be
  // compared, for example the ending "_20260305_070809".
  SmartDumpOptions options() const {
    SmartDumpOptions o;
    o.tool = tool_.options();
    // 2026-03-05 07:08:09 UTC.
    o.now = [] { return std::chrono::system_clock::from_time_t(1772694489); };
    return o;
  }

  // Declared as a member so that it is in place before SetUp and lasts for the whole test.
  testing::ScopedEnv tz_{"TZ", "UTC"};
  testing::TempDir dir_;
  ScriptedSmartctl tool_{dir_ / "tool"};
};

TEST_F(SmartDump, WritesTheTextAndJsonReportsUnderTheDrivesName) {
  const auto text = *platform::read_file(kData + "local_vda_text_report.txt");
  // The text report comes with exit status 1 and is still expected in the dump: text that says
  // something is kept even if smartctl did not end with 0.
  tool_.on("text", {{text, 1, "", 0}})
      .on("read", {file_answer(kData + "ata_error_log_and_read_failure.json")});
  // Neither folder exists yet, so the export has to create both levels.
  const auto dest = dir_ / "dumps" / "nested";
  const auto r = export_smart_text_dump(
      Json::parse(R"js({"device": "/dev/sdc", "serial": "ZFL0AB12", "model": "ST2000"})js"), dest,
      options());
  const auto base = (dest / "smart_ZFL0AB12_20260305_070809").string();
  EXPECT_EQ(to_json(r), (Json{{"ok", true},
                              {"paths", {base + ".txt", base + ".json"}},
                              {"message", "Dump SMART salvo (2 arquivo(s))."}}));
  // The text file must hold exactly what smartctl printed, with nothing added or trimmed.
  EXPECT_EQ(platform::read_file(base + ".txt"), text);
  const auto json_text = *platform::read_file(base + ".json");
  EXPECT_EQ(common::parse_json(json_text), fixture("ata_error_log_and_read_failure.json"));
  // The content was compared as parsed JSON above, which ignores layout. This looks for a line
  // break and a two-space indent, so the file stays readable for people.
  EXPECT_NE(json_text.find("\n  \"json_format_version\": [\n"), std::string::npos);
  EXPECT_EQ(tool_.calls(),
            (std::vector<std::string>{"-a /dev/sdc", "-j -a -l error -l selftest /dev/sdc"}));
  // Nothing but the two files was left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator{}), 2);
}

TEST_F(SmartDump, TheDrivesNameIsMadeSafeForAFileName) {
  // Only the text report is scripted, so each export yields a single path. The one answer serves
  // all four cases.
  tool_.on("text", {{"report", 0, "", 0}});
  struct Case {
    const char* device;
    const char* name;
  };
  // Letters, digits, hyphen and underscore stay, and each other character becomes one underscore:
  // "../../" gives six. An accented letter gives one too, although it takes two bytes in UTF-8.
  // The serial is preferred, then the model, then "disco". The last serial has 43 characters and
  // is cut to 40, losing "XYZ".
  const Case cases[] = {
      {R"js({"device": "/dev/sda", "serial": "../../etc/x y", "model": "M"})js", "______etc_x_y"},
      {R"js({"device": "/dev/sda", "serial": "", "model": "Disco rígido ção"})js",
       "Disco_r_gido___o"},
      {R"js({"device": "/dev/sda"})js", "disco"},
      {R"js({"device": "/dev/sda", "serial": "S-1_abcdefghijklmnopqrstuvwxyz0123456789XYZ"})js",
       "S-1_abcdefghijklmnopqrstuvwxyz0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const auto r = export_smart_text_dump(Json::parse(c.device), dir_ / "out", options());
    ASSERT_EQ(r.paths.size(), 1u);
    EXPECT_EQ(fs::path(r.paths[0]).filename().string(),
              std::string("smart_") + c.name + "_20260305_070809.txt");
    // Together with the name check, this shows that a serial with "../" in it cannot move the file
    // out of the chosen folder.
    EXPECT_EQ(fs::path(r.paths[0]).parent_path(), dir_ / "out");
  }
}

TEST_F(SmartDump, NothingAnsweredWritesNothing) {
  // Text made only of white space counts as no answer, even with exit status 0. The JSON side
  // gives nothing either, so both halves of the export come up empty.
  tool_.on("text", {{"  \n", 0, "", 0}}).on("read", {{"", 2, "", 0}});
  const auto r =
      export_smart_text_dump(Json::parse(R"js({"device": "/dev/sda"})js"), dir_ / "out", options());
  EXPECT_EQ(to_json(r), Json::parse(R"js({"ok": false, "paths": [],
                                        "message": "Não foi possível exportar o SMART."})js"));
  // is_empty throws for a path that does not exist, so this also shows that the folder was made
  // before the drive failed to answer.
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

TEST_F(SmartDump, AFolderThatCannotBeMadeIsTheCallersError) {
  // A regular file stands where a folder is needed, so "sub" cannot be created beneath it. A
  // silent drive gives a result with ok false, but a bad destination reaches the caller as an
  // exception.
  testing::write_text(dir_ / "file", "x");
  EXPECT_THROW(export_smart_text_dump(Json::parse(R"js({"device": "/dev/sda"})js"),
                                      dir_ / "file" / "sub", options()),
               fs::filesystem_error);
}

}  // namespace
}  // namespace orvo::diskevents
