/*
 * Runs the capture from PowerShell output to written report files without starting PowerShell: a
 * fake environment supplies the process result, the other two sources, the admin flag and the
 * clock. Recorded outputs are compared with golden reports, and smaller tests take single stages
 * alone: running the dump, decoding its streams, parsing its text, naming the files and creating
 * the folder. The one test that calls the real run_ps is skipped on Windows.
 */
#include "sensors/sensor_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "platform/files.h"
#include "platform/powershell.h"
#include "testing/test_util.h"

namespace orvo::sensors::sensor_probe {
namespace {
using testing::local_tm;
namespace fs = std::filesystem;
using common::Json;
using platform::RunOptions;
using platform::RunResult;

// Each case folder below this one holds the recorded inputs and the two expected reports side by
// side.
const fs::path kData = fs::path(ORVO_TESTDATA) / "sensor_probe";

// A capture whose PowerShell run answers with result; the other members come from case_json.
CaptureEnv fake_env(const Json& case_json, const RunResult& result, int* runs = nullptr) {
  // The lambdas hold copies of the result and the JSON values, so the caller may change or drop
  // its own afterwards. Only runs is kept as a pointer and must outlive the environment.
  CaptureEnv env;
  env.run_ps = [result, runs](std::string_view script, double timeout_s) {
    const platform::Runner runner = [result, runs](const std::vector<std::string>& argv,
                                                   const RunOptions& opts) {
      // Counting here, in the innermost runner, counts process starts rather than calls of run_ps.
      if (runs) ++*runs;
      EXPECT_EQ(argv, platform::powershell_argv(detail::capture_script()));
      // The limit reaches run_ps as seconds and must arrive at the runner as milliseconds: 120 s
      // become 120000 ms.
      EXPECT_EQ(opts.timeout, std::chrono::milliseconds(120000));
      return result;
    };
    return detail::run_ps_with(runner, script, timeout_s);
  };
  // A case that leaves a source out gets an empty object for it, and an admin flag of true.
  env.oem_app_logic = [j = case_json.value("app_oem_probe", Json::object())] { return j; };
  env.sensor_helper = [j = case_json.value("sensor_helper", Json::object())] { return j; };
  env.is_admin = [admin = case_json.value("admin", true)] { return admin; };
  env.exe_dir = [] { return std::string("C:\\Oficina\\OrvoDozoriRired"); };
  // The capture time differs from the 14:08:15 given to write_reports in the golden test, which
  // keeps the two moments apart.
  env.local_now = [] { return local_tm(2024, 3, 5, 14, 7, 9); };
  return env;
}

// The prefix filter leaves out the recorded inputs that share the folder with the golden files. A
// set makes the comparison independent of the order in which the directory lists its entries,
// which is unspecified.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    if (name.starts_with("sensor_capture_")) names.insert(name);
  }
  return names;
}

// Recorded dump outputs through the whole capture and the file writer, against reports checked
// by hand: a clean object, a warning line ahead of it, an error stream in Windows-1252, and text
// after the object (the dump is then kept raw).
TEST(SensorCapture, DumpOutputsGiveTheGoldenReports) {
  for (const std::string name :
       {"lenovo_ideapad", "acer_nitro", "asus_tuf", "desktop_trailing_text"}) {
    SCOPED_TRACE(name);
    const fs::path dir = kData / name;
    const Json case_json = common::parse_json(*platform::read_file(dir / "case.json")).value();
    RunResult result;
    result.status = RunResult::Status::exited;
    result.exit_code = case_json.at("exit_code").get<int>();
    result.out = platform::read_file(dir / "stdout.txt").value();
    // A case without stderr.txt stands for an empty error stream, whereas a missing stdout.txt
    // throws and fails the test.
    result.err = platform::read_file(dir / "stderr.txt").value_or("");
    int runs = 0;
    std::vector<std::string> progress;
    const auto report = run_capture([&](const std::string& text) { progress.push_back(text); },
                                    fake_env(case_json, result, &runs));
    EXPECT_EQ(runs, 1);
    // The four messages must come in this order, one for each stage, and none may be repeated.
    EXPECT_EQ(progress, (std::vector<std::string>{
                            std::string(PROGRESS_DUMP), std::string(PROGRESS_OEM),
                            std::string(PROGRESS_HELPER), std::string(PROGRESS_SUMMARY)}));

    testing::TempDir out;
    // The sensor_reports folder does not exist yet, so this also covers its creation by
    // write_reports.
    const auto [json_path, txt_path] =
        write_reports(report, out.path() / "sensor_reports", local_tm(2024, 3, 5, 14, 8, 15));
    EXPECT_EQ(json_path.parent_path(), out.path() / "sensor_reports");
    EXPECT_EQ(json_path.extension(), ".json");
    EXPECT_EQ(txt_path.extension(), ".txt");
    // Nothing else is left in the folder (no temporary files either).
    EXPECT_EQ(std::distance(fs::directory_iterator(json_path.parent_path()), {}), 2);

    const auto golden = names_in(dir);
    // Stops here when the golden pair is incomplete, so the failure names the folder instead of
    // listing differences that follow from it.
    ASSERT_EQ(golden.size(), 2u) << "golden files missing in " << dir;
    // The names are built from the model and the time, so comparing them checks both before the
    // contents are read.
    EXPECT_EQ(names_in(json_path.parent_path()), golden);
    for (const auto& file : golden) {
      const auto got = platform::read_file(json_path.parent_path() / file);
      ASSERT_TRUE(got) << file;
      EXPECT_EQ(*got, platform::read_file(dir / file).value()) << file;
    }
  }
}

// A dump that never started or ran out of time is reported as exit code 1 with the runner's error
// in place of the error stream. The other two sources are still read and summarised.
TEST(SensorCapture, DumpThatCannotRunStillCapturesTheRest) {
  const struct {
    RunResult::Status status;
    std::string error;
  } cases[] = {
      {RunResult::Status::could_not_start, "programa não encontrado: powershell.exe"},
      {RunResult::Status::timed_out, "tempo esgotado após 120000 ms"},
  };
  // The single fan is an empty object and still counts as 1; the helper is fine but lists no fans.
  const Json case_json = {
      {"app_oem_probe", {{"ok", true}, {"data", {{"fans", Json::array({Json::object()})}}}}},
      {"sensor_helper", {{"ok", true}, {"fans", Json::array()}, {"source", "Linux"}}}};
  for (const auto& c : cases) {
    RunResult r;
    r.status = c.status;
    r.error = c.error;
    r.out = "{\"partial\": ";  // whatever was read before the end is not used
    // An empty progress callback is allowed, and the capture must not call it.
    const auto report = run_capture({}, fake_env(case_json, r));
    EXPECT_EQ(report.powershell_exit, 1);
    EXPECT_EQ(report.powershell_stderr, c.error);
    EXPECT_EQ(report.wmi_dump, Json::object());
    // The partial text is not kept as raw either, unlike unusable output from a process that
    // exited.
    EXPECT_FALSE(report.wmi_dump_raw);
    EXPECT_EQ(report.summary.app_oem_fans, 1);
    EXPECT_TRUE(report.summary.helper_ok);
    EXPECT_EQ(report.summary.helper_source, "Linux");
  }
}

TEST(SensorCapture, OffWindowsTheDumpAnswersNotWindows) {
  if constexpr (platform::kIsWindows) GTEST_SKIP();
  const PsOutput out = run_ps(detail::capture_script(), DUMP_TIMEOUT_S);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "not windows");
  EXPECT_EQ(out.exit_code, 1);
}

// The text ends up either as an object or as raw text, never both, and blank output gives neither.
// A warning line ahead of the object is skipped, but text after it makes the whole output raw,
// line ends included. "[1, 2]" is valid JSON yet still raw, because the dump has to be an object.
TEST(SensorCapture, ParsingTheDumpOutput) {
  const std::string object = R"({"identity": {"model": "X"}})";
  const std::string long_text(30000, 'x');
  std::string accents;
  // Each "é" takes two bytes in UTF-8, so this is 50000 bytes. Cutting at 20000 characters leaves
  // 40000 bytes; a limit counted in bytes would give a different length.
  for (int i = 0; i < 25000; ++i) accents += "é";
  const struct {
    std::string out;
    Json dump;
    std::optional<std::string> raw;
  } cases[] = {
      {"", Json::object(), std::nullopt},
      {" \r\n\t", Json::object(), std::nullopt},
      {object, common::parse_json(object).value(), std::nullopt},
      {"\r\n  " + object + "  \r\n", common::parse_json(object).value(), std::nullopt},
      {"WARNING: carregado\r\n" + object + "\r\n", common::parse_json(object).value(),
       std::nullopt},
      {object + "\r\nmais texto\r\n", Json::object(), object + "\r\nmais texto\r\n"},
      {"[1, 2]", Json::object(), "[1, 2]"},
      {"sem json", Json::object(), "sem json"},
      {"{\"a\": ", Json::object(), "{\"a\": "},
      {long_text, Json::object(), long_text.substr(0, 20000)},
      {accents, Json::object(), accents.substr(0, 40000)},  // 20000 characters of two bytes
  };
  for (const auto& c : cases) {
    const auto parsed = detail::parse_dump(c.out);
    EXPECT_EQ(parsed.dump, c.dump) << c.out.substr(0, 60);
    EXPECT_EQ(parsed.raw, c.raw) << c.out.substr(0, 60);
  }
}

TEST(SensorCapture, StreamsAreDecodedEachOnItsOwn) {
  RunResult r;
  r.status = RunResult::Status::exited;
  r.exit_code = 0;
  // The length is given because the text contains zero bytes, which would end a C string early:
  // two bytes of mark, then two for each brace.
  r.out = std::string("\xFF\xFE{\0}\0", 6);  // UTF-16 little-endian with its mark
  // The bytes E7 and E3 are "ç" and "ã" in Windows-1252 and do not form valid UTF-8 here, so this
  // stream needs another decoding than the output.
  r.err = "Falha na opera\xE7\xE3o\r\n";     // Windows-1252
  const platform::Runner runner = [&](const auto&, const auto&) { return r; };
  const PsOutput out = detail::run_ps_with(runner, "x", 1.0);
  EXPECT_EQ(out.out, "{}");
  EXPECT_EQ(out.err, "Falha na operação\r\n");
  EXPECT_EQ(out.exit_code, 0);
}

TEST(SensorCapture, LongErrorOutputIsTrimmedAndCut) {
  RunResult r;
  r.status = RunResult::Status::exited;
  r.exit_code = 0;
  // Trimming must come before the cut: cutting first would spend four of the 4000 characters on
  // the leading blanks and line end, leaving 3996.
  r.err = "  \r\n" + std::string(5000, 'e') + "\r\n";
  auto report = run_capture({}, fake_env(Json::object(), r));
  EXPECT_EQ(report.powershell_exit, 0);
  EXPECT_EQ(report.powershell_stderr, std::string(4000, 'e'));
  r.err = " \r\n ";
  // A new environment is needed because the earlier one holds its own copy of the result. Blank
  // error output counts as absent, and the key is then left out of the JSON.
  report = run_capture({}, fake_env(Json::object(), r));
  EXPECT_FALSE(report.powershell_stderr);
  EXPECT_FALSE(to_json(report).contains("powershell_stderr"));
}

// Letters, digits, "-" and "_" stay; any other character in these rows becomes one "_", counted by
// character and not by byte: "ç€" gives two. An invalid byte also gives one. The model is cut at
// 40 characters, so the "x" after 45 blanks is lost, and an empty model becomes "notebook".
TEST(SensorReports, FileNamesAreSafeTokensOfTheModel) {
  const std::pair<std::string, std::string> cases[] = {
      {"IdeaPad 3 15IIL05", "sensor_capture_IdeaPad_3_15IIL05_20240305_140709"},
      {"", "sensor_capture_notebook_20240305_140709"},
      {"..\\..\\Windows/System32", "sensor_capture_______Windows_System32_20240305_140709"},
      {"Aspire A515-54G_ç€", "sensor_capture_Aspire_A515-54G____20240305_140709"},
      {"Nitro:AN515*57?\"<>|", "sensor_capture_Nitro_AN515_57______20240305_140709"},
      {std::string(50, 'M'), "sensor_capture_" + std::string(40, 'M') + "_20240305_140709"},
      {std::string(45, ' ') + "x", "sensor_capture_" + std::string(40, '_') + "_20240305_140709"},
      {"bad \xFF byte", "sensor_capture_bad___byte_20240305_140709"},
  };
  for (const auto& [model, base] : cases) {
    EXPECT_EQ(report_base_name(model, local_tm(2024, 3, 5, 14, 7, 9)), base) << model;
  }
  EXPECT_EQ(detail::iso_seconds(local_tm(2025, 12, 31, 23, 59, 58)), "2025-12-31T23:59:58");
}

TEST(SensorReports, UnwritableFolderThrowsWithTheReason) {
  testing::TempDir dir;
  // A plain file blocks the folder in two ways: it sits where the folder should be, or where its
  // parent should be.
  testing::write_text(dir / "blocker", "not a folder");
  CaptureReport report;
  for (const fs::path& folder : {dir / "blocker", dir / "blocker" / "sensor_reports"}) {
    try {
      write_reports(report, folder, local_tm(2024, 3, 5, 14, 7, 9));
      // Reports the missing exception without ending the test, so the second folder is still
      // tried.
      ADD_FAILURE() << "no error for " << folder;
    } catch (const std::runtime_error& e) {
      // Searches for the fixed part of the message only, so the text around it may differ.
      EXPECT_NE(std::string(e.what()).find("não foi possível criar a pasta"), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace orvo::sensors::sensor_probe
