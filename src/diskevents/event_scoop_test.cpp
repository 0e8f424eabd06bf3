/*
 * Exercises event collection, summary writing and folder naming without running PowerShell or
 * reading a real event log. The collection tests pass detail::collect_windows a fake runner that
 * returns a prepared RunResult, so the code under test goes from process output to result file to
 * EventCollection. The summary tests build an EventCollection by hand and check the text made from
 * it, down to spacing and cut-off counts. The folder and time tests set TZ themselves, because
 * their expected texts hold local times. Files are created in temporary folders, except for the
 * dump that a golden mismatch leaves in the build folder.
 */
#include "diskevents/event_scoop.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "common/regex.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/powershell.h"
#include "testing/fake_process.h"
#include "testing/test_util.h"

namespace orvo::diskevents {
namespace {
using testing::exited;

using common::Json;
using platform::RunResult;
using testing::ScopedEnv;
using testing::TempDir;

// The trailing slash matters, because fixture() appends the relative name directly.
const std::string kData = ORVO_TESTDATA "/event_scoop/";

// A missing fixture marks the test as failed but still returns an empty text, so the caller runs
// on and may report further differences that stem from the same missing file.
std::string fixture(const std::string& rel) {
  auto body = platform::read_file(kData + rel);
  EXPECT_TRUE(body) << rel;
  return body.value_or("");
}

// Compares with a golden file; on a difference the actual text is left beside the build for review.
void expect_golden(const std::string& actual, const std::string& rel) {
  const std::string want = fixture(rel);
  if (actual == want) return;
  // Slashes become underscores so the dump needs no subfolder: "windows/RESUMO.txt" is written as
  // "golden_windows_RESUMO.txt".
  const auto dump =
      std::filesystem::path(ORVO_BUILD_DIR) / ("golden_" + common::replace_all(rel, "/", "_"));
  platform::write_file_atomic(dump, actual);
  ADD_FAILURE() << rel << " differs; actual text written to " << dump;
}

// Follows a successful run from end to end: the fake runner records how it was called, leaves the
// recorded JSON on disk and prints its path, and collect_windows has to find, read and remove that
// file.
TEST(EventScoopWindows, RecordedAnswerGivesTheCollectionAndItsSummary) {
  TempDir tmp;
  const auto result_file = tmp / "orvoscoop_3f2a9c1d7e6b4a58b0c1d2e3f4a5b6c7.json";
  std::vector<std::string> argv_seen;
  // Starts at zero so that the check for 180 seconds cannot pass unless the runner was really
  // given that limit.
  std::chrono::milliseconds timeout{0};
  const platform::Runner runner = [&](const std::vector<std::string>& argv,
                                      const platform::RunOptions& o) {
    argv_seen = argv;
    timeout = o.timeout;
    // Written inside the runner, as the script would do it, so the file exists only once the
    // process has "run".
    testing::write_text(result_file, fixture("windows/orvoscoop.json"));
    // A module warning comes first, and the path is quoted: it is still found from the end.
    return exited("AVISO: o módulo CimCmdlets foi carregado com avisos: C:\\x.json\r\n\"" +
                  result_file.string() + "\"\r\n");
  };
  const auto got = detail::collect_windows(runner);
  ASSERT_TRUE(got.ok()) << got.error;
  // The whole script travels as the last single argument, so both the order and the number of
  // arguments are fixed here.
  EXPECT_EQ(argv_seen,
            (std::vector<std::string>{"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass",
                                      "-Command", std::string(detail::PS_COLLECT)}));
  EXPECT_EQ(timeout, std::chrono::seconds(180));
  // After a successful read the result file is gone; the failure test below checks that unreadable
  // ones are kept.
  EXPECT_FALSE(std::filesystem::exists(result_file));

  const EventCollection& c = *got.collection;
  EXPECT_EQ(c.machine.computer, "BANCADA-07");
  EXPECT_EQ(c.machine.days_lookback, 45);
  // ASSERT rather than EXPECT, because the next lines index into the list.
  ASSERT_EQ(c.kernel_pnp.size(), 3u);
  EXPECT_EQ(c.kernel_pnp[0].provider, "Microsoft-Windows-Kernel-PnP");
  EXPECT_NE(c.kernel_pnp[0].message.find("HID\\VID_0B05&PID_19B6"), std::string::npos);
  EXPECT_EQ(c.application_errors[0].level, "Erro");
  ASSERT_TRUE(c.memory_dmp);
  EXPECT_EQ(c.memory_dmp->size_mb, 812.4);
  // The written form reads back to itself.
  EXPECT_EQ(common::dump(to_json(event_collection_from_json(to_json(c)))),
            common::dump(to_json(c)));
  expect_golden(resumo_text(c), "windows/RESUMO.txt");
}

// Looks for fragments of the script text, since the script itself is not run here. Each filter is
// matched together with the number after its closing brace, so a changed limit fails as well as a
// changed filter. The long id list is one fragment split over two adjacent literals; a comma
// between them would turn it into two weaker checks.
TEST(EventScoopWindows, QueryAsksForEveryListWithItsLimits) {
  const std::string_view q = detail::PS_COLLECT;
  for (const char* part :
       {"LogName = 'System'; Level = 1, 2; StartTime = $start } 200",
        "Id = $keyIds; StartTime = $start } 250",
        "'Microsoft-Windows-Kernel-PnP'; Level = 2, 3; StartTime = $recent } 80",
        "'Microsoft-Windows-Kernel-Power'; StartTime = $start } 40",
        "'Microsoft-Windows-WHEA-Logger'; StartTime = $start } 40",
        "LogName = 'Application'; Level = 1, 2; StartTime = $recent } 80",
        "Id = 6005, 6006, 6008, 6009, 6013, 12, 13; StartTime = $start } 40",
        "@(41, 1001, 6008, 1074, 219, 7000, 7009, 7023, 7026, 7031, 7034, 10010, 1040, 1041, 55, "
        "50, 7, 11, 51, 129, 153, 157)",
        "$now.AddDays(-45)", "$now.AddDays(-14)", "-Depth 8", "'orvoscoop_'", "ToString('N')",
        "UTF8Encoding $false", "Select-Object -First 20", "Select-Object -First 5", "-lt 200KB"}) {
    EXPECT_NE(q.find(part), std::string_view::npos) << part;
  }
  EXPECT_EQ(q.find('"'), std::string_view::npos);  // one command-line argument, no inner quotes
}

// Feeds collect_windows one bad outcome at a time and checks how the error text starts. Every case
// must fail; none of them expects a collection.
TEST(EventScoopWindows, FailuresAreReportedWithTheirTexts) {
  TempDir tmp;
  const auto bad_json = tmp / "orvoscoop_bad.json";
  testing::write_text(bad_json, "{\"machine\": ");
  const auto bad_utf8 = tmp / "orvoscoop_latin1.json";
  // The byte E9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence, which the quote
  // after it breaks. The JSON is otherwise complete, so only the encoding can be at fault.
  testing::write_text(bad_utf8, "{\"machine\": {\"user\": \"Jos\xE9\"}}");
  const auto not_object = tmp / "orvoscoop_list.json";
  testing::write_text(not_object, "[1, 2]");
  RunResult timed_out;
  timed_out.status = RunResult::Status::timed_out;
  timed_out.error = "tempo esgotado após 180000 ms";

  struct Case {
    RunResult result;
    std::string want_error;  // a prefix of the error; empty: success expected
  };
  // The cases separate the stages: the process did not finish, it printed only blanks, it printed
  // neither a path nor braces, it printed braces around broken JSON, or it named a file whose
  // content is unusable. A path to a file that does not exist ends in the same "JSON inválido"
  // text as output with no JSON at all.
  const Case cases[] = {
      {timed_out, "tempo esgotado após 180000 ms"},
      {RunResult{}, ""},  // could not start: the runner's own text, checked below
      {exited("  \r\n", 1, "Acesso negado."),
       "PowerShell não retornou dados (code=1).\nAcesso negado."},
      {exited("sem json aqui", 0, "erro"), "JSON inválido.\nSTDOUT:\nsem json aqui\nSTDERR:\nerro"},
      {exited("AVISO\n{ quebrado }\n"), "[json.exception.parse_error"},
      {exited(not_object.string()), "Falha ao ler JSON UTF-8: o conteúdo não é um objeto JSON\n"},
      {exited(bad_json.string() + "\n", 0, "detalhe"), "Falha ao ler JSON UTF-8: [json.exception"},
      {exited(bad_utf8.string(), 0, "detalhe"),
       "Falha ao ler JSON UTF-8: o arquivo não é UTF-8 válido\ndetalhe"},
      {exited((tmp / "orvoscoop_missing.json").string()), "JSON inválido.\nSTDOUT:\n"},
  };
  for (const auto& c : cases) {
    // Copied because the table is const and the could-not-start case still needs its error text.
    RunResult r = c.result;
    if (r.status == RunResult::Status::could_not_start)
      r.error = "programa não encontrado: powershell";
    const auto got = detail::collect_windows(
        [&](const std::vector<std::string>&, const platform::RunOptions&) { return r; });
    ASSERT_FALSE(got.ok()) << r.out;
    // An empty want_error selects the runner's own error text, which must then come through
    // unchanged.
    const std::string want = c.want_error.empty() ? r.error : c.want_error;
    // Only the start is compared, since the JSON parser's messages continue with details that are
    // not fixed here. An error shorter than the expected text simply compares unequal.
    EXPECT_EQ(got.error.substr(0, want.size()), want) << r.out;
  }
  // A result file that could not be read stays for a closer look.
  EXPECT_TRUE(std::filesystem::exists(bad_json));
  EXPECT_TRUE(std::filesystem::exists(bad_utf8));
}

// Covers output that holds the JSON itself between other lines. The input is deliberately loose:
// an id given as the text "17", a single object where a list belongs, and a number inside
// kernel_pnp, which is dropped so that one event remains.
TEST(EventScoopWindows, JsonPrintedInsteadOfAPathIsReadFromFirstToLastBrace) {
  const auto got = detail::collect_windows([](const std::vector<std::string>&,
                                              const platform::RunOptions&) {
    return exited(
        "AVISO: texto antes\r\n{\"machine\": {\"computer\": \"PC1\"}, \"whea\": {\"id\": \"17\", "
        "\"level_num\": 3, \"provider\": \"WHEA-Logger\"}, \"kernel_pnp\": [1, {\"id\": "
        "219}]}\r\nfim");
  });
  ASSERT_TRUE(got.ok()) << got.error;
  EXPECT_EQ(got.collection->machine.computer, "PC1");
  ASSERT_EQ(got.collection->whea.size(), 1u);  // a lone object counts as a list of one
  EXPECT_EQ(got.collection->whea[0].id, 17);
  // The input carries no level text, only level_num 3, so the word has to be supplied while
  // reading.
  EXPECT_EQ(got.collection->whea[0].level, "Aviso");
  EXPECT_EQ(got.collection->kernel_pnp.size(), 1u);
}

// The limit counts code points and includes the ellipsis. In the long case \r and \n each become a
// space, so 200 + 2 + 147 characters plus "…" make exactly 350. A text of exactly the limit is
// left whole, and values that are not strings are written as JSON.
TEST(EventScoopSummary, SafeLen) {
  const std::string long_text = std::string(200, 'a') + "\r\n" + std::string(298, 'b');
  struct Case {
    Json value;
    std::size_t n;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, 400, ""},
      {"  linha 1\nlinha 2\r\n", 400, "linha 1 linha 2"},
      {long_text, 350, std::string(200, 'a') + "  " + std::string(147, 'b') + "…"},
      {std::string(350, 'x'), 350, std::string(350, 'x')},
      {"ação", 3, "aç…"},
      {Json{{"PCR", 0}, {"Tipo", "ação"}}, 400, "{\"PCR\": 0, \"Tipo\": \"ação\"}"},
      {Json::array({1, 2}), 400, "[1, 2]"},
  };
  for (const auto& c : cases) {
    const std::string got = safe_len(c.value, c.n);
    EXPECT_EQ(got, c.want) << common::dump(c.value);
    // Measured in code points, not bytes: "aç…" is 3 code points but 6 bytes in UTF-8.
    EXPECT_LE(common::codepoint_count(got), c.n);
  }
}

TEST(EventScoopSummary, SectionsPickTheirEventsAndCountWhatIsLeftOut) {
  EventCollection c;
  // Odd i gives id 41 and even i gives 7000, twenty of each; the summary is expected to list the
  // first kind and leave out the second.
  for (int i = 0; i < 40; ++i) {
    c.system_key_ids.push_back(
        {fmt::format("t{}", i), i % 2 ? 41 : 7000, "Erro", 2, "P", "System", "m"});
  }
  // No time is set, so the line for this event must show "?" in its place.
  c.system_key_ids.push_back({std::nullopt, 1001, "Erro", 2, "BugCheck", "System", "bsod"});
  c.kernel_pnp = {{"t", 219, "Aviso", 3, "PnP", "System", "falhou"},
                  {"t", 411, "Erro", 2, "PnP", "System", "outro"}};
  const std::string text = resumo_text(c);
  const auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    // Moves on by one character after each hit, so overlapping matches would be counted too.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  // The two trailing spaces keep "Id=411" from being counted as id 41.
  EXPECT_EQ(count("Id=41  "), 20u);
  EXPECT_EQ(count("Id=7000"), 0u);
  EXPECT_EQ(count("Id=1001"), 1u);
  EXPECT_EQ(count("Id=219"), 1u);
  EXPECT_EQ(count("Id=411"), 0u);
  EXPECT_NE(text.find("\n  ?  Id=1001  [Erro]  BugCheck\n    bsod\n"), std::string::npos);
  EXPECT_EQ(count("  ... +"), 0u);  // 21 BSOD events under a limit of 30

  // Nineteen more bring the section to 20 + 1 + 19 = 40 events; with 30 shown, the rest must be
  // announced as "+10".
  for (int i = 0; i < 19; ++i)
    c.system_key_ids.push_back({"t", 6008, "Erro", 2, "E", "System", ""});
  const std::string more = resumo_text(c);
  EXPECT_NE(more.find("  ... +10 eventos (veja events.json)\n\n" + std::string(72, '=') +
                      "\nSYSTEM — Critical/Error (amostra)"),
            std::string::npos);
}

// 612.25 is exact in binary, so rounding it to one decimal is a tie that goes to the even digit
// and prints 612.2. In the measured text "PCR" stays ahead of "Nome", so keys keep their insertion
// order; plain text is copied as it is, and a null content leaves just the heading.
TEST(EventScoopSummary, SideFiles) {
  EventCollection none;
  EXPECT_EQ(minidumps_text(none), "Minidumps\n" + std::string(40, '=') + "\n(nenhum)");
  EXPECT_EQ(measured_text(none), "(nenhum)\n");

  EventCollection c;
  c.minidumps = {{"a.dmp", 1288.0, "2025-03-19T08:12:29"}, {"b.dmp", 612.25, std::nullopt}};
  c.memory_dmp = MemoryDump{"MEMORY.DMP", 812.4, "2025-03-19T08:12:29"};
  c.measured_boot = {{"x.json", "m1", 4.0, Json{{"PCR", 0}, {"Nome", "ação"}}},
                     {"y.json", "m2", 1.0, "texto\ncru"},
                     {"z.json", "m3", 1.0, nullptr}};
  EXPECT_EQ(minidumps_text(c), "Minidumps\n" + std::string(40, '=') +
                                   "\n2025-03-19T08:12:29  a.dmp  1288.0 KB\n?  b.dmp  612.2 KB\n"
                                   "MEMORY.DMP  812.4 MB  2025-03-19T08:12:29");
  EXPECT_EQ(measured_text(c),
            "===== x.json  m1 =====\n{\n  \"PCR\": 0,\n  \"Nome\": \"ação\"\n}\n\n"
            "===== y.json  m2 =====\ntexto\ncru\n\n===== z.json  m3 =====\n");

  TempDir tmp;
  // The writers return an error text, and an empty one means success.
  EXPECT_EQ(write_minidumps(tmp / "minidumps.txt", c), "");
  EXPECT_EQ(platform::read_file(tmp / "minidumps.txt"), minidumps_text(c));
  // The parent folder does not exist, and the writer must report that instead of creating it.
  EXPECT_NE(write_resumo(tmp / "sem-pasta" / "RESUMO.txt", c), "");
}

// POSIX TZ texts count hours west of UTC as positive, so "<-03>3" is UTC-3 and 12:00:05 UTC
// becomes 090005. Separators and characters that Windows forbids turn into underscores, while a
// missing name, an empty one or ".." falls back to "PC", so the folder stays under the base.
TEST(EventScoopFolders, OutDirIsNamedByComputerAndLocalTime) {
  if (platform::kIsWindows)
    GTEST_SKIP() << "the zone is set by a POSIX TZ text; Windows keeps its own";
  ScopedEnv tz("TZ", "<-03>3");
  struct Case {
    std::optional<std::string> computer;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, "PC_20250320_090005"},
      {"", "PC_20250320_090005"},
      {"BANCADA-07", "BANCADA-07_20250320_090005"},
      {"../../fora", ".._.._fora_20250320_090005"},
      {"..", "PC_20250320_090005"},
      {"a:b*c?d", "a_b_c_d_20250320_090005"},
  };
  for (const auto& c : cases) {
    // A new base for each case, because three cases give the same folder name and a folder left by
    // an earlier one would satisfy the directory check.
    TempDir base;
    ScopedEnv name("COMPUTERNAME", c.computer);
    const auto dir = out_dir(base.path(), 1742472005);
    EXPECT_EQ(dir, base.path() / "RevadAriva" / c.want);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
  }
}

// The fraction has seven digits while the input has microseconds, so the last digit is 0: 123456
// becomes .1234560. Leading zeros are kept and 999999 does not round up to the next second.
TEST(EventScoopFolders, RoundTripTimeTextCarriesTheOffset) {
  if (platform::kIsWindows)
    GTEST_SKIP() << "the zone is set by a POSIX TZ text; Windows keeps its own";
  struct Case {
    const char* tz;
    std::int64_t micros;
    const char* want;
  };
  const Case cases[] = {
      {"<-03>3", 1742472000123456, "2025-03-20T09:00:00.1234560-03:00"},
      {"UTC0", 1742472000000001, "2025-03-20T12:00:00.0000010+00:00"},
      {"<+0530>-5:30", 1742472000999999, "2025-03-20T17:30:00.9999990+05:30"},
  };
  for (const auto& c : cases) {
    // The zone changes between calls within one process, so an offset remembered from the first
    // case would fail the later ones.
    ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(format_roundtrip(c.micros), c.want);
  }
}

}  // namespace
}  // namespace orvo::diskevents
