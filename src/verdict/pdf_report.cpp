/*
 * Builds the printed one-document report from a JSON report. generate_laudo_pdf picks the file
 * name and turns any exception into an empty result; write_laudo_pdf settles the report, gathers
 * findings and wording, draws the sections from top to bottom, and writes the file last. Sheet
 * sits between the sections and PdfLayout, setting font and colour for each piece so that one
 * section's style doesn't leak into the next. The report is changed along the way, so the order of
 * the gathering steps counts.
 */
#include "verdict/pdf_report.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/numbers.h"
#include "common/text.h"
#include "platform/files.h"
#include "runtime/branding.h"
#include "verdict/diagnostics.h"
#include "verdict/pdf_layout.h"
#include "verdict/result_wording.h"
#include "verdict/settled_result.h"

namespace orvo::verdict {
namespace fs = std::filesystem;

namespace detail {
namespace {

constexpr Rgb kBody{20, 20, 20};
constexpr Rgb kDetail{60, 60, 60};

// The longest single text the sheet prints: an outside text (an error, a drive's name) of any
// length must neither stretch the sheet over many pages nor stop it from being written.
constexpr std::size_t kMaxBlockChars = 400;

// Cuts by code points, so a multi-byte character is never halved. Both sizes are taken from the
// sanitized text, so a difference means the limit cut something, not that bad bytes were replaced.
std::string cut_long(std::string_view text) {
  const std::string clean = common::sanitize_utf8(text);
  std::string cut = common::cut_codepoints(clean, kMaxBlockChars);
  if (cut.size() < clean.size()) cut += "…";
  return cut;
}

// The sheet's drawing steps; each starts at the left margin.
class Sheet {
 public:
  explicit Sheet(PdfLayout& pdf) : pdf_(pdf) {}

  void newline(double h = 2.0) { pdf_.newline(h); }

  // The font is set before multi_cell because wrapping measures in the current font. Sizes from 9
  // pt get 5 mm lines, smaller ones 4 mm.
  void text_block(std::string_view text, double size = 9, bool bold = false, Rgb color = kBody) {
    pdf_.set_font(bold, size);
    pdf_.set_text_color(color);
    pdf_.set_x(pdf_.left());
    pdf_.multi_cell(pdf_.content_width(), size >= 9 ? 5.0 : 4.0, s(cut_long(text)));
  }

  void section(std::string_view title) {
    pdf_.set_font(true, 11);
    pdf_.set_text_color({30, 30, 30});
    pdf_.set_x(pdf_.left());
    pdf_.cell(pdf_.content_width(), 8, s(common::to_upper(title)));
    pdf_.set_draw_color({200, 200, 200});
    // y() is read after the title cell, so the rule sits under the title even when that cell has
    // started a new page.
    pdf_.line(pdf_.left(), pdf_.y(), pdf_.left() + pdf_.content_width(), pdf_.y());
    newline(3);
  }

  // With the default margins the 182 mm content width splits into a 40 mm label and a 142 mm value
  // that wraps within its own column. The label and the value's first line are both 5 mm high, so
  // a page break before the label carries both along.
  void kv(std::string_view label, std::string_view value) {
    pdf_.set_x(pdf_.left());
    pdf_.set_font(true, 9);
    pdf_.set_text_color({90, 90, 90});
    pdf_.cell(40, 5, s(label), false, false);
    pdf_.set_x(pdf_.left() + 40);
    pdf_.set_font(false, 9);
    pdf_.set_text_color(kBody);
    pdf_.multi_cell(pdf_.content_width() - 40, 5, s(cut_long(value)));
  }

 private:
  PdfLayout& pdf_;
};

// A non-empty object member, or nothing.
const Json* record(const Json& j, std::string_view key) {
  const Json* r = common::get_object(j, key);
  return r && !r->empty() ? r : nullptr;
}

// The first of the sources that has a value for the key, or "-".
std::string machine_value(std::initializer_list<const Json*> sources, std::string_view key) {
  for (const Json* src : sources) {
    if (!src) continue;
    std::string v = s(common::member_or_null(*src, key), "");
    if (!v.empty()) return v;
  }
  return "-";
}

// Matches exact upper-case words, so the caller upper-cases the result first. Other results, such
// as the "N/D" used for an empty one, get blue.
Rgb verdict_color(std::string_view result) {
  if (result == "PASS") return {22, 163, 74};
  if (result == "FAIL") return {220, 38, 38};
  if (result == "ABORTED" || result == "INTERRUPTED" || result == "INCONCLUSIVE") {
    return {202, 138, 4};
  }
  return {37, 99, 235};
}

std::string fixed_or_dash(std::optional<double> v, int decimals, std::string_view suffix) {
  return v ? common::format_fixed(*v, decimals) + std::string(suffix) : "-";
}

// A benchmark speed: "-" when none was measured, a whole figure without decimals.
std::string speed_text(double mb_s) {
  if (mb_s == 0.0) return "-";
  // 512.0 prints as "512", while 512.5 keeps its fraction. Infinity equals its own truncation, so
  // the size limit is what sends it, like very large figures, to float_repr.
  return mb_s == std::trunc(mb_s) && std::fabs(mb_s) < 1e15 ? common::format_fixed(mb_s, 0)
                                                            : common::float_repr(mb_s);
}

// Findings already in the report are used as they stand. Otherwise they are built here, and a
// fault locus found on the way is stored in the report, which is why the parameter isn't const.
std::vector<Finding> sheet_findings(Json& report) {
  const Json* listed = common::get_array(report, "findings");
  if (listed && !listed->empty()) return findings_from_json(*listed);
  try {
    std::optional<FaultLocus> found;
    auto findings = build_findings(report, &found);
    if (found) store_fault_locus(report, *found);
    return findings;
  } catch (...) {
    // A report whose findings can't be built still gets its sheet, just without them.
    return {};
  }
}

void machine_section(Sheet& sheet, const Json& report) {
  const Json* identity = common::get_object(report, "identity");
  const Json* inventory = common::get_object(report, "inventory");
  sheet.section("Maquina");
  const std::array<std::pair<std::string_view, std::string_view>, 5> rows = {{
      {"Hostname", "hostname"},
      {"Fabricante", "manufacturer"},
      {"Modelo", "model"},
      {"Serial", "serial"},
      {"BIOS", "bios"},
  }};
  // Missing values print as "-", so these rows are present on every sheet, unlike the CPU, RAM and
  // GPU rows below, which need a non-empty record.
  for (const auto& [label, key] : rows) {
    sheet.kv(label, machine_value({identity, inventory, &report}, key));
  }
  sheet.kv("SO", machine_value({identity, inventory}, "os"));
  const Json& inv = common::member_or_null(report, "inventory");
  if (const Json* cpu = record(inv, "cpu")) {
    sheet.kv("CPU", s(common::member_or_null(*cpu, "name")));
    sheet.kv("Nucleos", s(common::member_or_null(*cpu, "cores")) + "C / " +
                            s(common::member_or_null(*cpu, "logical")) + "T");
  }
  if (const Json* mem = record(inv, "memory")) {
    // A missing or zero total prints as "N/D" rather than as "0 GB".
    const auto total = common::get_number(*mem, "total_gb").value_or(0);
    const std::string total_text =
        total > 0 ? s(common::member_or_null(*mem, "total_gb")) + " GB" : std::string("N/D");
    // No slot read means the firmware's tables were not; "0/0 slots" would claim an empty board.
    if (common::get_number(*mem, "slots_total").value_or(0) <= 0) {
      sheet.kv("RAM", total_text + " (módulos desconhecidos)");
    } else {
      sheet.kv("RAM", fmt::format("{} ({}/{} slots)", total_text,
                                  s(common::member_or_null(*mem, "slots_used")),
                                  s(common::member_or_null(*mem, "slots_total"))));
    }
  }
  if (const Json* gpu = record(inv, "gpu")) {
    sheet.kv("GPU", s(common::member_or_null(*gpu, "name")));
    const auto vram = common::get_number(*gpu, "vram_mb");
    // 8192 MB prints as "8.0 GB"; an unknown or zero size gets no row.
    if (vram && *vram != 0) sheet.kv("VRAM", common::format_fixed(*vram / 1024.0, 1) + " GB");
  }
  sheet.newline(2);
}

void completo_section(Sheet& sheet, const StageResults& stages) {
  sheet.section("Veredicto por bloco (CPU -> RAM -> GPU -> Disco)");
  // The sheet follows this fixed order, whatever order the stages were stored in. A stage not
  // found still gets its line, from a default StageResult, with PENDING as the fallback status. If
  // a name occurs twice, the first entry is used.
  for (const std::string_view name : {"CPU", "RAM", "GPU", "DISCO"}) {
    const auto it = std::find_if(stages.begin(), stages.end(),
                                 [&](const auto& stage) { return stage.first == name; });
    const StageResult stage = it == stages.end() ? StageResult{} : it->second;
    const std::string status = s(common::to_upper(s(stage.status, "")), "PENDING");
    sheet.text_block(fmt::format("{}: {}", name, status), 9, true);
    const std::string detail = s(stage.detail, "");
    if (!detail.empty()) sheet.text_block(detail, 8, false, kDetail);
  }
  sheet.newline(2);
}

void storage_section(Sheet& sheet, const RunEvidence& ev) {
  // With no drive listed the whole section is left out, benchmark lines included.
  if (ev.storage.empty()) return;
  sheet.section("Armazenamento (SMART)");
  // At most four drives are printed, which bounds the section's length.
  for (std::size_t i = 0; i < ev.storage.size() && i < 4; ++i) {
    const StorageDevice& d = ev.storage[i];
    sheet.text_block(s(d.model.value_or(""), "SSD"), 9, true);
    // Three states: an unset value means the drive gave no verdict and prints "-", which must not
    // be confused with a FAIL.
    const std::string smart = d.smart_passed ? (*d.smart_passed ? "PASS" : "FAIL") : "-";
    sheet.text_block(
        fmt::format("SMART {} | saude {} | erros midia {} | temp {}", smart,
                    fixed_or_dash(d.health_remaining_percent, 0, "%"), d.media_errors.value_or(0),
                    fixed_or_dash(d.temperature_c, 0, " C")),
        8, false, kDetail);
  }
  if (const auto& bench = ev.storage_benchmark) {
    const std::string verify = bench->verify_ok ? (*bench->verify_ok ? "OK" : "FALHOU") : "-";
    sheet.text_block(fmt::format("Benchmark: write {} MB/s | read {} MB/s | verify {}",
                                 speed_text(bench->sequential_write_mb_s),
                                 speed_text(bench->sequential_read_mb_s), verify),
                     8, false, kDetail);
  }
  sheet.newline(2);
}

// Prints the domains this test targets first, with up to five findings each, then the remaining
// ones under a separate heading with up to three each. A domain has to be in the primary list or
// in DOMAIN_ORDER to appear.
void evidence_section(Sheet& sheet, const TestKind& kind, const GroupedFindings& grouped) {
  sheet.section("Evidencia por subsistema");
  auto list_of = [&](std::string_view domain) -> const std::vector<Finding>& {
    for (const auto& [name, list] : grouped) {
      if (name == domain) return list;
    }
    // Static so that the returned reference stays valid when no group matches.
    static const std::vector<Finding> kNone;
    return kNone;
  };
  // Set when a group is printed, so the closing "nothing recorded" line appears only on an
  // otherwise empty section.
  bool printed = false;
  const auto primary = primary_domains(kind);
  for (const auto& domain : primary) {
    const auto& list = list_of(domain);
    if (list.empty()) continue;
    printed = true;
    sheet.text_block(domain_title(domain), 10, true);
    for (std::size_t i = 0; i < list.size() && i < 5; ++i) {
      const Finding& f = list[i];
      sheet.text_block(
          fmt::format("[{}] {}", s(common::to_upper(f.severity), "OK"), s(f.title, "Item")), 9,
          true);
      if (!common::trim(f.message).empty()) sheet.text_block(f.message, 8, false, kDetail);
    }
    sheet.newline(1);
  }
  std::vector<std::string_view> others;
  for (const auto domain : DOMAIN_ORDER) {
    const bool is_primary =
        std::find(primary.begin(), primary.end(), std::string(domain)) != primary.end();
    // Empty domains are dropped here, so the heading for other observations is never printed with
    // nothing below it.
    if (!is_primary && !list_of(domain).empty()) others.push_back(domain);
  }
  if (!others.empty()) {
    printed = true;
    sheet.text_block("Observacoes (nao sao o alvo deste teste)", 10, true);
    for (const auto domain : others) {
      sheet.text_block(domain_title(domain), 9, true);
      const auto& list = list_of(domain);
      for (std::size_t i = 0; i < list.size() && i < 3; ++i) {
        const Finding& f = list[i];
        sheet.text_block(fmt::format("[{}] {}: {}", common::to_upper(f.severity), s(f.title, "-"),
                                     s(f.message, "")),
                         8, false, kDetail);
      }
    }
  }
  if (!printed) sheet.text_block("Nenhuma evidencia registrada neste ciclo.");
}

}  // namespace

// Throws std::runtime_error when the PDF can't be built, the folder can't be made or the file
// can't be written; otherwise returns the path it was given.
fs::path write_laudo_pdf(Json& report, const fs::path& path) {
  // Must come first: the result, evidence and findings below are read from the report as this call
  // leaves it.
  settle_report(report);
  std::string result = common::to_upper(s(common::member_or_null(report, "result"), ""));
  if (result.empty()) result = "N/D";
  const std::string test = s(common::member_or_null(report, "test"), "N/D");
  const TestKind kind = test_kind(common::get_string(report, "test").value_or(""));
  const RunEvidence ev = run_evidence_from_json(report);
  // Comes before build_result_extras because it may store the fault locus in the report that the
  // extras are built from.
  const auto findings = sheet_findings(report);
  const GroupedFindings grouped = group_findings(findings);
  const ResultExtras extras = build_result_extras(report, ev);
  std::string generated = s(common::member_or_null(report, "generated_at"), "");
  // The current time goes into the printed text only and isn't written back to the report.
  if (generated.empty()) generated = fmt::format("{:%Y-%m-%dT%H:%M:%S}", common::local_now());
  const auto elapsed = common::get_number(report, "elapsed_seconds");
  const std::string elapsed_text = elapsed ? common::format_fixed(*elapsed, 1) + " s" : "-";

  PdfLayout pdf;
  Sheet sheet(pdf);
  pdf.set_font(true, 18);
  pdf.set_text_color({0, 0, 0});
  pdf.cell(pdf.content_width(), 10, s(runtime::APP_NAME));
  pdf.set_font(false, 10);
  pdf.set_text_color({80, 80, 80});
  pdf.cell(pdf.content_width(), 6, "Laudo de diagnostico de oficina");
  pdf.cell(pdf.content_width(), 6, "Gerado em " + s(generated));
  pdf.set_text_color({0, 0, 0});
  sheet.newline(2);

  pdf.set_fill_color(verdict_color(result));
  pdf.set_text_color({255, 255, 255});
  pdf.set_font(true, 13);
  // A single-line cell neither wraps nor clips, so the test name is cut to 40 characters to keep
  // the elapsed time on the band.
  pdf.cell(pdf.content_width(), 12,
           "  " + s(result, result) + "  |  " + s(common::cut_codepoints(test, 40)) + "  |  " +
               elapsed_text,
           true);
  pdf.set_text_color({0, 0, 0});
  sheet.newline(4);

  machine_section(sheet, report);

  sheet.section("Veredicto");
  sheet.text_block(primary_verdict(result, kind, extras, grouped), 11, true);
  sheet.newline(2);

  // The block-by-block table needs both this kind of test and stored stage results.
  if (kind == "COMPLETO" && !ev.stage_results.empty()) completo_section(sheet, ev.stage_results);
  storage_section(sheet, ev);
  evidence_section(sheet, kind, grouped);

  sheet.newline(2);
  sheet.section("Acao sugerida");
  sheet.text_block(action_tip(result, kind, grouped, extras), 10);
  sheet.newline(6);
  sheet.text_block(
      "Documento gerado pelo Orvo Vantrex. Evidencia automatica - confirme no hardware antes de "
      "troca de pecas.",
      8, false, {120, 120, 120});

  // The document is finished in memory before the disk is touched, so a drawing error leaves no
  // folder or file behind.
  const auto bytes = pdf.finish();
  if (!bytes) throw std::runtime_error("laudo: " + pdf.error());
  std::error_code ec;
  // A bare file name has no parent, and asking for an empty path to be created would be reported
  // as an error.
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw std::runtime_error("laudo: pasta não criada: " + ec.message());
  }
  // Failure comes back as text; an empty string means the file was written.
  const std::string failure = platform::write_file_atomic(path, *bytes);
  if (!failure.empty()) throw std::runtime_error("laudo: " + failure);
  return path;
}

}  // namespace detail

// Reports failure as an empty optional and lets no exception out, so the caller learns that there
// is no file but not why.
std::optional<fs::path> generate_laudo_pdf(Json& report, const fs::path& folder) {
  try {
    const auto generated = common::get_string(report, "generated_at");
    auto stamp = generated ? detail::stamp_of(*generated) : std::nullopt;
    // Used when generated_at is missing or gives no stamp. The local time yields a name such as
    // laudo_20250131_101500.pdf. With a usable generated_at, repeating the call for the same
    // report leads to the same path.
    if (!stamp) stamp = fmt::format("{:%Y%m%d_%H%M%S}", common::local_now());
    return detail::write_laudo_pdf(report, folder / ("laudo_" + *stamp + ".pdf"));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace orvo::verdict
