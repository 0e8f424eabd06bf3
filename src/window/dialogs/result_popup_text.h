// What the result window derives before it draws: the pass it may show as a failure, the
// duration text, the stage chips' looks and details, and the verdict sheet it may open (found
// from the saved report, and opened only from the reports folder, since the report file is a
// text anyone may edit). Pure functions over the file system; any thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "verdict/diagnostics.h"
#include "verdict/result_wording.h"

namespace orvo::window {

// The result and extras the window shows: a pass-like result ("OK", "PASS", "PASSOU" in any case)
// with a hard finding becomes "FAIL", and each such finding adds "<title>: <message>" to the
// errors unless that text is already there. The caller's result and extras stay as they were.
struct ShownResult {
  std::string result;
  verdict::ResultExtras extras;
};
ShownResult shown_result(const std::string& result, const std::vector<verdict::Finding>& findings,
                         const verdict::ResultExtras& extras);

// "<m> min <ss>s": whole minutes rounded down and the remaining whole seconds; a negative or
// non-finite length counts as zero.
std::string duration_text(double elapsed_s);

// The four stages of a Completo run, in their order.
inline constexpr std::array<std::string_view, 4> STAGE_ORDER = {"CPU", "RAM", "GPU", "DISCO"};

struct StageLook {
  std::string_view status;  // lower case
  std::string_view glyph;
  std::string_view colour;
  std::string background;  // "#rrggbb"
  std::string_view frame;
};
// The chip of a stage status (any case); a missing or unknown status looks "pending".
StageLook stage_look(std::string_view status);
// The chip text of each stage in order, e.g. "CPU ✓".
std::vector<std::string> stage_chip_texts(const verdict::StageResults& stages);
// One line per stage in order whose detail is not blank: "<stage> [<STATUS>]: <detail>".
std::string stage_details_text(const verdict::StageResults& stages);

// The verdict sheet of a saved report: the first of `report_files`' `laudo_pdf` and `pdf` naming
// an existing file, else "laudo_<stamp>.pdf" beside the report when it exists; none otherwise.
// An unreadable report loses only its `report_files`.
std::optional<std::filesystem::path> find_result_pdf(const std::filesystem::path& report_path);

// Whether "Abrir PDF" may open pdf: it must resolve (links followed) to an existing regular file
// ending in ".pdf" inside the report's own folder (also resolved). Either the path to open or the
// Portuguese reason for the refusal.
struct PdfCheck {
  std::optional<std::filesystem::path> path;
  std::string refusal;
};
PdfCheck check_result_pdf(const std::filesystem::path& pdf,
                          const std::filesystem::path& report_path);

}  // namespace orvo::window
