// The workshop's verdict sheet ("laudo"): one A4 page (more only when the evidence overflows)
// written from a finished run report, with the machine, the verdict line, the Completo blocks, a
// SMART summary of the drives, the evidence by domain and the suggested action, in the standard
// Helvetica font and therefore in Latin-1 text. The file is built whole in memory and written
// under a temporary name that is then renamed, so a failure leaves no file behind. Runs on the
// caller's thread and keeps nothing between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace orvo::verdict {

using common::Json;

// Writes "laudo_<stamp>.pdf" into the folder (created when missing) and returns its path; nothing
// when anything failed, with no message. The stamp is YYYYMMDD_HHMMSS of the report's
// `generated_at` (a "Z" in it ignored), or of the local time now when that is empty or cannot be
// read. The report's result is settled in place first (`settle_report`). When the report carries
// no findings they are built from it, which may store the fault locus into the report.
std::optional<std::filesystem::path> generate_laudo_pdf(Json& report,
                                                        const std::filesystem::path& folder);

namespace detail {

// Writes the sheet of the report to the path, creating its folder and parents when missing, and
// returns the path; throws std::runtime_error on any failure.
std::filesystem::path write_laudo_pdf(Json& report, const std::filesystem::path& path);

// A value as the sheet prints it: the default for an absent value (null), the empty text, or a
// text that trimmed is empty, "none", "null" or "n/d" in any case; otherwise the text (numbers as
// written, repr for decimals) trimmed, with the program's symbols and Portuguese accents reduced
// to plain letters, and every character the font cannot show (above U+00FF, and the control
// range U+0080..U+009F) as "?".
std::string s(const Json& value, std::string_view fallback = "-");
std::string s(std::string_view text, std::string_view fallback = "-");
std::string s(const std::string& text, std::string_view fallback = "-");
std::string s(const char* text, std::string_view fallback = "-");

// The file name's stamp of a `generated_at` text: YYYY-MM-DD, optionally followed by "T" or a blank
// and HH:MM, :SS, a fraction of a second and an offset from UTC (read, not applied). Nothing for
// any other text.
std::optional<std::string> stamp_of(std::string_view generated_at);

}  // namespace detail
}  // namespace orvo::verdict
