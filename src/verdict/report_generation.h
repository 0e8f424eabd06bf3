// The single entry that turns a saved run report into its files: the HTML report, the same page
// printed to PDF by a headless Chromium-family browser, and the one-page laudo. The browser is
// only started (argument vector, its own process group, killed at the time-out) and always gets a
// fresh private profile folder that is removed afterwards. Synchronous: a browser attempt may
// hold the calling thread for up to PDF_TIMEOUT_S.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/companion.h"

namespace orvo::verdict {

using common::Json;

inline constexpr double PDF_TIMEOUT_S = 45.0;

// UTF-8 paths. `pdf` is the browser's PDF (absolute), or the laudo when the browser printed
// nothing; with skip_pdf only `html` is set.
struct ReportFiles {
  std::string html{};
  std::optional<std::string> pdf{};
  std::optional<std::string> laudo_pdf{};

  bool operator==(const ReportFiles&) const = default;
};

// Members `html`, `pdf`, `laudo_pdf` in this order, each only when set.
Json to_json(const ReportFiles& files);

// Settles the report's result in place (`settle_report`: the caller saves the report as settled),
// writes the HTML report (its failure is thrown to the caller), then, unless skip_pdf, the laudo
// and the browser PDF, whose failures only leave their members out. Also throws
// std::runtime_error when no private browser profile folder can be made.
ReportFiles generate_reports(Json& report, const std::filesystem::path& folder,
                             bool skip_pdf = false);

// Prints the HTML file to a PDF of the same stem beside it with the first browser candidate that
// succeeds (exit code 0 and a non-empty file); nothing when none does or the file is missing.
std::optional<std::filesystem::path> try_generate_pdf(const std::filesystem::path& html_path);

namespace detail {

// Browser programs to try, in order: ORVO_STRESS_BROWSER, Chrome then Edge under ProgramFiles,
// ProgramFiles(x86) and LOCALAPPDATA (bases that are not absolute paths are skipped), then
// chrome, msedge and chromium on PATH; repeats (ignoring letter case) removed. Each passes the
// policy first: an elevated process keeps only system programs, the variable's among them.
std::vector<std::filesystem::path> browser_candidates(
    const platform::CompanionPolicy& policy = platform::CompanionPolicy::process());

// "file:" URI of an absolute path, every byte outside the unreserved set percent-encoded.
std::string file_uri(const std::filesystem::path& absolute_path);

std::vector<std::string> browser_argv(const std::filesystem::path& browser,
                                      const std::filesystem::path& profile_dir,
                                      const std::filesystem::path& target,
                                      const std::string& page_uri, bool no_sandbox);

std::optional<std::filesystem::path> try_generate_pdf(
    const std::filesystem::path& html_path, std::chrono::milliseconds timeout,
    const platform::CompanionPolicy& policy = platform::CompanionPolicy::process());

}  // namespace detail
}  // namespace orvo::verdict
