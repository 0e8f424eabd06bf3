/*
 * Produces the files of one run in a fixed order: the HTML page, then the laudo, then a PDF
 * printed by an external browser from that page. Browser candidates pass the companion policy
 * first and are then run one after another until one exits well and leaves a non-empty PDF. The
 * attempts of one call share a private profile folder and a single target path, so the target is
 * cleared around each run. Paths become strings as UTF-8, for the report, the command line and the
 * page URI alike.
 */
#include "verdict/report_generation.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <system_error>

#include "common/text.h"
#include "platform/companion.h"
#include "platform/elevation.h"
#include "platform/files.h"
#include "platform/powershell.h"
#include "platform/process.h"
#include "platform/system.h"
#include "verdict/html_report.h"
#include "verdict/pdf_report.h"
#include "verdict/settled_result.h"

namespace orvo::verdict {
namespace fs = std::filesystem;

namespace {

// Copies the UTF-8 code units one by one; path::string() would give the native narrow encoding,
// which on Windows need not be UTF-8.
std::string path_text(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path path_from_text(const std::string& s) {
  return fs::path(std::u8string(s.begin(), s.end()));
}

// Removes the browser's profile folder however the attempt ended.
class ProfileDir {
 public:
  explicit ProfileDir(fs::path p) : path_(std::move(p)) {}
  ~ProfileDir() {
    // The error_code overload keeps the destructor from throwing on a folder that cannot be
    // deleted; such a folder simply stays behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would be a second owner and delete the folder while the first still needs it.
  ProfileDir(const ProfileDir&) = delete;
  ProfileDir& operator=(const ProfileDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A missing file makes file_size set ec, which ends the test there. The regular-file check is
// needed because the size reported for a folder is up to the implementation.
bool non_empty_file(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return !ec && size > 0 && fs::is_regular_file(p, ec);
}

}  // namespace

Json to_json(const ReportFiles& files) {
  Json j = Json::object();
  j["html"] = files.html;
  if (files.pdf) j["pdf"] = *files.pdf;
  if (files.laudo_pdf) j["laudo_pdf"] = *files.laudo_pdf;
  return j;
}

namespace detail {

std::vector<fs::path> browser_candidates(const platform::CompanionPolicy& policy) {
  std::vector<fs::path> found;
  // Keeps only what the policy admits; origin tells the policy which variable the path came from.
  const auto add = [&](const fs::path& p, std::string_view origin) {
    if (auto taken = policy.admit(p, origin)) found.push_back(std::move(*taken));
  };
  if (const auto chosen = platform::get_env("ORVO_STRESS_BROWSER"); chosen && !chosen->empty()) {
    add(path_from_text(*chosen), "ORVO_STRESS_BROWSER");
  }
  const std::array<std::pair<std::string, std::string_view>, 3> bases = {{
      {platform::get_env_or("ProgramFiles", "C:\\Program Files"), ""},
      {platform::get_env_or("ProgramFiles(x86)", "C:\\Program Files (x86)"), ""},
      {platform::get_env("LOCALAPPDATA").value_or(""), "LOCALAPPDATA"},
  }};
  const std::array<std::array<const char*, 4>, 2> installs = {{
      {"Google", "Chrome", "Application", "chrome.exe"},
      {"Microsoft", "Edge", "Application", "msedge.exe"},
  }};
  // The browser is the outer loop, so Chrome is tried under the three bases before Edge is tried
  // under the first.
  for (const auto& parts : installs) {
    for (const auto& [base, origin] : bases) {
      fs::path p = path_from_text(base);
      // A relative base (an unset variable, a default meant for another system) would make the
      // browser a file in whatever folder the program was started from.
      if (!p.is_absolute()) continue;
      for (const char* part : parts) p /= part;
      add(p, origin);
    }
  }
  // The policy goes into the lookup itself, so these results are not passed through add again.
  for (const char* name : {"chrome", "msedge", "chromium"}) {
    if (auto p = platform::find_companion(name, policy)) found.push_back(std::move(*p));
  }
  std::vector<fs::path> unique;
  std::vector<std::string> seen;
  // The first of two equal keys wins, which keeps the order of preference: after C:\X\Chrome.exe,
  // a later c:\x\chrome.exe is dropped.
  for (auto& p : found) {
    std::string key = common::to_lower(path_text(p));
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    unique.push_back(std::move(p));
  }
  return unique;
}

std::string file_uri(const fs::path& absolute_path) {
  const std::u8string g = absolute_path.generic_u8string();
  const std::string path(g.begin(), g.end());
  const bool drive =
      path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
  std::string uri = drive ? "file:///" : "file://";
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Bytes of UTF-8 sequences are above 0x7F and would be negative in a signed char, which
    // isalnum must not be given. Each byte is escaped on its own, so é becomes %C3%A9.
    const auto c = static_cast<unsigned char>(path[i]);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' ||
        (drive && i == 1)) {
      uri += static_cast<char>(c);
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  return uri;
}

std::vector<std::string> browser_argv(const fs::path& browser, const fs::path& profile_dir,
                                      const fs::path& target, const std::string& page_uri,
                                      bool no_sandbox) {
  // Each option is one element, so spaces in a path need no quoting. A separate user-data-dir
  // makes the browser start its own instance instead of handing the page to one already running.
  std::vector<std::string> argv = {path_text(browser),
                                   "--headless=new",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-extensions",
                                   "--allow-file-access-from-files",
                                   "--user-data-dir=" + path_text(profile_dir),
                                   "--print-to-pdf=" + path_text(target),
                                   "--no-pdf-header-footer"};
  if (no_sandbox) argv.push_back("--no-sandbox");
  argv.push_back(page_uri);
  return argv;
}

std::optional<fs::path> try_generate_pdf(const fs::path& html_path,
                                         std::chrono::milliseconds timeout,
                                         const platform::CompanionPolicy& policy) {
  std::error_code ec;
  // The URI, the target and the returned path all derive from this absolute form. A folder or a
  // missing file returns here, before a profile folder exists.
  const fs::path html = fs::absolute(html_path, ec);
  if (ec || !fs::is_regular_file(html, ec)) return std::nullopt;
  fs::path target = html;
  target.replace_extension(".pdf");
  const std::string uri = file_uri(html);

  // Comes before the search for browsers, so a missing temporary folder throws even on a machine
  // that has no browser.
  const fs::path temp = platform::temp_dir();
  const auto made =
      temp.empty() ? std::nullopt : platform::make_private_dir(temp, "orvostress_pdf_");
  if (!made) throw std::runtime_error("não foi possível criar a pasta de perfil do navegador");
  const ProfileDir profile(*made);

  // Chromium refuses to start as root without this; the workbench runs as root on Linux for its
  // hardware access.
  const bool no_sandbox = !platform::kIsWindows && platform::is_admin();
  platform::RunOptions opts;
  // The limit applies to each candidate, not to the whole loop: three that hang for 45 s hold the
  // caller for about 135 s.
  opts.timeout = timeout;
  opts.max_output_bytes = 1u << 20;
  for (const auto& candidate : browser_candidates(policy)) {
    if (!fs::is_regular_file(candidate, ec)) continue;
    // Started by the path that was checked, never looked up again on PATH.
    const fs::path browser = fs::absolute(candidate, ec);
    if (ec) continue;
    // A PDF left by an earlier print of the same report must not pass for this one.
    fs::remove(target, ec);
    const auto res =
        platform::run_process(browser_argv(browser, profile.path(), target, uri, no_sandbox), opts);
    if (res.ok() && non_empty_file(target)) return target;
    // A failed or killed browser may leave a partial file, which must not stay beside the report.
    fs::remove(target, ec);
  }
  return std::nullopt;
}

}  // namespace detail

std::optional<fs::path> try_generate_pdf(const fs::path& html_path) {
  return detail::try_generate_pdf(
      html_path, std::chrono::milliseconds(static_cast<long long>(PDF_TIMEOUT_S * 1000)));
}

ReportFiles generate_reports(Json& report, const fs::path& folder, bool skip_pdf) {
  ReportFiles files;
  // Must precede both writers, since the HTML and the laudo are drawn from the settled report.
  settle_report(report);
  const fs::path html = generate_html_report(report, folder);
  files.html = path_text(html);
  if (skip_pdf) return files;
  // The laudo first: it is the customer's sheet and takes milliseconds, while the browser takes
  // seconds and may time out.
  try {
    if (const auto laudo = generate_laudo_pdf(report, folder)) {
      std::error_code ec;
      if (fs::is_regular_file(*laudo, ec)) files.laudo_pdf = path_text(*laudo);
    }
  } catch (...) {
    // The laudo is a courtesy copy: the HTML report and its PDF stand without it.
  }
  // Stands outside the try block, so a failure to make the profile folder reaches the caller.
  if (const auto pdf = try_generate_pdf(html)) files.pdf = path_text(*pdf);
  if (!files.pdf) files.pdf = files.laudo_pdf;
  return files;
}

}  // namespace orvo::verdict
