// The drive self-test against a scripted smartctl whose answers change from call to call, on a
// manual clock: start, poll, abort, and every end of a whole run with its exact record.
#include "diskevents/smart_selftest.h"

#include <gtest/gtest.h>

#include <map>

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
using Outcome = SelfTestRunResult::Outcome;

// Ends with a slash because the helpers append bare file names to it. It is built during static
// initialisation, so it has to stay above kAtaStart, which reads a recording through it while the
// globals are still being set up.
const std::string kData = ORVO_TESTDATA "/smart_logs/";

// Parses the recording anew on each call, so a test may change its copy without touching the next
// one. Both optionals are dereferenced unchecked: the named file has to exist and hold valid JSON.
Json fixture(const std::string& name) {
  return *common::parse_json(*platform::read_file(kData + name));
}

// Pairs a recorded console text with the exit code smartctl should end with. The two are
// independent, which lets a case combine a refusal text with exit 4 or a start text with exit 0.
Answer text(const std::string& name, int rc) { return file_answer(kData + name, rc); }

// Model and serial come back in the start and poll records, so the expected JSON further down
// repeats them. Even the poll that gets no readable answer reports them, as they are then taken
// from this description.
const char* const kAtaDrive =
    R"js({"device": "/dev/sdb", "protocol": "ATA", "model": "WDC WD140EDFZ-11A0VA0",
          "serial": "9RK1XXXX"})js";
// Has no serial: the start record therefore carries a null serial, while a successful poll fills
// it from the drive's own answer. The NVMe protocol also makes the start and the abort try "-d
// nvme" first and the plain device after it.
const char* const kNvmeDrive =
    R"js({"device": "/dev/nvme0", "protocol": "NVMe", "model": "Sabrent Rocket 4.0 1TB"})js";

// The recorded ATA drive in a given state: its running-test status and, when the drive logged
// a new test, that entry on top of its recorded history (newest there: Short, passed, 1708 h).
Answer ata_state(const char* status, const char* new_status = nullptr) {
  // A fresh copy of the recording, so states built one after another do not pile up entries in the
  // log.
  auto report = fixture("ata_wd140edfz_testing.json");
  // Replaces the whole status object, so nothing of the recorded status, such as its remaining
  // percentage, leaks into the new state.
  report["ata_smart_data"]["self_test"]["status"] = Json::parse(status);
  if (new_status) {
    auto& table = report["ata_smart_self_test_log"]["standard"]["table"];
    // Inserted at the front because the log is ordered newest first. The 1709 h, one more than the
    // recorded 1708 h, is what tells this run's entry from the older one; latest_hours checks for
    // exactly that number.
    table.insert(table.begin(), Json{{"type", {{"value", 1}, {"string", "Short offline"}}},
                                     {"status", Json::parse(new_status)},
                                     {"lifetime_hours", 1709}});
  }
  return json_answer(report);
}

// Status of a drive with no test running. It says "passed" too, so a run must not take it for a
// verdict on its own test: only a new log entry gives one.
const char* const kIdle =
    R"js({"value": 0, "string": "completed without error", "passed": true})js";
// The remaining share is turned round for display: 100 - 90 gives percent 10 in the poll record
// and 0.1 in the progress fractions.
const char* const kTesting =
    R"js({"value": 249, "string": "in progress, 90% remaining", "remaining_percent": 90})js";
const char* const kPassed =
    R"js({"value": 0, "string": "Completed without error", "passed": true})js";
// Logged as not passed and counted as a failure, unlike the two entries below, which are not
// passed either but end a run as stopped with failed false. The flag "passed" alone does not
// decide the outcome.
const char* const kReadFailure = R"js({"value": 121, "string": "Completed: read failure",
                                       "remaining_percent": 90, "passed": false})js";
const char* const kAbortedByHost =
    R"js({"value": 16, "string": "Aborted by host", "passed": false})js";
// Its text has no Portuguese label, so the record shows the drive's own wording unchanged, where
// the other entries get a translated one.
const char* const kInterrupted =
    R"js({"value": 33, "string": "Interrupted (host reset)", "passed": false})js";

// Fields are standard output, exit code, standard error and a delay. The exit code is 0, so only
// the unparsable text can make this count as no reading.
const Answer kGarbage{"smartctl: \x01\xff garbled", 0, "", 0};

// Works on its own copy, so the caller can still compare or convert the full record afterwards.
// Erasing a key that is not there does nothing, which lets one key list serve runs with and
// without a poll.
Json without(Json j, std::initializer_list<const char*> keys) {
  for (const char* k : keys) j.erase(k);
  return j;
}

// A run on a manual clock that moves only when the run waits.
struct Harness {
  // Has to be declared before tool, which is initialised from a path inside it; members are built
  // in declaration order and destroyed in reverse.
  testing::TempDir dir;
  ScriptedSmartctl tool{dir / "tool"};
  // Starts at 500 rather than zero, so elapsed time has to be taken as a difference from a reading
  // made before the run.
  common::FakeClock clock{500.0};
  std::vector<double> sleeps;
  std::vector<std::pair<std::string, double>> progress;
  // Counted up by the stop check of the parameterised test, not by the harness itself.
  int stop_checks = 0;

  // Wires the run to the scripted tool and the manual clock. The sleep callback keeps a pointer to
  // this harness, so the harness must outlive the returned host and must not be copied or moved in
  // the meantime.
  SelfTestRunHost host() {
    SelfTestRunHost h;
    h.tool = tool.options();
    h.clock = clock.fn();
    // Takes the place of a real wait: it records the requested seconds and moves the clock by
    // them. Without the advance, a drive that keeps testing would never reach its deadline.
    h.sleep = [this](double s) {
      sleeps.push_back(s);
      clock.advance(s);
    };
    return h;
  }
  // Keeps every report in order, phase included. As with the sleep callback, the returned function
  // points back at this harness.
  ProgressFn on_progress() {
    return [this](const std::string& phase, double f) { progress.emplace_back(phase, f); };
  }
  std::vector<double> fractions() const {
    std::vector<double> out;
    // Drops the phase after checking it. The check sits here, so a wrong phase name fails the test
    // only if that test asks for the fractions.
    for (const auto& [phase, f] : progress) {
      EXPECT_EQ(phase, "firmware_self_test");
      out.push_back(f);
    }
    return out;
  }
  bool aborted() const {
    for (const auto& c : tool.calls()) {
      // The flag stands first for a plain device and after "-d nvme" or the like otherwise, hence
      // two searches. The blank behind it keeps a longer word that begins the same way from
      // matching.
      if (c.rfind("-X ", 0) == 0 || c.find(" -X ") != std::string::npos) return true;
    }
    return false;
  }
};

// ---- One whole run per outcome.

struct RunCase {
  const char* name;
  const char* device;
  // Consumed in order, starting with the reading taken before the polls, so a run with two polls
  // needs three entries. When the list runs out its last answer serves again; the one-entry
  // scripts in the grace-time test depend on this for more than twenty polls.
  std::vector<Answer> reads;
  std::vector<Answer> starts;
  int stop_from_check;   // the stop check says yes from this call on (0: never)
  const char* expected;  // the record without start, poll and latest
  // 0.02 once the start is accepted, then what the polls show, then 1.0 when the run ends with an
  // answer. Runs that were stopped lack the 1.0, and runs that never started have an empty list.
  std::vector<double> progress;
  bool aborted;
  const char* poll_status_pt;  // the last poll's label; nullptr: no poll taken
  // Compared only when the outcome is finished, so the other cases leave it empty without that
  // being checked.
  std::optional<std::int64_t> latest_hours;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures; without
// it the parameter would appear as raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class SelfTestRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(SelfTestRun, EndsWithItsRecord) {
  const auto& c = GetParam();
  Harness h;
  // The abort is scripted for every case, also where none is expected, so an unwanted one gets a
  // normal answer and shows up in the check of h.aborted() instead of upsetting the run some other
  // way.
  h.tool.on("read", c.reads).on("start", c.starts).on("abort", {text("abort_ata.txt", 0)});
  // With 0 the first condition already fails and nothing is counted. With 1 the run stops before
  // any poll, leaving only 0.02; with 2 the first check lets one poll through, giving 0.02 and
  // 0.1, and the second stops the run.
  const StopCheck stop = [&] {
    return c.stop_from_check > 0 && ++h.stop_checks >= c.stop_from_check;
  };
  const auto r = run_firmware_self_test(Json::parse(c.device), "short", stop, h.on_progress(),
                                        std::nullopt, 4.0, h.host());
  const auto j = to_json(r);
  // The nested poll and latest records are checked by single fields below, and the start record
  // has tests of its own, so the expected text holds just the outer fields.
  EXPECT_EQ(without(j, {"start", "poll", "latest"}), Json::parse(c.expected));
  EXPECT_EQ(h.fractions(), c.progress);
  EXPECT_EQ(h.aborted(), c.aborted);
  // Reading the record back must give an equal result, so a field that is added to the struct but
  // forgotten in one of the two conversions fails here as soon as a case fills it.
  EXPECT_EQ(selftest_run_from_json(j), r);
  if (c.poll_status_pt) {
    // An assertion rather than an expectation, since the next line dereferences the optional.
    ASSERT_TRUE(r.poll);
    EXPECT_EQ(r.poll->status_pt, c.poll_status_pt);
  } else {
    EXPECT_FALSE(r.poll);
  }
  // A latest entry is required only of finished runs, and its hours have to be those of the
  // inserted entry, not of the recorded older one.
  if (r.outcome == Outcome::finished) {
    ASSERT_TRUE(r.latest);
    EXPECT_EQ(r.latest->when_hours, c.latest_hours);
  }
  // The first poll comes 1.5 s after the start, the next ones every 4 s.
  if (!h.sleeps.empty()) {
    EXPECT_EQ(h.sleeps.front(), 1.5);
  }
  for (std::size_t i = 1; i < h.sleeps.size(); ++i) EXPECT_EQ(h.sleeps[i], 4.0);
}

// An ATA start is tried one way, so a single answer is enough. The list is shared by the cases
// that need an accepted start.
const std::vector<Answer> kAtaStart{text("start_ata_begun.txt", 0)};

// In finished_and_passed the first read is the state before the polls, the accepted start gives
// 0.02, two testing reads give 0.1 each, and the fourth read shows a 1709 h entry on top of the
// 1708 h one, which ends the run with 1.0. The usb_bridge case scripts no read or start at all, as
// the run is declined on the protocol alone. In the unreadable case four garbled answers make two
// polls, and neither adds a progress value.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SelfTestRun,
    ::testing::Values(
        RunCase{"usb_bridge",
                R"js({"device": "/dev/sdd", "protocol": "USB", "model": "Portátil"})js",
                {},
                {},
                0,
                R"js({"ok": false, "kind": "short", "this_run": true, "failed": false,
                    "skipped": true,
                    "message": "USB: self-test do firmware não é confiável nesta ponte."})js",
                {},
                false,
                nullptr,
                std::nullopt},
        RunCase{"unsupported",
                kNvmeDrive,
                {file_answer(kData + "nvme_rocket4_error_log.json")},
                {text("start_nvme_not_supported.txt", 4)},
                0,
                R"js({"ok": false, "kind": "short", "this_run": true, "failed": false,
                    "skipped": true,
                    "message": "Não iniciou o self-test: Self-test functions not supported"})js",
                {},
                false,
                nullptr,
                std::nullopt},
        RunCase{"stopped_by_the_operator",
                kAtaDrive,
                {ata_state(kIdle), ata_state(kTesting)},
                kAtaStart,
                2,
                R"js({"ok": false, "kind": "short", "this_run": true, "failed": false,
                    "stopped": true, "message": "Self-test cancelado pelo operador."})js",
                {0.02, 0.1},
                true,
                "Em andamento",
                std::nullopt},
        RunCase{"stopped_before_the_first_poll",
                kAtaDrive,
                {ata_state(kIdle)},
                kAtaStart,
                1,
                R"js({"ok": false, "kind": "short", "this_run": true, "failed": false,
                    "stopped": true, "message": "Self-test cancelado pelo operador."})js",
                {0.02},
                true,
                nullptr,
                std::nullopt},
        RunCase{
            "finished_and_passed",
            kAtaDrive,
            {ata_state(kIdle), ata_state(kTesting), ata_state(kTesting), ata_state(kIdle, kPassed)},
            kAtaStart,
            0,
            R"js({"ok": true, "kind": "short", "this_run": true, "failed": false,
                    "stopped": false, "skipped": false,
                    "message": "Self-test short: OK — sem erro"})js",
            {0.02, 0.1, 0.1, 1.0},
            false,
            "OK — sem erro",
            1709},
        RunCase{"finished_before_any_progress_showed",
                kAtaDrive,
                {ata_state(kIdle), ata_state(kIdle, kPassed)},
                kAtaStart,
                0,
                R"js({"ok": true, "kind": "short", "this_run": true, "failed": false,
                    "stopped": false, "skipped": false,
                    "message": "Self-test short: OK — sem erro"})js",
                {0.02, 1.0},
                false,
                "OK — sem erro",
                1709},
        RunCase{"finished_and_failed",
                kAtaDrive,
                {ata_state(kIdle), ata_state(kTesting), ata_state(kIdle, kReadFailure)},
                kAtaStart,
                0,
                R"js({"ok": false, "kind": "short", "this_run": true, "failed": true,
                    "stopped": false, "skipped": false,
                    "message": "Self-test short: FALHOU — FALHOU"})js",
                {0.02, 0.1, 1.0},
                false,
                "FALHOU",
                1709},
        // Cut short from elsewhere (the storage tab's abort button, a reset): not a pass.
        RunCase{"aborted_by_the_host",
                kAtaDrive,
                {ata_state(kIdle), ata_state(kTesting), ata_state(kIdle, kAbortedByHost)},
                kAtaStart,
                0,
                R"js({"ok": false, "kind": "short", "this_run": true, "failed": false,
                    "stopped": true, "skipped": false,
                    "message": "Self-test short: Abortado pelo operador"})js",
                {0.02, 0.1, 1.0},
                false,
                "Abortado pelo operador",
                1709},
        RunCase{"interrupted_by_a_reset",
                kAtaDrive,
                {ata_state(kIdle), ata_state(kTesting), ata_state(kIdle, kInterrupted)},
                kAtaStart,
                0,
                R"js({"ok": false, "kind": "short", "this_run": true, "failed": false,
                    "stopped": true, "skipped": false,
                    "message": "Self-test short: Interrupted (host reset)"})js",
                {0.02, 0.1, 1.0},
                false,
                "Interrupted (host reset)",
                1709},
        // A drive seen testing that then cannot be read has not said how the test ended. Each
        // unreadable poll asks twice.
        RunCase{"unreadable_answers_while_testing",
                kAtaDrive,
                {ata_state(kIdle), ata_state(kTesting), kGarbage, kGarbage, kGarbage, kGarbage,
                 ata_state(kIdle, kPassed)},
                kAtaStart,
                0,
                R"js({"ok": true, "kind": "short", "this_run": true, "failed": false,
                    "stopped": false, "skipped": false,
                    "message": "Self-test short: OK — sem erro"})js",
                {0.02, 0.1, 1.0},
                false,
                "OK — sem erro",
                1709}),
    [](const auto& info) { return std::string(info.param.name); });

// An older entry that stays the newest and no progress ever shown: nothing is concluded from
// the old entry, and after the grace time the run is accepted without a trace.
TEST(SelfTestRunOpaque, NoTraceWithinTheGraceTimeIsAcceptedAsOpaque) {
  struct Case {
    const char* name;
    const char* device;
    std::vector<Answer> reads;
    std::vector<Answer> starts;
    double poll_s;
    double elapsed;  // the first poll at or after 90 s
    long waits;      // polls before it
  };
  // The first poll is at 1.5 s. With 4 s steps the 23rd falls at 1.5 + 22 * 4 = 89.5 s, still
  // within the grace time, and the next at 93.5 s ends the run. With 30 s steps the polls at 1.5,
  // 31.5 and 61.5 s are too early and the one at 91.5 s decides.
  const Case cases[] = {
      {"ata drive showing only its older test",
       kAtaDrive,
       {ata_state(kIdle)},
       kAtaStart,
       4.0,
       93.5,
       23},
      {"nvme drive without progress or log",
       kNvmeDrive,
       {file_answer(kData + "nvme_rocket4_error_log.json")},
       {text("start_nvme_begun.txt", 0)},
       30.0,
       91.5,
       3},
      {"unreadable answers from the start", kAtaDrive, {kGarbage}, kAtaStart, 30.0, 91.5, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.tool.on("read", c.reads).on("start", c.starts);
    const double begin = h.clock.now();
    // An empty stop check is allowed and means that nobody can cancel the run.
    const auto r = run_firmware_self_test(Json::parse(c.device), "short", {}, h.on_progress(),
                                          std::nullopt, c.poll_s, h.host());
    // Only start and poll are removed here, not latest: a record that carried the older log entry
    // as its result would fail this comparison.
    EXPECT_EQ(without(to_json(r), {"start", "poll"}),
              Json::parse(R"js({"ok": true, "kind": "short", "this_run": true, "failed": false,
      "stopped": false, "skipped": false, "opaque": true,
      "message": "Self-test short: comando aceito pelo disco. Este modelo não mostra progresso/histórico (comum em NVMe) — confie no SMART + verify sob carga."})js"));
    EXPECT_DOUBLE_EQ(h.clock.now() - begin, c.elapsed);
    const auto f = h.fractions();
    // One value per waiting poll, plus 0.02 for the start and 1.0 for the end. It is an assertion
    // because front() and back() below need a filled list.
    ASSERT_EQ(f.size(), static_cast<std::size_t>(c.waits + 2));
    EXPECT_EQ(f.front(), 0.02);
    // A poll without any sign of a test reports a fixed 0.08, since there is no percentage to
    // show. This holds for unreadable answers too, as long as the drive was never seen testing.
    EXPECT_EQ(std::count(f.begin(), f.end(), 0.08), c.waits);
    EXPECT_EQ(f.back(), 1.0);
    EXPECT_FALSE(h.aborted());
  }
}

TEST(SelfTestRunTimeout, TheDriveIsToldToAbortAndTheRunIsNotAFailure) {
  struct Case {
    const char* kind;
    // Empty selects the limit that belongs to the kind: 12 minutes for a short test and 480 for a
    // long one, as the messages below show.
    std::optional<double> timeout_s;
    double poll_s;
    const char* message;
    double elapsed;
  };
  // The time-out takes effect at the first poll time at or after the limit. For 30 s with 4 s
  // steps that is 1.5 + 8 * 4 = 33.5; for 720 s with 60 s steps 1.5 + 12 * 60 = 721.5; for 28800 s
  // with hourly steps 1.5 + 8 * 3600 = 28801.5. In the last case the 0.2 s step is raised to 1 s,
  // giving 1.5 + 4 * 1 = 5.5. Limits under a minute appear as 0 min.
  const Case cases[] = {
      {"short", 30.0, 4.0, "Self-test short demorou demais (>0 min) — cancelado.", 33.5},
      {"short", std::nullopt, 60.0, "Self-test short demorou demais (>12 min) — cancelado.", 721.5},
      {"LONG", std::nullopt, 3600.0, "Self-test long demorou demais (>480 min) — cancelado.",
       28801.5},
      // Polls are never closer than a second.
      {"short", 5.0, 0.2, "Self-test short demorou demais (>0 min) — cancelado.", 5.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Harness h;
    // The testing answer repeats for all later reads, so the drive never finishes and only the
    // limit can end the run.
    h.tool.on("read", {ata_state(kIdle), ata_state(kTesting)})
        .on("start", kAtaStart)
        .on("abort", {text("abort_ata.txt", 0)});
    const double begin = h.clock.now();
    const auto r = run_firmware_self_test(Json::parse(kAtaDrive), c.kind, {}, h.on_progress(),
                                          c.timeout_s, c.poll_s, h.host());
    // The record has a timeout key but neither stopped nor skipped, and failed stays false:
    // running out of time says nothing about the health of the drive.
    EXPECT_EQ(without(to_json(r), {"start", "poll"}), (Json{{"ok", false},
                                                            {"kind", common::to_lower(c.kind)},
                                                            {"this_run", true},
                                                            {"failed", false},
                                                            {"timeout", true},
                                                            {"message", c.message}}));
    EXPECT_DOUBLE_EQ(h.clock.now() - begin, c.elapsed);
    EXPECT_TRUE(h.aborted());
    // The last poll is kept in the result and still shows the test running, which is why the abort
    // has to be sent.
    ASSERT_TRUE(r.poll);
    EXPECT_TRUE(r.poll->in_progress);
    const auto calls = h.tool.calls();
    // Checks that "LONG" reaches smartctl in lower case, not only the record.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "-t " + common::to_lower(c.kind) + " /dev/sdb"),
              calls.end());
  }
}

// A custom time-out shorter than 90 s shortens the grace time too: with polls that take time,
// the last poll before the deadline ends past it and the run is opaque, not timed out.
TEST(SelfTestRunTimeout, ACustomTimeoutShortensTheGraceTime) {
  Harness h;
  h.tool.on("read", {file_answer(kData + "nvme_rocket4_error_log.json")})
      .on("start", {text("start_nvme_begun.txt", 0)});
  auto host = h.host();
  // Each smartctl run costs 3 s on the manual clock here, on top of the waits. Counted from the
  // accepted start, with one run per poll, polls begin at 1.5, 8.5, 15.5, 22.5 and 29.5 s. The
  // last begins before the 30 s limit and ends at 32.5 s, when the shortened grace time is over as
  // well.
  host.tool.runner = [&](const std::vector<std::string>& argv, const platform::RunOptions& o) {
    h.clock.advance(3.0);
    return platform::run_process(argv, o);
  };
  // The progress callback is empty as well as the stop check; a run has to work with neither.
  const auto r = run_firmware_self_test(Json::parse(kNvmeDrive), "short", {}, {}, 30.0, 4.0, host);
  EXPECT_EQ(r.outcome, Outcome::opaque) << to_json(r);
  EXPECT_FALSE(h.aborted());
}

TEST(SelfTestRunNoTool, WithoutSmartctlTheRunIsNotStarted) {
  Harness h;
  auto host = h.host();
  // Looks like a machine on which the program cannot be found. The run has to stop there, so no
  // answers are scripted.
  host.tool.smartctl_path = [] { return std::optional<fs::path>(); };
  const auto r = run_firmware_self_test(Json::parse(kAtaDrive), "short", {}, h.on_progress(),
                                        std::nullopt, 4.0, host);
  // Compared whole, with no key removed: a run that never started has no poll or latest key, and
  // its start record leaves out serial and device.
  EXPECT_EQ(to_json(r), Json::parse(R"js({"ok": false, "kind": "short", "this_run": true,
    "failed": false, "skipped": true, "message": "Não iniciou o self-test: smartctl ausente",
    "start": {"ok": false, "started": false, "kind": "short", "model": "WDC WD140EDFZ-11A0VA0",
              "message": "Não iniciou o self-test: smartctl ausente"}})js"));
  // Even the first 0.02 is reported only after the drive has accepted the start.
  EXPECT_TRUE(h.progress.empty());
}

TEST(SelfTestRunCallbacks, AThrowingProgressCallbackDoesNotEndTheRun) {
  Harness h;
  h.tool.on("read", {ata_state(kIdle), ata_state(kTesting), ata_state(kIdle, kPassed)})
      .on("start", kAtaStart);
  // Passes the typed device instead of JSON, so this run also covers that form of the call. The
  // model is left unset on purpose for the last check.
  StorageDevice d;
  d.device = "/dev/sdb";
  d.protocol = "ATA";
  // The callback throws at each report, from the start to the end, and the run must still read the
  // drive through to its new log entry.
  const auto r = run_firmware_self_test(
      d, "short", [] { return false; },
      [](const std::string&, double) { throw std::runtime_error("painel fechado"); }, std::nullopt,
      4.0, h.host());
  EXPECT_EQ(r.outcome, Outcome::finished);
  EXPECT_TRUE(r.ok);
  // The name used when a device has no model; it also appears in the messages shown to the user.
  EXPECT_EQ(r.start.model, "Disco");
}

// ---- Start, poll and abort on their own.

TEST(SelfTestStart, AnswersAndRefusals) {
  struct Case {
    const char* name;
    const char* device;
    const char* kind;
    // One answer for each way of addressing the drive, in the order they are tried.
    std::vector<Answer> answers;
    std::string expected;
    std::vector<std::string> calls;
  };
  const std::string short_message =
      "Teste Short (~1–2 min) iniciado em WDC WD140EDFZ-11A0VA0. O disco testa a si mesmo — não "
      "apaga arquivos do cliente.";
  // The output comes back with its inner line breaks but without the final one: the scripted text
  // ending in "has begun\n" is expected here without the newline.
  auto started = [&](const std::string& raw_tail) {
    return common::dump(Json{{"ok", true},
                             {"started", true},
                             {"kind", "short"},
                             {"model", "WDC WD140EDFZ-11A0VA0"},
                             {"serial", "9RK1XXXX"},
                             {"device", "/dev/sdb"},
                             {"message", short_message},
                             {"raw_tail", raw_tail}});
  };
  // A refused start leaves out serial, device and raw output; the reason is found only in the
  // message.
  auto not_started = [](const std::string& why) {
    return common::dump(Json{{"ok", false},
                             {"started", false},
                             {"kind", "short"},
                             {"model", "WDC WD140EDFZ-11A0VA0"},
                             {"message", "Não iniciou o self-test: " + why}});
  };
  const std::string ata_tail =
      "Sending command: \"Execute SMART Short self-test routine immediately in off-line mode\".\n"
      "Drive command \"Execute SMART Short self-test routine immediately in off-line mode\" "
      "successful.\n"
      "Testing has begun.\n"
      "Please wait 2 minutes for test to complete.\n"
      "Test will complete after Thu Dec 17 02:47:12 2026 UTC\n"
      "Use smartctl -X to abort test.";
  // The text counts before the exit code: "has begun" makes a start even with exit 1 and a
  // warning, and "not supported" makes a refusal even with exit 4. Without any text, exit 4 is a
  // start and exit 1 is a failure told by its number. An NVMe drive gets a second try without "-d
  // nvme", while a device listed with a smartctl type is addressed with just that type.
  const Case cases[] = {
      {"ata begun",
       kAtaDrive,
       "short",
       {text("start_ata_begun.txt", 0)},
       started(ata_tail),
       {"-t short /dev/sdb"}},
      {"unknown kind means short",
       kAtaDrive,
       "selective",
       {text("start_ata_begun.txt", 0)},
       started(ata_tail),
       {"-t short /dev/sdb"}},
      {"exit 4 without text counts as started",
       kAtaDrive,
       "short",
       {{"", 4, "", 0}},
       started(""),
       {"-t short /dev/sdb"}},
      {"a refusal wins over exit 4",
       kAtaDrive,
       "short",
       {text("start_nvme_not_supported.txt", 4)},
       not_started("Self-test functions not supported"),
       {"-t short /dev/sdb"}},
      {"begun wins over a warning",
       kAtaDrive,
       "short",
       {{"Warning: failed to read the selective log\nSelf-test has begun\n", 1, "", 0}},
       started("Warning: failed to read the selective log\nSelf-test has begun"),
       {"-t short /dev/sdb"}},
      {"silent failure",
       kAtaDrive,
       "short",
       {{"", 1, "", 0}},
       not_started("código 1"),
       {"-t short /dev/sdb"}},
      {"open failure on stderr",
       kAtaDrive,
       "short",
       {{"", 2, "Smartctl open device: /dev/sdb failed: No such device\n", 0}},
       not_started("Smartctl open device: /dev/sdb failed: No such device"),
       {"-t short /dev/sdb"}},
      {"denied, then the next way starts it",
       kNvmeDrive,
       "short",
       {text("open_permission_denied.txt", 2), text("start_nvme_begun.txt", 0)},
       common::dump(Json{
           {"ok", true},
           {"started", true},
           {"kind", "short"},
           {"model", "Sabrent Rocket 4.0 1TB"},
           {"serial", nullptr},
           {"device", "/dev/nvme0"},
           {"message",
            "Teste Short (~1–2 min) iniciado em Sabrent Rocket 4.0 1TB. O disco testa a si mesmo "
            "— não apaga arquivos do cliente."},
           {"raw_tail",
            "smartctl 7.4 2023-08-01 r5530 [x86_64-linux-6.8.1-arch1-1] (local build)\n"
            "Copyright (C) 2002-23, Bruce Allen, Christian Franke, www.smartmontools.org\n\n"
            "=== START OF SMART DATA SECTION ===\nSelf-test has begun\n"
            "Use smartctl -X to abort test"}}),
       {"-d nvme -t short /dev/nvme0", "-t short /dev/nvme0"}},
      {"a disk behind a RAID controller is asked the way it was listed",
       R"js({"device": "/dev/sdb", "protocol": "ATA", "model": "WDC WD140EDFZ-11A0VA0",
             "serial": "9RK1XXXX", "smartctl_type": "sat+megaraid,0"})js",
       "short",
       {text("start_ata_begun.txt", 0)},
       started(ata_tail),
       {"-d sat+megaraid,0 -t short /dev/sdb"}},
      {"every way refused: the last refusal is told",
       kNvmeDrive,
       "short",
       {text("open_permission_denied.txt", 2), text("start_nvme_not_supported.txt", 4)},
       common::dump(
           Json{{"ok", false},
                {"started", false},
                {"kind", "short"},
                {"model", "Sabrent Rocket 4.0 1TB"},
                {"message", "Não iniciou o self-test: Self-test functions not supported"}}),
       {"-d nvme -t short /dev/nvme0", "-t short /dev/nvme0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory and tool for each case, so the recorded calls and the position in the script
    // start from nothing.
    testing::TempDir dir;
    ScriptedSmartctl tool(dir / "tool");
    tool.on("start", c.answers);
    const auto r = start_firmware_self_test(Json::parse(c.device), c.kind, tool.options());
    EXPECT_EQ(common::dump(to_json(r)), c.expected);
    // Compares the full list, so an extra try after a success fails just as a missing one does.
    EXPECT_EQ(tool.calls(), c.calls);
    EXPECT_EQ(selftest_start_from_json(to_json(r)), r);
  }
}

TEST(SelfTestStart, KindsAndTheirLabels) {
  // Maps the kind as given to the kind sent to smartctl and the label in the message. Blanks and
  // capitals are dropped, so " LONG " becomes "long", and an empty kind falls back to a short
  // test.
  const std::map<std::string, std::pair<std::string, std::string>> kinds = {
      {" LONG ", {"long", "Long (pode levar horas)"}},
      {"conveyance", {"conveyance", "Conveyance"}},
      {"Offline", {"offline", "Offline"}},
      {"", {"short", "Short (~1–2 min)"}},
  };
  for (const auto& [kind, expected] : kinds) {
    SCOPED_TRACE(kind);
    testing::TempDir dir;
    ScriptedSmartctl tool(dir / "tool");
    tool.on("start", {{"Testing has begun.", 0, "", 0}});
    // Without a protocol there is no "-d" option, and without a model the message says "Disco".
    const auto r = start_firmware_self_test(Json::parse(R"js({"device": "/dev/sda"})js"), kind,
                                            tool.options());
    EXPECT_EQ(r.kind, expected.first);
    EXPECT_EQ(r.message, "Teste " + expected.second +
                             " iniciado em Disco. O disco testa a si mesmo — não apaga arquivos "
                             "do cliente.");
    EXPECT_EQ(tool.calls(), std::vector<std::string>{"-t " + expected.first + " /dev/sda"});
  }
}

TEST(SelfTestPoll, RunningFinishedAndSilentDrives) {
  struct Case {
    const char* name;
    const char* device;
    Answer answer;
    const char* expected;
  };
  // A running test has no completed key, and its latest entry is still the older one of 1708 h.
  // Otherwise completed is true, even with no reading at all, so a caller must look at ok before
  // taking it as the end of a test. Failed is false in that case too, since an unread drive has
  // shown no failure.
  const Case cases[] = {
      {"running", kAtaDrive, ata_state(kTesting),
       R"js({"ok": true, "in_progress": true, "status_pt": "Em andamento", "percent": 10,
           "latest": {"kind": "Short offline", "status": "Completed without error",
                      "status_pt": "OK — sem erro", "when_hours": 1708, "remaining_percent": null,
                      "failed": false, "protocol": "ATA"},
           "summary": "Firmware testando agora: Em andamento (10%)",
           "model": "WDC WD140EDFZ-11A0VA0", "serial": "9RK1XXXX"})js"},
      {"finished with a failure", kAtaDrive, ata_state(kIdle, kReadFailure),
       R"js({"ok": true, "in_progress": false, "status_pt": "FALHOU", "percent": null,
           "latest": {"kind": "Short offline", "status": "Completed: read failure",
                      "status_pt": "FALHOU", "when_hours": 1709, "remaining_percent": 90,
                      "failed": true, "protocol": "ATA"},
           "summary": "Histórico: 1 self-test(s) com falha no log (aviso de inventário).",
           "model": "WDC WD140EDFZ-11A0VA0", "serial": "9RK1XXXX",
           "completed": true, "failed": true, "kind": "Short offline"})js"},
      {"no history", kNvmeDrive, file_answer(kData + "nvme_rocket4_error_log.json"),
       R"js({"ok": true, "in_progress": false, "status_pt": "Nenhum teste em andamento",
           "percent": null, "latest": null,
           "summary": "4871 registro(s) no log de erro (histórico).",
           "model": "Sabrent Rocket 4.0 1TB", "serial": "6D1107091C9583054511",
           "completed": true, "failed": false})js"},
      {"no reading", kAtaDrive, kGarbage,
       R"js({"ok": false, "in_progress": false, "status_pt": "Sem leitura", "percent": null,
           "latest": null,
           "summary": "Não foi possível ler os logs (abra o Orvo como administrador ou o disco não responde).",
           "model": "WDC WD140EDFZ-11A0VA0", "serial": "9RK1XXXX",
           "completed": true, "failed": false})js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    ScriptedSmartctl tool(dir / "tool");
    // The single answer also serves the second attempt that an unreadable poll makes.
    tool.on("read", {c.answer});
    const auto p = poll_firmware_self_test(Json::parse(c.device), tool.options());
    EXPECT_EQ(to_json(p), Json::parse(c.expected));
    EXPECT_EQ(selftest_poll_from_json(to_json(p)), p);
  }
}

TEST(SelfTestAbort, TheFirstWayThatTakesTheAbortWins) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    bool ok;
    std::size_t calls;
  };
  // Either a clean exit or words that confirm the abort are enough: silence with exit 0 counts,
  // and so does "Cancelled." with exit 1. Permission denied is neither, so the next way is tried;
  // when both are refused, two calls were made and ok is false.
  const Case cases[] = {
      {"aborted", {text("abort_ata.txt", 0)}, true, 1},
      {"said so with exit 4", {{"Self-testing aborted!", 4, "", 0}}, true, 1},
      {"clean exit, no words", {{"", 0, "", 0}}, true, 1},
      {"second way", {text("open_permission_denied.txt", 2), {"Cancelled.", 1, "", 0}}, true, 2},
      {"refused everywhere", {text("open_permission_denied.txt", 2)}, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    ScriptedSmartctl tool(dir / "tool");
    tool.on("abort", c.answers);
    const auto r = abort_firmware_self_test(Json::parse(kNvmeDrive), tool.options());
    EXPECT_EQ(to_json(r),
              (Json{{"ok", c.ok},
                    {"model", "Sabrent Rocket 4.0 1TB"},
                    {"message", c.ok ? "Pedido de cancelamento enviado para Sabrent Rocket 4.0 1TB."
                                     : "Não foi possível cancelar o self-test."}}));
    EXPECT_EQ(tool.calls().size(), c.calls);
    // The way that names the NVMe type comes first, also in the cases where only the second one
    // succeeds.
    EXPECT_EQ(tool.calls().front(), "-d nvme -X /dev/nvme0");
  }
}

// ---- Time-outs of each smartctl run.

TEST(SelfTestTimeouts, EachActionHasItsOwnTimeoutAndAHungSmartctlIsNoAnswer) {
  testing::TempDir dir;
  ScriptedSmartctl tool(dir / "tool");
  // The text is valid JSON and the exit code is 0, so only the time-out can turn this into no
  // answer; the last field keeps the tool busy well beyond the 200 ms allowed below.
  const Answer hang{"{}", 0, "", 30};
  tool.on("read", {hang}).on("start", {hang}).on("abort", {hang}).on("text", {hang});
  std::map<std::string, std::vector<long long>> asked;  // action flag -> time-outs in ms
  auto options = tool.options();
  // Notes the time-out that was asked for and then runs with a much shorter one, so the real
  // limits of up to 45 s are checked without being waited for.
  options.runner = [&](const std::vector<std::string>& argv, const platform::RunOptions& o) {
    // The search skips the program path and takes the first action flag, wherever options such as
    // "-d" have put it.
    const auto action = std::find_if(argv.begin() + 1, argv.end(), [](const std::string& a) {
      return a == "-t" || a == "-X" || a == "-j" || a == "-a";
    });
    // A run with none of the known flags is filed under "?", which the final comparison does not
    // expect, so it cannot go unnoticed.
    asked[action == argv.end() ? "?" : *action].push_back(o.timeout.count());
    auto quick = o;
    quick.timeout = std::chrono::milliseconds(200);
    return platform::run_process(argv, quick);
  };
  const auto device = Json::parse(R"js({"device": "/dev/sda"})js");
  EXPECT_EQ(read_smart_diagnostic_logs(device, options).current.status_pt, "Sem leitura");
  EXPECT_EQ(start_firmware_self_test(device, "short", options).message,
            "Não iniciou o self-test: falha ao executar smartctl");
  EXPECT_FALSE(abort_firmware_self_test(device, options).ok);
  SmartDumpOptions dump;
  dump.tool = options;
  EXPECT_FALSE(export_smart_text_dump(device, dir / "dump", dump).ok);
  // Lists every smartctl run of the four actions together. The three "-j" runs come from the log
  // reading and the text export; start and abort make one run each and do not try again after a
  // time-out.
  EXPECT_EQ(asked,
            (std::map<std::string, std::vector<long long>>{
                {"-j", {20000, 20000, 20000}}, {"-t", {30000}}, {"-X", {20000}}, {"-a", {45000}}}));
}

// ---- The real smartctl of this machine.

TEST(SelfTestRealTool, ADriveThatCannotBeOpenedIsNotStarted) {
  const auto smartctl = platform::find_program("smartctl");
  // The test needs the real program, so a machine without it skips the test instead of failing.
  if (!smartctl) GTEST_SKIP() << "smartctl is not installed";
  testing::TempDir dir;
  SelfTestRunHost host;
  host.tool.smartctl_path = [smartctl] { return smartctl; };
  // No start is accepted, so the run has to return before its first wait. A call here fails the
  // test but does not stop it.
  host.sleep = [](double) { ADD_FAILURE() << "a run that never started must not wait"; };
  // The path lies in a fresh temporary directory where nothing was created, so no real drive can
  // be opened or made to test itself.
  const Json device{{"device", (dir / "nodisk").string()}, {"protocol", "NVMe"}};
  const auto r = run_firmware_self_test(device, "short", {}, {}, std::nullopt, 4.0, host);
  EXPECT_EQ(r.outcome, Outcome::not_started);
  // Both ways were refused (open failed, then unknown device type); the last one is told.
  EXPECT_TRUE(r.message.starts_with("Não iniciou o self-test: ")) << r.message;
  // Relies on the wording of the installed smartctl for the plain second way, which shows that the
  // last refusal replaced the first.
  EXPECT_TRUE(r.message.ends_with("Unable to detect device type")) << r.message;
  EXPECT_FALSE(abort_firmware_self_test(device, host.tool).ok);
}

}  // namespace
}  // namespace orvo::diskevents
