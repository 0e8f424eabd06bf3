/*
 * Checks the path from the output of a PowerShell run to decoded readings: running it, decoding
 * its bytes, finding the file it names, reading and deleting that file, and falling back to JSON
 * in the output itself. Most cases swap in a fake runner or call the parser directly; one starts a
 * real child process. The files live in temporary folders, because the parser deletes what it
 * accepts and the tests check both what vanished and what stayed.
 */
#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/files.h"
#include "sensors/oem_probe.h"
#include "testing/fake_process.h"
#include "testing/test_util.h"

namespace orvo::sensors::oem {
namespace {

using testing::exited;
namespace fs = std::filesystem;
using common::Json;
using platform::RunOptions;
using platform::RunResult;
using testing::TempDir;
using testing::write_text;

// Exactly 32 hex digits in mixed case, which is what the name check asks for.
constexpr const char* kProbeName = "orvooem_0123456789abcdef0123456789ABCDEF.json";

std::string testdata(const std::string& rel) {
  return platform::read_file(fs::path(ORVO_TESTDATA) / "oem" / rel).value();
}

// A literal with its embedded zero bytes.
template <std::size_t N>
std::string bytes(const char (&s)[N]) {
  // N - 1 drops only the terminator. Building from the pointer alone would stop at the first zero
  // byte, which in UTF-16 text comes right after the first ASCII letter.
  return std::string(s, N - 1);
}

TEST(OemProbeOutput, PathLineIsReadDecodedAndDeleted) {
  TempDir tmp;
  const auto file = tmp / kProbeName;
  const platform::Runner ps = [&](const std::vector<std::string>& argv, const RunOptions&) {
    EXPECT_EQ(argv.back(), detail::probe_script());
    // Written during the run, as the script does, so the file does not exist before the probe
    // starts.
    write_text(file, testdata("probe_file.json"));
    return exited(common::replace_all(testdata("probe_output.txt"), "{TEMPFILE}", file.string()));
  };
  const auto r = probe_windows(ps, tmp.path());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(r.manufacturer, "ASUSTeK COMPUTER INC.");
  ASSERT_EQ(r.fans.size(), 1u);
  EXPECT_EQ(r.fans[0].rpm, 3500);
  ASSERT_EQ(r.temps.size(), 2u);
  EXPECT_EQ(r.temps[0].name, "CPU / SoC (pacote)");
  EXPECT_EQ(r.temps[1].name, "Zona termica ACPI #0");
  EXPECT_EQ(r.sources, (std::vector<std::string>{"ASUS", "ACPI"}));
}

// A fake powershell.exe first on PATH plays the probe for the real runner: a real child
// process writes its file into the temporary folder and prints the path.
TEST(OemProbeOutput, RealChildProcessThroughTheDefaultRunner) {
  TempDir tmp;
  const auto bin = tmp / "bin", temp = tmp / "temp";
  fs::create_directories(temp);
  write_text(tmp / "raw.json", testdata("probe_file.json"));
  // Prints a noise line and then the path, both ending in CRLF, so the parser has to strip the
  // line ending and skip what is no path.
  testing::write_script(bin / "powershell.exe",
                        "f=\"$TMPDIR/orvooem_00000000000000000000000000000abc.json\"\n"
                        "cp \"" +
                            (tmp / "raw.json").string() +
                            "\" \"$f\"\n"
                            "printf 'ruido\\r\\n%s\\r\\n' \"$f\"\n");
  // Both guards must stay in scope until the probe returns, since the child finds its program
  // through PATH and its folder through TMPDIR.
  testing::PathPrepend path(bin);
  testing::ScopedEnv tmpdir("TMPDIR", temp.string());
  const auto r = probe_windows(platform::default_runner(), temp);
  EXPECT_EQ(r.sources, (std::vector<std::string>{"ASUS", "ACPI"}));
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST(OemProbeOutput, OnlyTheProbesOwnFileIsReadOrDeleted) {
  TempDir tmp;
  const auto temp = tmp / "temp", other = tmp / "other";
  // Valid JSON in each file, so a refusal can only come from the path checks and not from a failed
  // parse.
  const std::string raw = R"({"acpi_zones": [{"CurrentTemperature": 3232}]})";
  const auto probe = temp / kProbeName;
  const auto foreign = other / kProbeName;          // right name, wrong folder
  const auto misnamed = temp / "orvooem_123.json";  // right folder, wrong name
  const auto settings = temp / "settings.json";
  for (const auto& f : {foreign, misnamed, settings}) write_text(f, raw);
  fs::create_directories(temp);
  // Name and folder both pass for this link; only the check that does not follow links turns it
  // down.
  const auto link = temp / "orvooem_ffffffffffffffffffffffffffffffff.json";
  fs::create_symlink(foreign, link);

  for (const auto& f : {foreign, misnamed, settings, link}) {
    EXPECT_EQ(parse_json_blob(f.string() + "\n", temp), Json::object()) << f;
    EXPECT_TRUE(fs::exists(f)) << f;
  }
  EXPECT_TRUE(fs::exists(foreign));

  // Lines are walked from the last: a missing file is passed over for an earlier one.
  write_text(probe, raw);
  // From the end, the misnamed file is refused, the missing one is skipped, and the quoted path is
  // accepted once its quotes are stripped.
  const auto out = "\"" + probe.string() + "\"\n" + (temp / "orvooem_missing.json").string() +
                   "\n" + misnamed.string() + "\n";
  EXPECT_EQ(parse_json_blob(out, temp), Json::parse(raw));
  EXPECT_FALSE(fs::exists(probe));
  EXPECT_TRUE(fs::exists(misnamed));

  // The suffix may come in capitals, and a relative temporary folder still matches.
  const auto upper = temp / "orvooem_0123456789abcdef0123456789abcdef.JSON";
  write_text(upper, raw);
  // This spelling of the folder resolves to temp itself, so the comparison has to be made on
  // canonical paths.
  EXPECT_EQ(parse_json_blob(upper.string(), temp / "." / ".." / "temp"), Json::parse(raw));
  EXPECT_FALSE(fs::exists(upper));
}

TEST(OemProbeOutput, BraceFallback) {
  TempDir tmp;
  const auto probe = tmp / kProbeName;
  const struct {
    std::string file;  // probe file contents, or empty for none
    std::string output;
    Json expected;
  } cases[] = {
      {"", "ruido {\"acpi_zones\": []}\r\nfim\r\n", Json::parse(R"({"acpi_zones": []})")},
      {"", "{\"a\": 1}\n[2]\n{\"b\": 2}", Json::object()},  // first to last brace is no JSON
      {"", "sem chaves", Json::object()},
      {"", "} {", Json::object()},
      {"", "[{\"a\": 1}]", Json::parse(R"({"a": 1})")},
      // A file that does not parse stops the walk; the output's own object is used.
      {"{broken", "{\"hp\": []}\n" + probe.string(), Json::parse(R"({"hp": []})")},
      {"[1, 2]", probe.string(), Json::object()},  // a file that holds no object
  };
  for (const auto& c : cases) {
    if (!c.file.empty()) write_text(probe, c.file);
    EXPECT_EQ(parse_json_blob(c.output, tmp.path()), c.expected) << c.output;
    // Holds for the broken file too, because the file is removed before its text is parsed.
    EXPECT_FALSE(fs::exists(probe)) << c.output;
  }
}

TEST(OemProbeOutput, Decoding) {
  // The literal is split before the 1 because "\01" would be read as one octal escape. The splits
  // before "dia" below do the same for hex escapes, as d and a are hex digits.
  const auto utf16_bom = bytes(
      "\xFF\xFE{\0\"\0a\0\"\0:\0 \0"
      "1\0}\0");
  const auto utf16_plain = bytes("{\0\"\0\xE9\0\"\0}\0");
  // 0x80 is the euro sign in Windows-1252, but 0x81 has no character there, so that whole text is
  // treated as damaged UTF-8 and 0xE9 becomes a replacement character as well. The error text is
  // used only when the output is empty.
  const struct {
    std::string out, err, expected;
  } cases[] = {
      {utf16_bom, "", "{\"a\": 1}"},
      {utf16_plain, "", "{\"\xC3\xA9\"}"},
      {"\xEF\xBB\xBFm\xC3\xA9"
       "dia",
       "",
       "m\xC3\xA9"
       "dia"},
      {"Temperatura m\xE9"
       "dia \x80",
       "",
       "Temperatura m\xC3\xA9"
       "dia \xE2\x82\xAC"},
      {"byte \x81 \xE9", "", "byte \xEF\xBF\xBD \xEF\xBF\xBD"},  // not Windows-1252 either
      {"", "erro \xFF", "erro \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_ps_output(c.out, c.err), c.expected) << c.expected;
}

TEST(OemProbeOutput, RunFailuresGiveEmptyText) {
  // Carries usable JSON on purpose: the timeout has to win over whatever was printed.
  RunResult timed_out = exited("{\"a\": 1}");
  timed_out.status = RunResult::Status::timed_out;
  for (const auto& result : {timed_out, RunResult{}}) {
    const platform::Runner fake = [&](const auto&, const auto&) { return result; };
    EXPECT_EQ(run_ps("x", 1.0, fake), "");
  }
  const platform::Runner throwing = [](const auto&, const auto&) -> RunResult {
    throw std::runtime_error("spawn");
  };
  EXPECT_EQ(run_ps("x", 1.0, throwing), "");
  // The exception becomes empty text, then an empty object, then default readings.
  EXPECT_EQ(probe_windows(throwing, "/tmp"), ProbeReadings{});
}

}  // namespace
}  // namespace orvo::sensors::oem
