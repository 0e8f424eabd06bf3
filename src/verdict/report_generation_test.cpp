/*
 * Checks browser choice, printing and the fallback to the laudo, mostly with shell scripts that
 * pose as browsers. The fixture points the environment at a temporary folder, and each fake script
 * logs its name and arguments before it prints, fails or hangs. Tests then compare that log, the
 * files on disk and the returned paths, and look for profile folders left behind. The two
 * BrowserPdf tests run the real chromium instead and read its PDF with the pdfinfo, pdftotext and
 * pdftoppm tools.
 */
#include "verdict/report_generation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "common/text.h"
#include "platform/process.h"
#include "testing/companion_places.h"
#include "testing/test_util.h"
#include "verdict/html_report.h"
#include "verdict/pdf_report.h"

namespace orvo::verdict {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::ScopedEnv;
using testing::TempDir;

// A file that cannot be opened reads as an empty string, so a log that no browser wrote needs no
// special case.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fixture that is missing or does not parse becomes an empty object, so the fault shows up in
// the calling test's checks on names and contents.
Json full_run() {
  return common::parse_json(read_text(ORVO_TESTDATA "/report/full_run.json"))
      .value_or(Json::object());
}

// Matches the prefix that try_generate_pdf gives its profile folders. The iterator throws when tmp
// does not exist, so the folder must be there first.
std::vector<fs::path> leftover_profiles(const fs::path& tmp) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(tmp)) {
    if (e.path().filename().string().starts_with("orvostress_pdf_")) found.push_back(e.path());
  }
  return found;
}

// What a fake browser does once it has logged its name and arguments.
enum class Behaviour { writes_pdf, empty_file, exit_1, sleeps, writes_nothing };

// A controlled machine: its own temporary folder, no browser on PATH and no install folders
// unless a test adds them.
class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest()
      : tmp_env_("TMPDIR", (root_ / "tmp").string()),
        chosen_("ORVO_STRESS_BROWSER", std::nullopt),
        pf_("ProgramFiles", std::nullopt),
        pf86_("ProgramFiles(x86)", std::nullopt),
        local_("LOCALAPPDATA", std::nullopt),
        path_("PATH", (root_ / "bin").string()) {
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "out");
    // The stem matches a report generated at 2026-03-01T14:05:09, so target() is right both for
    // tests that print this page directly and for those that go through generate_reports.
    html_ = root_ / "out" / "relatorio_20260301_140509.html";
    testing::write_text(html_, "<html><body>ok</body></html>");
  }

  // Writes a shell script that logs "== name" and then one argument per line, picks the target and
  // the profile folder out of its arguments, logs "profile-ready" if that folder exists, and
  // finally acts as told. The log order therefore shows which candidates ran and with what.
  // Returns the script's path for comparison with the candidate list.
  fs::path fake(const fs::path& where, const std::string& name, Behaviour b) {
    std::string act;
    switch (b) {
      case Behaviour::writes_pdf:
        // printf turns %% into a single %, so the file reads "%PDF-1.4 name" and tells which fake
        // printed it.
        act = "printf '%%PDF-1.4 " + name + "\\n' > \"$target\"\nexit 0";
        break;
      case Behaviour::empty_file:
        // Creates a file of zero bytes and reports success: the exit code alone would accept it,
        // the size check does not.
        act = ": > \"$target\"\nexit 0";
        break;
      case Behaviour::exit_1:
        // The reverse case: the file has content, but the exit code says that the print failed.
        act = "printf 'partial' > \"$target\"\nexit 1";
        break;
      case Behaviour::sleeps:
        // The partial file shows whether a killed browser's output is cleaned up. exec puts sleep
        // in the shell's place, so the time-out ends the sleeping process itself, and the full
        // path is needed because PATH holds only the fakes.
        act = "printf 'partial' > \"$target\"\nexec /bin/sleep 30";
        break;
      case Behaviour::writes_nothing:
        act = "exit 0";
        break;
    }
    return testing::write_script(where,
                                 "log='" + log().string() + "'\necho '== " + name +
                                     "' >> \"$log\"\n"
                                     "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                                     "for a in \"$@\"; do case \"$a\" in\n"
                                     "  --print-to-pdf=*) target=\"${a#--print-to-pdf=}\";;\n"
                                     "  --user-data-dir=*) profile=\"${a#--user-data-dir=}\";;\n"
                                     "esac; done\n"
                                     "[ -d \"$profile\" ] && echo 'profile-ready' >> \"$log\"\n" +
                                     act + "\n");
  }

  fs::path log() const { return root_ / "browser.log"; }
  std::vector<std::string> log_lines() const { return common::split_lines(read_text(log())); }
  fs::path tmp() const { return root_ / "tmp"; }
  fs::path target() const { return root_ / "out" / "relatorio_20260301_140509.pdf"; }

  // Declared before the environment guards, because their initialisers use root_ for paths.
  // Members are destroyed in reverse order, so the guards go before the folder does.
  TempDir root_;
  ScopedEnv tmp_env_, chosen_, pf_, pf86_, local_, path_;
  fs::path html_;
};

TEST_F(BrowserTest, CandidatesInOrderWithoutCaseInsensitiveRepeats) {
  const fs::path pf = root_ / "pf", pf86 = root_ / "pf86", local = root_ / "lad";
  auto chrome = [](const fs::path& base) {
    return base / "Google" / "Chrome" / "Application" / "chrome.exe";
  };
  auto edge = [](const fs::path& base) {
    return base / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  };
  ScopedEnv a("ProgramFiles", pf.string()), b("ProgramFiles(x86)", pf86.string()),
      c("LOCALAPPDATA", local.string());
  // Differs from Chrome's path under ProgramFiles only in letter case. The chosen spelling comes
  // first and survives, which is why chrome(pf) is absent from the expected list.
  const fs::path chosen = root_ / "PF" / "Google" / "Chrome" / "Application" / "CHROME.EXE";
  ScopedEnv d("ORVO_STRESS_BROWSER", chosen.string());
  // No msedge is placed on PATH, so that lookup adds nothing between the two.
  const auto bin_chrome = fake(root_ / "bin" / "chrome", "chrome", Behaviour::writes_pdf);
  const auto bin_chromium = fake(root_ / "bin" / "chromium", "chromium", Behaviour::writes_pdf);
  const platform::CompanionPolicy user;
  // Nothing was created under the three install folders: for this policy the list holds paths that
  // may not exist, and the check for a file comes later, in try_generate_pdf.
  EXPECT_EQ(detail::browser_candidates(user),
            (std::vector<fs::path>{chosen, chrome(pf86), chrome(local), edge(pf), edge(pf86),
                                   edge(local), bin_chrome, bin_chromium}));

  // Bases that are not absolute paths (unset, empty, relative, another system's default) are
  // never searched.
  ScopedEnv e("ProgramFiles", "relative/dir"), f("ProgramFiles(x86)", std::nullopt),
      g("LOCALAPPDATA", ""), h("ORVO_STRESS_BROWSER", "");
  EXPECT_EQ(detail::browser_candidates(user), (std::vector<fs::path>{bin_chrome, bin_chromium}));
}

// One machine seen by a user and by an administrator: the administrator keeps only browsers no
// user can replace, is told once of each one passed over, and never starts the user's script.
TEST_F(BrowserTest, AnElevatedProcessTakesOnlySystemBrowsers) {
  if (!testing::may_set_owners()) GTEST_SKIP() << "needs root to set owners";
  const testing::CompanionPlaces places;
  auto chrome = [](const fs::path& base) {
    return base / "Google" / "Chrome" / "Application" / "chrome.exe";
  };
  auto edge = [](const fs::path& base) {
    return base / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  };
  const fs::path pf = places.system() / "pf", local = places.user_owned() / "AppData";
  // This admitted browser fails on purpose, so the elevated run has to move on to the system
  // chromium to get a PDF.
  const auto pf_chrome = fake(chrome(pf), "pf-chrome", Behaviour::exit_1);
  const auto local_chrome = fake(chrome(local), "local-chrome", Behaviour::writes_pdf);
  const auto chosen = fake(places.user_owned() / "browser.sh", "chosen", Behaviour::writes_pdf);
  const auto shared = fake(places.world_writable() / "chromium", "shared", Behaviour::writes_pdf);
  const auto system = fake(places.system() / "bin" / "chromium", "system", Behaviour::writes_pdf);
  // ProgramFiles(x86) stays unset from the fixture, which leaves two install bases. The
  // world-writable folder stands first on PATH, so an ordinary user gets its chromium while an
  // elevated process must look further, to the system one.
  ScopedEnv a("ProgramFiles", pf.string()), c("LOCALAPPDATA", local.string()),
      d("ORVO_STRESS_BROWSER", chosen.string()),
      e("PATH", places.world_writable().string() + ":" + (places.system() / "bin").string());

  struct Case {
    bool elevated;
    std::vector<fs::path> candidates;
    std::vector<std::pair<fs::path, std::string>> passed_over;  // with where each came from
    std::string printed_by;
  };
  // The Edge paths have no file behind them. The ordinary list still carries them; the elevated
  // list leaves them out, and no message is expected for them.
  const Case cases[] = {
      {false, {chosen, pf_chrome, local_chrome, edge(pf), edge(local), shared}, {}, "chosen"},
      {true,
       {pf_chrome, system},
       {{chosen, "ORVO_STRESS_BROWSER"}, {local_chrome, "LOCALAPPDATA"}, {shared, "PATH"}},
       "system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elevated ? "elevated" : "not elevated");
    std::vector<std::string> lines;
    const auto policy = testing::companion_policy(c.elevated, &lines);
    EXPECT_EQ(detail::browser_candidates(policy), c.candidates);
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(lines.size(), c.passed_over.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto& [path, origin] = c.passed_over[i];
      EXPECT_TRUE(lines[i].starts_with("Executando como administrador: " + path.string() + " (" +
                                       origin + ") não será usado: "))
          << lines[i];
    }

    // Clears the starts logged by the previous case, so the count below belongs to this one.
    fs::remove(log());
    const auto pdf = detail::try_generate_pdf(html_, std::chrono::seconds(10), policy);
    ASSERT_TRUE(pdf);
    // The name inside the PDF shows who printed: the chosen script, tried first, for the user, and
    // for the administrator the system chromium after pf-chrome has failed.
    EXPECT_EQ(read_text(*pdf), "%PDF-1.4 " + c.printed_by + "\n");
    const auto started = log_lines();
    EXPECT_EQ(std::count(started.begin(), started.end(), "== chosen"), c.elevated ? 0 : 1);
  }
}

TEST_F(BrowserTest, FailingCandidatesArePassedOverUntilOnePrints) {
  const fs::path pf = root_ / "pf", pf86 = root_ / "pf86", local = root_ / "lad";
  // The chosen browser does not exist, so it is skipped without being started and does not appear
  // in the log.
  ScopedEnv a("ProgramFiles", pf.string()), b("ProgramFiles(x86)", pf86.string()),
      c("LOCALAPPDATA", local.string()), d("ORVO_STRESS_BROWSER", (root_ / "nope").string());
  // One fake for each way to fail, placed in search order: Chrome under the three bases, then Edge
  // under the first, and last the chromium on PATH that works.
  fake(pf / "Google/Chrome/Application/chrome.exe", "empty", Behaviour::empty_file);
  fake(pf86 / "Google/Chrome/Application/chrome.exe", "exit1", Behaviour::exit_1);
  fake(local / "Google/Chrome/Application/chrome.exe", "sleeper", Behaviour::sleeps);
  fake(pf / "Microsoft/Edge/Application/msedge.exe", "silent", Behaviour::writes_nothing);
  fake(root_ / "bin" / "chromium", "chromium", Behaviour::writes_pdf);

  // Each attempt gets its own 1500 ms: ample for the quick scripts and far below the sleeper's 30
  // s, so the sleeper can only end by the time-out.
  const auto pdf = detail::try_generate_pdf(html_, std::chrono::milliseconds(1500));
  ASSERT_TRUE(pdf.has_value());
  EXPECT_EQ(*pdf, target());
  EXPECT_EQ(read_text(*pdf), "%PDF-1.4 chromium\n");

  const auto lines = log_lines();
  std::vector<std::string> order;
  std::vector<std::string> profiles;
  for (const auto& l : lines) {
    // Drops the three characters of "== " to keep the name; below, 16 is the length of
    // "--user-data-dir=".
    if (l.starts_with("== ")) order.push_back(l.substr(3));
    if (l.starts_with("--user-data-dir=")) profiles.push_back(l.substr(16));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"empty", "exit1", "sleeper", "silent", "chromium"}));
  // Five scripts ran and each found its profile folder in place. The checks below show that it was
  // the same folder each time, made directly in the temporary folder.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "profile-ready"), 5);
  ASSERT_EQ(profiles.size(), 5u);
  EXPECT_TRUE(fs::path(profiles[0]).filename().string().starts_with("orvostress_pdf_"));
  EXPECT_EQ(fs::path(profiles[0]).parent_path(), tmp());
  EXPECT_EQ(std::count(profiles.begin(), profiles.end(), profiles[0]), 5);

  // The successful browser's whole command line.
  const auto start = std::find(lines.begin(), lines.end(), "== chromium");
  // Nine fixed options and the page URI make 10 arguments; running as root adds --no-sandbox for
  // 11. The slice starts after the name line and stops before "profile-ready".
  std::vector<std::string> args(start + 1, start + 1 + (::geteuid() == 0 ? 11 : 10));
  std::vector<std::string> expected = {"--headless=new",
                                       "--disable-gpu",
                                       "--no-first-run",
                                       "--no-default-browser-check",
                                       "--disable-extensions",
                                       "--allow-file-access-from-files",
                                       "--user-data-dir=" + profiles[0],
                                       "--print-to-pdf=" + target().string(),
                                       "--no-pdf-header-footer"};
  if (::geteuid() == 0) expected.push_back("--no-sandbox");
  // Compares with the plain path, which works as long as the temporary folder's name has no
  // character that needs escaping.
  expected.push_back("file://" + html_.string());
  EXPECT_EQ(args, expected);
  EXPECT_TRUE(leftover_profiles(tmp()).empty());
}

TEST_F(BrowserTest, NoPdfWhenEveryCandidateFails) {
  ScopedEnv a("ORVO_STRESS_BROWSER", fake(root_ / "b1", "exit1", Behaviour::exit_1).string());
  fake(root_ / "bin" / "chrome", "sleeper", Behaviour::sleeps);
  fake(root_ / "bin" / "msedge", "empty", Behaviour::empty_file);
  // The limit of 300 ms applies to each of the three candidates, and only the sleeper uses it up.
  EXPECT_EQ(detail::try_generate_pdf(html_, std::chrono::milliseconds(300)), std::nullopt);
  // The three fakes each create the target, so its absence shows that every failed attempt was
  // cleaned up.
  EXPECT_FALSE(fs::exists(target()));
  const auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "profile-ready"), 3);
  EXPECT_TRUE(leftover_profiles(tmp()).empty());
}

TEST_F(BrowserTest, AnOlderPdfOfTheSameNameNeverPassesForANewPrint) {
  testing::write_text(target(), "%PDF-1.4 de uma impressão anterior");
  // Exits with success but writes nothing, so the old PDF would be returned if it were not removed
  // before the run.
  fake(root_ / "bin" / "chromium", "silent", Behaviour::writes_nothing);
  EXPECT_EQ(try_generate_pdf(html_), std::nullopt);
  // The earlier PDF is gone as well: a failed print does not bring it back.
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(BrowserTest, MissingHtmlStartsNoBrowser) {
  fake(root_ / "bin" / "chromium", "chromium", Behaviour::writes_pdf);
  // Both calls return before the profile folder is made and before candidates are searched, so
  // neither a log nor a leftover folder may appear.
  EXPECT_EQ(try_generate_pdf(root_ / "out" / "nao_existe.html"), std::nullopt);
  EXPECT_EQ(try_generate_pdf(root_ / "out"), std::nullopt);  // a folder is no HTML file
  EXPECT_FALSE(fs::exists(log()));
  EXPECT_TRUE(leftover_profiles(tmp()).empty());
}

TEST_F(BrowserTest, NoTemporaryFolderIsAnError) {
  fake(root_ / "bin" / "chromium", "chromium", Behaviour::writes_pdf);
  // Replaces the fixture's TMPDIR with a folder that does not exist. The error must come before
  // the available browser is started, hence the check for an empty log.
  ScopedEnv a("TMPDIR", (root_ / "missing").string());
  EXPECT_THROW(try_generate_pdf(html_), std::runtime_error);
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(BrowserTest, PageAddressIsAPercentEncodedFileUri) {
  // Holds the characters that would change the meaning of a URI: a bare # starts a fragment and a
  // bare % starts an escape. The space and the accented letters need encoding too.
  const fs::path odd = root_ / "out" / "relatórios #1 100%" / "r é.html";
  testing::write_text(odd, "<html></html>");
  fake(root_ / "bin" / "chromium", "chromium", Behaviour::writes_pdf);
  const auto pdf = try_generate_pdf(odd);
  ASSERT_TRUE(pdf.has_value());
  EXPECT_EQ(pdf->filename(), "r é.pdf");
  const auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(
      lines[lines.size() - 2],  // the last argument, before "profile-ready"
      "file://" + root_.path().string() + "/out/relat%C3%B3rios%20%231%20100%25/r%20%C3%A9.html");

  // The colon is escaped because the path starts with a slash; it stays plain only as the second
  // character of a drive path. The first slash of the path is the third one after "file:".
  EXPECT_EQ(detail::file_uri("/a-b_c.d~e/f:g?h&i=j'k\"l"),
            "file:///a-b_c.d~e/f%3Ag%3Fh%26i%3Dj%27k%22l");
}

TEST_F(BrowserTest, SkipPdfWritesOnlyTheHtml) {
  // A working browser is on offer, so the missing log shows that skip_pdf kept it from starting,
  // not that none was found.
  ScopedEnv a("ORVO_STRESS_BROWSER",
              fake(root_ / "b1", "chromium", Behaviour::writes_pdf).string());
  // The time stamp alone is enough for the HTML, and it gives the file its name.
  Json report = {{"generated_at", "2026-03-01T14:05:09"}};
  const auto files = generate_reports(report, root_ / "out", true);
  EXPECT_EQ(files,
            (ReportFiles{.html = (root_ / "out" / "relatorio_20260301_140509.html").string()}));
  EXPECT_EQ(common::dump(to_json(files)),
            "{\"html\": \"" + (root_ / "out" / "relatorio_20260301_140509.html").string() + "\"}");
  EXPECT_FALSE(fs::exists(log()));
  EXPECT_FALSE(fs::exists(root_ / "out" / "laudo_20260301_140509.pdf"));
}

TEST_F(BrowserTest, ReportFilesFromTheBrowserAndTheLaudo) {
  const fs::path out = root_ / "out";
  const std::string html = (out / "relatorio_20260301_140509.html").string();
  const std::string laudo = (out / "laudo_20260301_140509.pdf").string();
  Json report = full_run();

  // No browser on this machine: the laudo stands in for the PDF.
  auto files = generate_reports(report, out);
  EXPECT_EQ(files, (ReportFiles{.html = html, .pdf = laudo, .laudo_pdf = laudo}));
  EXPECT_TRUE(read_text(laudo).starts_with("%PDF-"));

  // A browser that prints: its PDF, and the laudo beside it.
  fake(root_ / "bin" / "chromium", "chromium", Behaviour::writes_pdf);
  // Passes the report that the first call already settled and writes to the same paths, so a
  // repeated run is covered too.
  files = generate_reports(report, out);
  EXPECT_EQ(files, (ReportFiles{.html = html, .pdf = target().string(), .laudo_pdf = laudo}));
  // Compares the whole text, which also fixes the order of the members.
  EXPECT_EQ(common::dump(to_json(files)), "{\"html\": \"" + html + "\", \"pdf\": \"" +
                                              target().string() + "\", \"laudo_pdf\": \"" + laudo +
                                              "\"}");
  EXPECT_TRUE(leftover_profiles(tmp()).empty());
}

// The customer's sheet must not wait seconds for the browser: it is on disk when the browser
// starts.
TEST_F(BrowserTest, TheLaudoIsWrittenBeforeTheBrowserStarts) {
  const fs::path out = root_ / "out";
  testing::write_script(root_ / "bin" / "chromium",
                        "log='" + log().string() +
                            "'\n"
                            "for a in \"$@\"; do case \"$a\" in\n"
                            "  --print-to-pdf=*) target=\"${a#--print-to-pdf=}\";;\n"
                            "esac; done\n"
                            "if [ -s \"${target%/*}/laudo_20260301_140509.pdf\" ]; then\n"
                            "  echo laudo-ready >> \"$log\"; fi\n"
                            "printf '%%PDF-1.4\\n' > \"$target\"\n");
  Json report = full_run();
  const auto files = generate_reports(report, out);
  // If the laudo were written after the browser had run, the script would log nothing and this
  // list would be empty.
  EXPECT_EQ(log_lines(), std::vector<std::string>{"laudo-ready"});
  EXPECT_EQ(files.pdf, target().string());
  EXPECT_EQ(files.laudo_pdf, (out / "laudo_20260301_140509.pdf").string());
}

// Neither failure is thrown. The fallback then copies an unset laudo into pdf, so both members
// stay empty.
TEST_F(BrowserTest, OnlyTheHtmlWhenBrowserAndLaudoBothFail) {
  fake(root_ / "bin" / "chromium", "empty", Behaviour::empty_file);
  // A folder where the laudo's file should go: the sheet cannot be written.
  fs::create_directories(root_ / "out" / "laudo_20260301_140509.pdf");
  Json report = full_run();
  const auto files = generate_reports(report, root_ / "out");
  EXPECT_EQ(files,
            (ReportFiles{.html = (root_ / "out" / "relatorio_20260301_140509.html").string()}));
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_TRUE(leftover_profiles(tmp()).empty());
}

TEST_F(BrowserTest, HtmlWriteFailureReachesTheCaller) {
  // A regular file stands where the output folder should be, so the HTML cannot be written. That
  // step lies outside the try block around the laudo, and its error passes through.
  testing::write_text(root_ / "blocked", "a file where the folder should be");
  Json report = Json::object();
  EXPECT_THROW(generate_reports(report, root_ / "blocked"), std::runtime_error);
}

// The real browser of this machine prints a full report; the first page is kept as an image in
// the build folder for a look.
TEST(BrowserPdf, ChromiumPrintsTheReportOnA4) {
  // Does without the fixture because PATH must stay the real one for chromium to be found; the
  // other variables are still controlled.
  TempDir root;
  fs::create_directories(root / "tmp");
  ScopedEnv tmp_env("TMPDIR", (root / "tmp").string()), chosen("ORVO_STRESS_BROWSER", std::nullopt),
      pf("ProgramFiles", std::nullopt), pf86("ProgramFiles(x86)", std::nullopt),
      local("LOCALAPPDATA", std::nullopt);
  ASSERT_TRUE(platform::find_program("chromium").has_value())
      << "Debian's chromium package is needed (scripts/setup installs it)";

  // The space, the accent and the # make the real browser open a page whose URI depends on the
  // escaping.
  const fs::path folder = root / "relatórios #1";
  Json report = full_run();
  // A line of this log is searched for in the PDF below, which shows that the file's text reaches
  // the printed page.
  testing::write_text(folder / "mats_report_c1.txt", "CICLO 1\nR00_A1 checker 0xAAAAAAAB\n");
  report["mats"] = {{"report_txt", (folder / "mats_report_c1.txt").string()},
                    {"nanoreport_txt", ""}};
  const auto files = generate_reports(report, folder);
  ASSERT_TRUE(files.pdf.has_value());
  const fs::path pdf = *files.pdf;
  EXPECT_TRUE(pdf.is_absolute());
  // The name tells the browser's PDF from the laudo, which would stand in here if the print had
  // failed.
  EXPECT_EQ(pdf, folder / "relatorio_20260301_140509.pdf");
  EXPECT_EQ(files.laudo_pdf, (folder / "laudo_20260301_140509.pdf").string());

  const auto info = platform::run_process({"pdfinfo", pdf.string()});
  ASSERT_TRUE(info.ok()) << info.err;
  // pdfinfo adds the paper name in brackets when the page size matches a known format.
  EXPECT_NE(info.out.find("(A4)"), std::string::npos) << info.out;
  // The final "-" sends the text to standard output, where run_process captures it.
  const auto text = platform::run_process({"pdftotext", pdf.string(), "-"});
  ASSERT_TRUE(text.ok()) << text.err;
  for (const char* words : {"Orvo Vantrex", "Resumo do teste", "Suspeita principal: VRAM / GPU",
                            "Gráficos de monitoramento", "R00_A1 checker 0xAAAAAAAB"}) {
    EXPECT_NE(text.out.find(words), std::string::npos) << words;
  }

  // Lies outside the temporary folder, so the picture survives the test.
  const fs::path artefacts = fs::path(ORVO_BUILD_DIR) / "test-artifacts";
  fs::create_directories(artefacts);
  const fs::path png = artefacts / "html_report_first_page";
  // With -singlefile, pdftoppm adds no page number and appends only ".png" to the given name,
  // hence the suffix in the size check.
  const auto shot = platform::run_process({"pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1",
                                           "-singlefile", pdf.string(), png.string()});
  ASSERT_TRUE(shot.ok()) << shot.err;
  EXPECT_GT(fs::file_size(png.string() + ".png"), 1000u);
  EXPECT_TRUE(leftover_profiles(root / "tmp").empty());
}

// The non-empty lines of each page of a PDF, as pdftotext reads them.
std::vector<std::vector<std::string>> page_lines(const fs::path& pdf) {
  std::vector<std::vector<std::string>> pages;
  const auto text = platform::run_process({"pdftotext", "-layout", pdf.string(), "-"});
  // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
  // one.
  EXPECT_TRUE(text.ok()) << text.err;
  // The first page has no form feed before it, so it must exist before the loop calls back().
  pages.emplace_back();
  for (const auto& line : common::split_lines(text.out)) {
    std::string rest = line;
    while (!rest.empty() && rest.front() == '\f') {
      pages.emplace_back();
      rest.erase(0, 1);
    }
    if (!common::trim(rest).empty()) pages.back().push_back(common::trim(rest));
  }
  while (!pages.empty() && pages.back().empty()) pages.pop_back();
  return pages;
}

// The browser's PDF of a full report wastes no page: the cover shares its page with the summary
// and no page holds a lone line. Pictures of the charts (a browser screenshot) and of a laudo
// with a very long error text are kept in the build folder for a person to look at.
TEST(BrowserPdf, NoWastedPagesAndPicturesOfTheChartsAndALongLaudo) {
  TempDir root;
  fs::create_directories(root / "tmp");
  ScopedEnv tmp_env("TMPDIR", (root / "tmp").string()), chosen("ORVO_STRESS_BROWSER", std::nullopt),
      pf("ProgramFiles", std::nullopt), pf86("ProgramFiles(x86)", std::nullopt),
      local("LOCALAPPDATA", std::nullopt);
  const auto chromium = platform::find_program("chromium");
  ASSERT_TRUE(chromium.has_value()) << "Debian's chromium package is needed";
  const fs::path artefacts = fs::path(ORVO_BUILD_DIR) / "artefacts";
  fs::create_directories(artefacts);

  Json report = full_run();
  const auto files = generate_reports(report, root / "out");
  ASSERT_TRUE(files.pdf.has_value());
  // Rules out the fallback; otherwise the page checks below would measure the laudo instead of the
  // browser's print.
  ASSERT_NE(*files.pdf, files.laudo_pdf.value_or(""));
  const auto pages = page_lines(*files.pdf);
  ASSERT_FALSE(pages.empty());
  const std::string first = common::join(pages.front(), "\n");
  EXPECT_NE(first.find("Resumo do teste"), std::string::npos) << first;
  // Asks for at least three lines of text on each page, so a heading or a table row pushed alone
  // onto a page fails, as does a blank page between others.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_GE(pages[i].size(), 3u) << "page " << i + 1 << ": " << common::join(pages[i], " | ");
  }

  // The charts alone, as the page draws them, photographed by the browser.
  const fs::path charts = root / "out" / "charts.html";
  // Uses the report's own stylesheet and chart markup, so the picture shows what the full page
  // would draw.
  testing::write_text(charts, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>" +
                                  detail::css() + "</style></head><body><div class=\"wrap\">" +
                                  detail::charts_html(report) + "</div></body></html>");
  const fs::path shot = artefacts / "html_report_charts.png";
  // The build folder outlives the test, and a picture from an earlier run would satisfy the size
  // check.
  fs::remove(shot);
  platform::RunOptions opts;
  opts.timeout = std::chrono::seconds(60);
  // Calls the browser directly, since browser_argv only builds print commands. --no-sandbox is
  // passed whoever runs the test, and the profile lies in the temporary folder.
  const auto taken = platform::run_process(
      {chromium->string(), "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
       "--user-data-dir=" + (root / "profile").string(), "--hide-scrollbars",
       "--window-size=940,1000", "--screenshot=" + shot.string(), detail::file_uri(charts)},
      opts);
  ASSERT_TRUE(taken.ok()) << taken.err;
  EXPECT_GT(fs::file_size(shot), 10000u);

  // A laudo whose error is 64 KB long: one or two pages, the text cut.
  Json long_report = full_run();
  // 65,536 letters without a space: there is no word break to wrap at, which makes it the hard
  // case for the layout.
  long_report["errors"] = Json::array({"CPU 1: falha CPU — " + std::string(64 * 1024, 'Y')});
  const auto laudo = generate_laudo_pdf(long_report, root / "long");
  ASSERT_TRUE(laudo.has_value());
  // page_lines drops blank pages at the end, so the limit counts pages up to the last one with
  // text.
  EXPECT_LE(page_lines(*laudo).size(), 2u);
  const fs::path png = artefacts / "laudo_long_text";
  const auto drawn = platform::run_process({"pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1",
                                            "-singlefile", laudo->string(), png.string()});
  ASSERT_TRUE(drawn.ok()) << drawn.err;
  EXPECT_GT(fs::file_size(png.string() + ".png"), 1000u);
}

}  // namespace
}  // namespace orvo::verdict
