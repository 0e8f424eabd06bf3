/*
 * Works out the texts and colours the result window shows, and finds and checks the PDF it may
 * open. The three stage functions share one table of looks, and the two texts walk the stages in
 * STAGE_ORDER, so chips and details line up. The two PDF functions are separate steps:
 * find_result_pdf asks only whether a file exists, so its path has to go through check_result_pdf
 * before it is opened. Nothing is kept between calls.
 */
#include "window/dialogs/result_popup_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/json.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/files.h"
#include "window/kit/palette.h"

namespace orvo::window {

namespace fs = std::filesystem;

// Works on a copy of extras, so the caller's record stays as saved. A result other than the three
// passing words is returned untouched, hard findings or not.
ShownResult shown_result(const std::string& result, const std::vector<verdict::Finding>& findings,
                         const verdict::ResultExtras& extras) {
  ShownResult shown{result, extras};
  const std::string upper = common::to_upper(result);
  if (upper != "OK" && upper != "PASS" && upper != "PASSOU") return shown;
  bool flipped = false;
  for (const verdict::Finding& f : findings) {
    if (!verdict::detail::is_hard_pass_flip_finding(f)) continue;
    flipped = true;
    std::string text = f.title + ": " + f.message;
    auto& errors = shown.extras.errors;
    // Compares the whole text, so a finding listed twice, or already among the report's errors,
    // appears once.
    if (std::find(errors.begin(), errors.end(), text) == errors.end()) {
      errors.push_back(std::move(text));
    }
  }
  if (flipped) shown.result = "FAIL";
  return shown;
}

std::string duration_text(double elapsed_s) {
  // NaN and infinity must be removed before the cast below, which is undefined for values that a
  // long long cannot hold.
  const double s = std::isfinite(elapsed_s) && elapsed_s > 0 ? elapsed_s : 0.0;
  const auto whole = static_cast<long long>(std::floor(s));
  return fmt::format("{} min {:02d}s", whole / 60, whole % 60);
}

namespace {

struct StageRow {
  std::string_view status, glyph, colour;
  bool tinted;  // a tinted chip framed in its colour; else SURFACE framed as the table says
  std::string_view frame;
};

// "pending" has to stay last: stage_look falls back to the final row for a status it does not
// find.
constexpr std::array<StageRow, 6> STAGE_ROWS = {{
    {"pass", "\u2713", GREEN, true, GREEN},
    {"fail", "\u2715", RED, true, RED},
    {"incomplete", "!", YELLOW, true, YELLOW},
    {"running", "\u25CF", BLUE, false, BLUE},
    {"skip", "\u2013", FAINT, false, BORDER},
    {"pending", "\u25CB", FAINT, false, BORDER},
}};

const verdict::StageResult* stage_of(const verdict::StageResults& stages, std::string_view name) {
  for (const auto& [key, value] : stages) {
    if (key == name) return &value;
  }
  return nullptr;
}

}  // namespace

StageLook stage_look(std::string_view status) {
  const std::string lower = common::to_lower(status);
  const StageRow* row = &STAGE_ROWS.back();
  for (const StageRow& r : STAGE_ROWS) {
    if (r.status == lower) row = &r;
  }
  return {row->status, row->glyph, row->colour,
          row->tinted ? tint(row->colour) : std::string(SURFACE), row->frame};
}

std::vector<std::string> stage_chip_texts(const verdict::StageResults& stages) {
  std::vector<std::string> out;
  for (std::string_view stage : STAGE_ORDER) {
    const verdict::StageResult* r = stage_of(stages, stage);
    // A missing stage is looked up as "", which matches no row and so gets the pending circle.
    out.push_back(fmt::format("{} {}", stage, stage_look(r ? r->status : "").glyph));
  }
  return out;
}

std::string stage_details_text(const verdict::StageResults& stages) {
  std::string out;
  for (std::string_view stage : STAGE_ORDER) {
    const verdict::StageResult* r = stage_of(stages, stage);
    // Trimming only decides whether there is anything to print; the detail itself is written as
    // stored.
    if (r == nullptr || common::trim(r->detail).empty()) continue;
    if (!out.empty()) out += '\n';
    out += fmt::format("{} [{}]: {}", stage, common::to_upper(r->status), r->detail);
  }
  return out;
}

// Tries the report's "laudo_pdf", then its "pdf", then a file beside the report. An unreadable or
// malformed report skips straight to the last.
std::optional<fs::path> find_result_pdf(const fs::path& report_path) {
  std::error_code ec;
  // With the error code, a path that cannot be queried counts as absent instead of throwing.
  const auto exists = [&ec](const fs::path& p) { return !p.empty() && fs::exists(p, ec); };
  if (auto text = platform::read_file(report_path)) {
    if (auto report = common::parse_json(*text); report && report->is_object()) {
      const auto files = report->find("report_files");
      if (files != report->end() && files->is_object()) {
        for (const char* key : {"laudo_pdf", "pdf"}) {
          const auto it = files->find(key);
          if (it == files->end() || !it->is_string()) continue;
          const fs::path candidate = common::path_from_text(it->get<std::string>());
          if (exists(candidate)) return candidate;
        }
      }
    }
  }
  std::string name = common::path_text(report_path.filename());
  if (const auto at = name.find("teste_"); at != std::string::npos) name.replace(at, 6, "laudo_");
  if (name.size() >= 5 && name.ends_with(".json")) name.replace(name.size() - 5, 5, ".pdf");
  const fs::path sibling = report_path.parent_path() / common::path_from_text(name);
  // A name with neither "teste_" nor ".json" comes through the replacements unchanged, and would
  // otherwise return the report itself as its PDF.
  if (sibling != report_path && exists(sibling)) return sibling;
  return std::nullopt;
}

// Resolves links and ".." on both sides before comparing, so the extension and folder tested are
// those of the real file, and that resolved path is the one returned.
PdfCheck check_result_pdf(const fs::path& pdf, const fs::path& report_path) {
  const std::string refused =
      "O PDF não foi aberto: só são abertos arquivos PDF da pasta de relatórios.";
  std::error_code ec;
  const fs::path folder = fs::canonical(report_path.parent_path(), ec);
  if (ec) return {std::nullopt, "O PDF não foi aberto: a pasta de relatórios não existe mais."};
  const fs::path target = fs::canonical(pdf, ec);
  if (ec || !fs::is_regular_file(target, ec)) {
    return {std::nullopt, "O PDF não foi aberto: o arquivo não existe mais."};
  }
  if (common::ascii_lower(common::path_text(target.extension())) != ".pdf") {
    return {std::nullopt, refused};
  }
  // Compares whole path components, so /a/reports_old does not count as inside /a/reports.
  // Reaching the end of folder means that the target lies below it, at whatever depth.
  const auto [stop, unused] =
      std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
  if (stop != folder.end()) return {std::nullopt, refused};
  return {target, ""};
}

}  // namespace orvo::window
