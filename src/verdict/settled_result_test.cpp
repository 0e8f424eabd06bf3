/*
 * Sends run reports written as JSON text through the finish, the settling, the saved file, the
 * HTML report, the laudo and the result window, and checks that they agree on one result code. The
 * two table tests share that road: render() runs the steps in order and gathers what came out in
 * an Outputs, and a Row holds the report text, the expected code and further checks on those
 * outputs. The other tests call the settling functions directly on small reports and write no
 * files. The table tests need pdftotext and pdfinfo on the machine, because the laudo is judged by
 * its extracted text.
 */
#include "verdict/settled_result.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "platform/process.h"
#include "testing/test_util.h"
#include "verdict/completo_stages.h"
#include "verdict/gpu_verdict.h"
#include "verdict/html_report.h"
#include "verdict/pdf_report.h"
#include "verdict/run_verdict.h"

namespace orvo::verdict {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A text that does not parse marks the test failed and goes on as an empty object. GoogleTest's
// fatal assertions only work in functions returning void, so a helper with a return value has to
// use EXPECT and supply a fallback.
Json parse(const std::string& text) {
  auto j = common::parse_json(text);
  EXPECT_TRUE(j) << text;
  return j.value_or(Json::object());
}

// Binary mode keeps the bytes as written, which the search for NUL bytes in the HTML depends on. A
// file that cannot be opened reads as an empty string, so the failure shows up in the check that
// follows.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs of white space as one blank, so pdftotext's line breaks do not matter.
std::string squash(std::string_view text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r') {
      // The blank is only remembered here and written before the next visible character. Leading
      // blanks are dropped because `out` is still empty, and trailing ones because nothing
      // follows: "\n A \n\f B " becomes "A B".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The finish as the window runs it: the GPU verdict when the GPU was tested, the run verdict,
// the Completo reconciliation; then the report carries that result.
void finish(Json& report) {
  const RunEvidence ev = run_evidence_from_json(report);
  std::optional<GpuVerdict> gpu;
  const std::string test = common::get_string(report, "test").value_or("");
  // A Completo run does not have "GPU" in its test name, so its scan cycles are what bring in the
  // GPU verdict. A Completo run without cycles leaves `gpu` empty, which tells
  // compute_final_result that there is no GPU verdict to weigh.
  if (test.find("GPU") != std::string::npos || !ev.mats_cycles.empty()) {
    gpu = evaluate_gpu_verdict(gpu_verdict_input_from_json(report));
  }
  VerdictResult r = compute_final_result(false, {}, ev, gpu);
  // Reconciliation starts from the run verdict's code and reasons and replaces both, so it has to
  // come after compute_final_result. Runs without stages keep the run verdict as it is.
  if (!ev.stage_results.empty()) r = reconcile_staged_verdict(r.code, r.reasons, ev.stage_results);
  // Only the code goes into the report. The reasons are dropped here, so settling has to find its
  // own from the evidence in the report.
  report["result"] = r.code;
}

// What one report turned into at each output, held in memory so that a row's checks need no files.
struct Outputs {
  std::string settled;
  std::string saved;  // `result` of the JSON file as read back
  // Empty when the saved report has no `verdict_override`, which is how a row checks that settling
  // left the result alone.
  std::string override_mark;
  std::string html;
  std::string laudo;  // pdftotext of the laudo, squashed
  // Stays 0 when no laudo was written or pdfinfo prints no page count.
  int laudo_pages = 0;
  ResultView window;
  Json report;  // as saved
};

// Renders the report as of a fixed time, so every output names the same moment.
Outputs render(Json report, const fs::path& folder) {
  Outputs o;
  report["generated_at"] = "2026-03-01T14:05:09";
  finish(report);
  // Taken before settle_report writes anything, so this code comes from the report as the finish
  // left it and can be compared with the one that is saved afterwards.
  o.settled = settle_result(report).code;
  settle_report(report);
  const fs::path json_path = folder / "teste.json";
  testing::write_text(json_path, common::dump(report, {.indent = 2}));
  // From here on the outputs work from the file's text, not from the object in memory, as they
  // would for a report opened later. A value that changed in writing or parsing would show in
  // them.
  o.report = parse(read_file(json_path));
  o.saved = common::get_string(o.report, "result").value_or("");
  o.override_mark = common::get_string(o.report, "verdict_override").value_or("");

  // Each generator gets its own copy, so nothing it might write into its report can reach the
  // other generator, the window or the saved report kept for the checks.
  Json for_html = o.report;
  o.html = read_file(generate_html_report(for_html, folder));
  Json for_laudo = o.report;
  const auto laudo = generate_laudo_pdf(for_laudo, folder);
  EXPECT_TRUE(laudo.has_value()) << "laudo not written";
  if (laudo) {
    // The final "-" makes pdftotext write to standard output, where run_process picks the text up.
    // UTF-8 is asked for because the expected texts hold accented Portuguese letters.
    const auto text =
        platform::run_process({"pdftotext", "-layout", "-enc", "UTF-8", laudo->string(), "-"});
    EXPECT_TRUE(text.ok()) << text.err;
    o.laudo = squash(text.out);
    const auto info = platform::run_process({"pdfinfo", laudo->string()});
    const auto at = info.out.find("Pages:");
    // "Pages:" is six characters long, so the number starts after at + 6. std::stoi skips the
    // padding blanks and stops at the line end: "Pages:   2\n" gives 2.
    if (at != std::string::npos) o.laudo_pages = std::stoi(info.out.substr(at + 6));
  }
  o.window = result_view(o.report);
  return o;
}

// Builds the whole span rather than just the code, because a code such as PASS could also stand
// elsewhere in the page. Finding this text proves that the badge shows the code together with the
// class that belongs to it.
std::string badge(std::string_view code) {
  return fmt::format("<span class=\"badge {}\">{}</span>", detail::badge_class(code), code);
}

// A domain that the view does not list counts as one without findings. The empty list is static
// because a reference is returned and must outlive the call; otherwise the reference points into
// `v`, so `v` has to stay alive while it is used.
const std::vector<Finding>& domain(const ResultView& v, std::string_view name) {
  for (const auto& [d, list] : v.grouped) {
    if (d == name) return list;
  }
  static const std::vector<Finding> kNone;
  return kNone;
}

// Compares only the start of the title, so a check still holds when a title goes on with details
// such as a device or a count.
bool has_title(const std::vector<Finding>& list, std::string_view prefix) {
  return std::any_of(list.begin(), list.end(),
                     [&](const Finding& f) { return f.title.starts_with(prefix); });
}

// One case of a table test. `report` is JSON text, `name` labels the failures of that case, and
// `also` may be left out where the shared checks are enough.
struct Row {
  const char* name;
  std::string report;
  std::string result;  // the one result every output must show
  std::function<void(const Outputs&)> also = nullptr;
};

// One run report per mended fault, each through the whole road: run verdict at the finish, the
// settled result, the saved JSON, the HTML badge, the laudo and the result window. Every output
// must show the same result, and that result must be the sound one.
TEST(SettledResult, EveryOutputShowsTheOneSoundResult) {
  // The NUL byte is added as a std::string of length one, because a NUL inside a plain literal
  // would end the text there. The " fim" after it makes sure that text continues beyond the NUL.
  // common::dump later escapes the whole into valid JSON.
  const std::string long_error =
      "CPU 1: falha CPU — " + std::string(64 * 1024, 'X') + std::string(1, '\0') + " fim";
  // The reports carry no `result`; finish() works it out, so the expected code covers the finish
  // and the settling together. The raw strings need the `j` delimiter because summaries such as
  // "OK (2 ciclo(s))" contain a bracket followed by a quote, which would end a plain raw string
  // early.
  const std::vector<Row> rows = {
      {"a drive whose SMART failed in a Completo run whose disk stage was skipped",
       R"j({"test": "COMPLETO", "elapsed_seconds": 1800,
           "storage": [{"device": "sda", "model": "Samsung 870", "smart_passed": false}],
           "stage_results": {"CPU": {"status": "pass", "detail": "Etapa CPU concluída sem falha dura"},
                             "RAM": {"status": "pass", "detail": "Sem divergência escrito≠lido"},
                             "GPU": {"status": "skip", "detail": "Não executado"},
                             "DISCO": {"status": "skip", "detail": "Não executado"}}})j",
       "FAIL",
       [](const Outputs& o) {
         // The mark is there only if settling changed the code. The disk stage was skipped, so the
         // failure rests on `smart_passed` being false in the storage list.
         EXPECT_EQ(o.override_mark, "hard_fail_enforced");
         // Two stages were skipped, but the line about stages not run would hide the failed drive
         // behind an interruption.
         EXPECT_NE(o.window.verdict_line,
                   "Completo interrompido — blocos restantes não executados.");
         EXPECT_EQ(o.window.action_tip,
                   "SSD sob suspeita: backup imediato e planeje troca se o erro repetir.");
         EXPECT_NE(o.laudo.find("SSD sob suspeita"), std::string::npos);
       }},
      {"a disk SMART text carried by a CPU run",
       R"j({"test": "CPU", "elapsed_seconds": 600,
           "errors": ["DISCO: SMART falhou — WDC Blue"]})j",
       "FAIL",
       [](const Outputs& o) {
         EXPECT_EQ(o.window.verdict_line, "DISCO: SMART falhou — WDC Blue");
         // The sheet writes the long dash as a plain hyphen, so the searched text differs from the
         // window's in that one character.
         EXPECT_NE(o.laudo.find("DISCO: SMART falhou - WDC Blue"), std::string::npos);
       }},
      {"the RAM worker's own internal error",
       R"j({"test": "MEMÓRIA", "elapsed_seconds": 300,
           "ram_stress": {"coverage_percent": 40.0, "errors": 0, "passes": 0},
           "errors": ["RAM 1: erro interno no worker RAM: std::bad_alloc"]})j",
       "INCONCLUSIVE",
       [](const Outputs& o) {
         // An error inside the worker says nothing about the hardware, so no part may be named as
         // the place of the fault.
         EXPECT_FALSE(o.report.contains("fault_locus")) << common::dump(o.report["fault_locus"]);
         // std::bad_alloc means that memory could not be allocated, so the finding speaks of too
         // little free memory. The next row has the same error text with an unknown cause and gets
         // the general program error instead.
         EXPECT_TRUE(has_title(domain(o.window, "RAM"), "RAM: memória livre insuficiente"));
       }},
      {"the RAM worker's internal error of another cause",
       R"j({"test": "MEMÓRIA", "elapsed_seconds": 300,
           "errors": ["RAM 2: erro interno no worker RAM: erro desconhecido"]})j",
       "INCONCLUSIVE",
       [](const Outputs& o) {
         EXPECT_FALSE(o.report.contains("fault_locus"));
         EXPECT_TRUE(has_title(domain(o.window, "RAM"), "Erro interno do programa"));
       }},
      {"a WHEA memory error is a fault, not a full memory",
       R"j({"test": "MEMÓRIA", "elapsed_seconds": 300,
           "ram_stress": {"coverage_percent": 400.0, "errors": 0, "passes": 4},
           "errors": ["CPU/plataforma WHEA: Memory error (uncorrectable) na DIMM A1"]})j",
       "FAIL"},
      {"a Completo run whose every stage was skipped",
       R"j({"test": "COMPLETO", "elapsed_seconds": 4,
           "stage_results": {"CPU": {"status": "skip", "detail": "Não executado"},
                             "RAM": {"status": "skip", "detail": "Não executado"},
                             "GPU": {"status": "skip", "detail": "Não executado"},
                             "DISCO": {"status": "skip", "detail": "Não executado"}}})j",
       "INCONCLUSIVE",
       [](const Outputs& o) {
         // Nothing failed, but nothing was tested either, so the absence of errors must not read
         // as a pass.
         EXPECT_EQ(o.window.verdict_line, "Evidência insuficiente para afirmar PASSOU.");
       }},
      {"a negative RAM error count",
       R"j({"test": "MEMÓRIA", "elapsed_seconds": 900,
           "ram_stress": {"coverage_percent": 300.0, "errors": -3, "passes": 3}})j",
       "INCONCLUSIVE", [](const Outputs& o) { EXPECT_EQ(o.override_mark, "invalid_evidence"); }},
      {"a failed scan cycle without a count and a fractional one",
       R"j({"test": "GPU", "elapsed_seconds": 900, "mats_summary": "OK (2 ciclo(s))",
           "mats_cycles": [{"cycle": 1, "passed": false, "tested_mb": 512},
                           {"cycle": 2, "passed": true, "total_errors": 0.5, "tested_mb": 512}],
           "gpu_allocation": {"allocated_mb": 512, "coverage_of_target_pct": 90.0}})j",
       "INCONCLUSIVE"},
      {"a driver reset written in upper case",
       R"j({"test": "GPU", "elapsed_seconds": 900, "mats_summary": "OK (1 ciclo(s))",
           "mats_cycles": [{"cycle": 1, "passed": true, "total_errors": 0, "tested_mb": 512}],
           "gpu_allocation": {"allocated_mb": 512, "coverage_of_target_pct": 90.0},
           "gpu_windows_events": [{"provider": "Display", "kind": "TDR"}]})j",
       "INCONCLUSIVE"},
      {"findings under their own domains",
       R"j({"test": "MEMÓRIA + ARMAZENAMENTO", "elapsed_seconds": 900,
           "ram_stress": {"coverage_percent": 120.0, "errors": 2, "passes": 1},
           "errors": ["RAM 1: FALHA checker @ 0x1000 esperava 0xAAAAAAAA obteve 0xAAAAAAAB"],
           "storage_benchmark": {"profile": "complete", "verify_ok": true},
           "storage": [{"device": "nvme0", "model": "Kingston A2000",
                        "available_spare_percent": 4}],
           "whea_events": [{"provider": "WHEA-Logger", "kind": "uncorrectable", "id": 18}]})j",
       "FAIL",
       [](const Outputs& o) {
         // The row mixes three kinds of evidence, and each must land under its own domain: the RAM
         // error count and text under RAM, the spare of 4 percent under SSD, and the WHEA event
         // under CPU.
         EXPECT_TRUE(has_title(domain(o.window, "RAM"), "Erro de memória RAM"));
         EXPECT_TRUE(has_title(domain(o.window, "SSD"), "Spare crítico"));
         EXPECT_TRUE(has_title(domain(o.window, "CPU"), "WHEA"));
         // Nothing may fall through to the general domain when its own domain is known.
         EXPECT_TRUE(domain(o.window, "GERAL").empty());
         EXPECT_FALSE(has_title(domain(o.window, "GPU"), "Erro de memória RAM"));
       }},
      {"a healthy GPU whose barrier check was skipped",
       R"j({"test": "GPU", "elapsed_seconds": 900, "mats_summary": "OK (1 ciclo(s))",
           "mats_cycles": [{"cycle": 1, "passed": true, "total_errors": 0, "tested_mb": 512}],
           "gpu_allocation": {"allocated_mb": 512, "coverage_of_target_pct": 90.0},
           "gpu_alerts": [{"kind": "info", "message": "memória local/barreira não verificada"}]})j",
       "PASS"},
      {"a 64 KB error text with a NUL byte and an absurd clock",
       "{\"test\": \"CPU\", \"elapsed_seconds\": 60, \"errors\": [" +
           common::dump(Json(long_error)) +
           "], \"inventory\": {\"cpu\": {\"name\": \"CPU X\", \"max_clock_mhz\": 1e308}}}",
       "FAIL",
       [](const Outputs& o) {
         // The 64 KB text must be cut rather than spread over page after page; the dots after the
         // last X in the next check show the cut.
         EXPECT_LE(o.laudo_pages, 2);
         EXPECT_NE(o.laudo.find("XXX..."), std::string::npos);
         EXPECT_EQ(o.html.find('\0'), std::string::npos);
         // A clock of 1e308 printed as a number would end in "e+308". The page has to show N/D in
         // its place.
         EXPECT_EQ(o.html.find("e+308"), std::string::npos);
         EXPECT_NE(o.html.find("<td>N/D</td>"), std::string::npos);
       }},
      {"a normal Completo run",
       R"j({"test": "COMPLETO", "elapsed_seconds": 2400,
           "ram_stress": {"coverage_percent": 200.0, "errors": 0, "passes": 2},
           "mats_summary": "OK (1 ciclo(s))",
           "mats_cycles": [{"cycle": 1, "passed": true, "total_errors": 0, "tested_mb": 512}],
           "gpu_allocation": {"allocated_mb": 512, "coverage_of_target_pct": 90.0},
           "storage_benchmark": {"profile": "complete", "verify_ok": true},
           "stage_results": {"CPU": {"status": "pass", "detail": "Etapa CPU concluída sem falha dura"},
                             "RAM": {"status": "pass", "detail": "Sem divergência escrito≠lido"},
                             "GPU": {"status": "pass", "detail": "GPU/VRAM sem falha dura nesta etapa"},
                             "DISCO": {"status": "pass", "detail": "Verify OK · SMART estável"}}})j",
       "PASS", [](const Outputs& o) { EXPECT_EQ(o.override_mark, ""); }},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row has its own folder, because render() writes the same file name every time. The
    // folder must live until render() returns, since the outputs are read back from it.
    TempDir dir;
    const Outputs o = render(parse(row.report), dir.path());
    EXPECT_EQ(o.settled, row.result);
    EXPECT_EQ(o.saved, row.result);
    EXPECT_NE(o.html.find(badge(row.result)), std::string::npos) << badge(row.result);
    const std::string test = detail::s(common::get_string(o.report, "test").value_or(""));
    // The laudo puts the code and the test name side by side, as in "FAIL | CPU". Searching for
    // both together avoids a match on the same code elsewhere in the sheet.
    EXPECT_NE(o.laudo.find(row.result + " | " + test), std::string::npos) << o.laudo.substr(0, 300);
    EXPECT_EQ(o.window.result, row.result);
    // The label lookup is dereferenced directly, so a row may only expect a code that has a label.
    EXPECT_EQ(o.window.label, result_label(row.result)->label);
    // The laudo's verdict line is the window's, in the sheet's letters (long lines are cut).
    const std::string line = detail::s(common::cut_codepoints(o.window.verdict_line, 80));
    // The expected line is squashed as well, because `o.laudo` has no double or trailing blanks,
    // while a cut at 80 characters can leave one at the end.
    EXPECT_NE(o.laudo.find(squash(line)), std::string::npos) << line << "\n" << o.laudo;
    // Settling a settled report changes nothing.
    Json again = o.report;
    // The copy settled again is the report read back from disk, so this also covers a saved report
    // that is opened later. Comparing the whole object catches a finding or reason added twice
    // even when the code stays the same.
    EXPECT_EQ(settle_report(again), row.result);
    EXPECT_EQ(again, o.report);
    if (row.also) row.also(o);
  }
}

// An absent caption gives nullopt rather than an empty text, so a check can tell a figure that is
// not shown from one shown without a value.
std::optional<std::string> kpi(const ResultView& v, std::string_view caption) {
  for (const auto& [c, value] : v.kpis) {
    if (c == caption) return value;
  }
  return std::nullopt;
}

// Joins the titles of the reassuring findings across all domains. Comparing with an empty string
// then makes a failing check print which of them slipped through.
std::string ok_findings(const ResultView& v) {
  std::string out;
  for (const auto& [d, list] : v.grouped) {
    for (const Finding& f : list) {
      if (f.severity == SEVERITY_OK) out += f.title + "; ";
    }
  }
  return out;
}

// Looks through every domain, for checks where it does not matter under which one the finding
// stands.
bool any_title(const ResultView& v, std::string_view prefix) {
  return std::any_of(v.grouped.begin(), v.grouped.end(),
                     [&](const auto& d) { return has_title(d.second, prefix); });
}

// The tip, the key figures and the findings of one result say one thing, through the whole road
// to the window and the laudo.
TEST(SettledResult, TheTipTheCoverageAndTheFindingsAgree) {
  // The rows' functions hold this by reference, so it must be declared before the table and stay
  // in scope until the loop has run them.
  const std::string incomplete_tip = "Varredura VRAM incompleta";
  const std::vector<Row> rows = {
      {"a clean GPU pass",
       R"j({"test": "GPU", "elapsed_seconds": 900, "mats_summary": "OK (2 ciclo(s))",
           "mats_cycles": [{"cycle": 1, "passed": true, "complete": true, "total_errors": 0,
                            "coverage_percent": 100.0, "tested_mb": 512},
                           {"cycle": 2, "passed": true, "total_errors": 0, "tested_mb": 512}],
           "gpu_allocation": {"allocated_mb": 512, "coverage_of_target_pct": 90.0},
           "gpu_verdict": {"verdict": "PASS", "tested_mb": 1024}})j",
       "PASS",
       [&](const Outputs& o) {
         // The second cycle states neither `complete` nor a coverage. Missing fields must not be
         // read as an incomplete scan, or a clean pass would advise repeating it.
         EXPECT_EQ(o.window.action_tip.find(incomplete_tip), std::string::npos)
             << o.window.action_tip;
         // The figure is the allocation's 90.0, not the 100.0 that the first cycle states for
         // itself.
         EXPECT_EQ(kpi(o.window, "Cobertura VRAM"), "90%");
         EXPECT_TRUE(any_title(o.window, "GPU/VRAM sem erros com cobertura adequada"));
         EXPECT_EQ(o.laudo.find(incomplete_tip), std::string::npos);
       }},
      {"a scan whose only cycle the run's end cut short",
       R"j({"test": "GPU", "elapsed_seconds": 900,
           "mats_summary": "Incompleta — 1 ciclo(s) parcial(is) · cobertura 20% (não certifica)",
           "mats_cycles": [{"cycle": 1, "passed": false, "complete": false, "total_errors": 0,
                            "coverage_percent": 20.0, "tested_mb": 67}],
           "gpu_allocation": {"allocated_mb": 269, "coverage_of_target_pct": 100.0}})j",
       "INCONCLUSIVE",
       [&](const Outputs& o) {
         EXPECT_NE(o.window.action_tip.find(incomplete_tip), std::string::npos);
         // The allocation claims 100 percent of its target, but the cycle reached only 20 percent.
         // Showing the allocation's figure would contradict the tip about the incomplete scan.
         EXPECT_FALSE(kpi(o.window, "Cobertura VRAM")) << "a coverage beside an incomplete scan";
         EXPECT_EQ(ok_findings(o.window), "");
         // The cycle has `passed` false, but also `complete` false and zero errors. It was cut
         // short, so it must not be reported as VRAM errors.
         EXPECT_FALSE(any_title(o.window, "Erros na VRAM"));
       }},
      {"a scan never run beside the pool's full coverage",
       R"j({"test": "GPU", "elapsed_seconds": 900, "mats_summary": "não testada",
           "gpu_allocation": {"allocated_mb": 512, "coverage_of_target_pct": 100.0},
           "errors": ["GPU: encerrou antes do tempo"]})j",
       "INCONCLUSIVE",
       [&](const Outputs& o) {
         // The memory was fully allocated but never scanned, so the window names the scan as not
         // tested and shows no coverage for it.
         EXPECT_EQ(kpi(o.window, "Varredura VRAM"), "não testada");
         EXPECT_FALSE(kpi(o.window, "Cobertura VRAM"));
       }},
      {"a VRAM failure",
       R"j({"test": "GPU", "elapsed_seconds": 900, "mats_summary": "3 erros em 1 ciclo(s)",
           "mats_cycles": [{"cycle": 1, "passed": false, "total_errors": 3, "tested_mb": 512}],
           "gpu_allocation": {"allocated_mb": 512, "coverage_of_target_pct": 90.0}})j",
       "FAIL",
       [&](const Outputs& o) {
         // Three counted errors settle the matter, so the tip must speak of the mismatch between
         // written and read data and not of a scan to complete.
         EXPECT_EQ(o.window.action_tip.find(incomplete_tip), std::string::npos)
             << o.window.action_tip;
         EXPECT_NE(o.window.action_tip.find("escrito≠lido"), std::string::npos);
         EXPECT_EQ(ok_findings(o.window), "");
       }},
      {"a pass made inconclusive by a count that cannot be true",
       R"j({"test": "GPU", "elapsed_seconds": 900, "mats_summary": "OK (1 ciclo(s))",
           "mats_cycles": [{"cycle": 1, "passed": true, "total_errors": 0.5, "tested_mb": 512}],
           "gpu_allocation": {"allocated_mb": 512, "coverage_of_target_pct": 90.0},
           "gpu_verdict": {"verdict": "PASS", "tested_mb": 512}})j",
       "INCONCLUSIVE",
       [&](const Outputs& o) {
         EXPECT_EQ(o.override_mark, "invalid_evidence");
         // The report still carries a GPU verdict of PASS, but the count of 0.5 takes away its
         // basis, so no reassuring finding may remain.
         EXPECT_EQ(ok_findings(o.window), "");
         EXPECT_TRUE(any_title(o.window, "Evidência inválida no relatório"));
         // The cycle itself was not cut short; the tip has to name the invalid evidence as the
         // reason, not an incomplete scan.
         EXPECT_EQ(o.window.action_tip.find(incomplete_tip), std::string::npos);
         EXPECT_NE(o.window.action_tip.find("Evidência inválida"), std::string::npos);
       }},
      {"a RAM pass of five passes over its target",
       R"j({"test": "MEMÓRIA", "elapsed_seconds": 900,
           "ram_stress": {"coverage_percent": 500.0, "errors": 0, "passes": 5}})j",
       "PASS",
       [&](const Outputs& o) {
         // The stored 500.0 covers five passes over the target. The outputs show coverage as 100
         // percent of the target and give the five passes separately, so 500% must not appear in
         // the laudo.
         EXPECT_EQ(o.window.verdict_line,
                   "RAM: sem falha de padrão neste ciclo. alvo testado 100% · 5 pass(es).");
         EXPECT_EQ(kpi(o.window, "Cobertura RAM"), "100% do alvo");
         EXPECT_EQ(kpi(o.window, "Passes"), "5");
         EXPECT_EQ(o.laudo.find("500%"), std::string::npos);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const Outputs o = render(parse(row.report), dir.path());
    EXPECT_EQ(o.settled, row.result);
    EXPECT_EQ(o.window.result, row.result);
    // Called without the check for an empty function that the first table makes, so each row here
    // must bring its own checks; calling an empty std::function throws.
    row.also(o);
  }
}

TEST(SettledResult, AReportWithoutAResultKeepsNone) {
  const Json report = parse(R"j({"test": "CPU", "errors": ["DISCO: SMART falhou — X"]})j");
  // The SMART text would fail a pass, but there is no result to overturn. The code and reasons
  // stay empty and the report's own error text is still carried over.
  EXPECT_EQ(settle_result(report), SettledResult{.errors = {"DISCO: SMART falhou — X"}});
  Json copy = report;
  EXPECT_EQ(settle_report(copy), "");
  // The report must come back unchanged, without even an empty `result` added.
  EXPECT_EQ(copy, report);
}

TEST(SettledResult, OperatorStopKeepsItsCodeAndFailureBeatsInvalidEvidence) {
  // A stopped run stays stopped for every output; a hard failure and a broken count together
  // fail.
  const Json stopped = parse(R"j({"test": "CPU", "result": "INTERRUPTED",
                                 "ram_stress": {"errors": -1}})j");
  // The count of -1 is invalid evidence, but that only takes away a pass, and a stopped run is not
  // one.
  EXPECT_EQ(settle_result(stopped).code, "INTERRUPTED");
  const Json both = parse(R"j({"test": "MEMÓRIA", "result": "PASS",
                              "ram_stress": {"errors": -1},
                              "whea_events": [{"kind": "fatal", "id": 1}]})j");
  const SettledResult s = settle_result(both);
  EXPECT_EQ(s.code, "FAIL");
  // Only the uncorrected WHEA event is given as the reason; the broken RAM count is left out
  // because it did not decide the result.
  EXPECT_EQ(s.reasons, (std::vector<std::string>{"CPU/plataforma WHEA não corrigido (Id 1)"}));
  // The report had no error texts of its own, so the list consists of just the text that made the
  // pass fail.
  EXPECT_EQ(s.errors, s.reasons);
}

TEST(SettledResult, InvalidEvidenceReasons) {
  // Mixes broken entries with sound ones that must stay silent. The third cycle is marked failed
  // but states its count, 0; a `count` of 0 is valid; "tdr" is in the expected case. The kind
  // "weird" is unknown but in lower case, so it is not reported either.
  const Json report = parse(R"j({
    "ram_stress": {"errors": 2.5},
    "mats_cycles": [{"passed": false}, {"total_errors": -1}, {"passed": false, "total_errors": 0}],
    "storage_benchmark": {"verify_errors": "7", "smart_delta": {"count": 0, "hard_count": -2}},
    "gpu_windows_events": [{"kind": "tdr"}, {"kind": "Xid"}, {"kind": "weird"}],
    "gpu_alerts": [{"kind": "VRAM_HOLD", "message": "x"}, {"kind": "info", "total_errors": 1}]
  })j");
  // The whole list is compared, so both the order and the absence of further reasons count. The
  // cycles carry no number of their own, and the texts number them by position from 1. The verify
  // count "7" is refused because it is a text, not a number.
  EXPECT_EQ(invalid_evidence_reasons(report),
            (std::vector<std::string>{
                "Evidência inválida — RAM: 2.5 não é uma contagem de erros",
                "Evidência inválida — Varredura VRAM ciclo 1: marcado como falho sem contagem de "
                "erros",
                "Evidência inválida — Varredura VRAM ciclo 2: -1 não é uma contagem de erros",
                "Evidência inválida — Benchmark verify: 7 não é uma contagem de erros",
                "Evidência inválida — SMART antes/depois: -2 não é uma contagem de erros",
                "Evidência inválida — Evento GPU Windows: tipo \"Xid\" fora do padrão",
                "Evidência inválida — Alerta GPU: tipo \"VRAM_HOLD\" fora do padrão",
            }));
  // A whole number stored as floating point is a valid count: 3.0 passes where 2.5 above does not.
  EXPECT_TRUE(invalid_evidence_reasons(parse(R"j({"ram_stress": {"errors": 3.0}})j")).empty());
}

}  // namespace
}  // namespace orvo::verdict
