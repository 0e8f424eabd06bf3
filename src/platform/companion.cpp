#include "platform/companion.h"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "common/text.h"
#include "platform/elevation.h"
#include "platform/process.h"

namespace orvo::platform {
namespace fs = std::filesystem;

namespace {

struct LogState {
  std::mutex mu;
  CompanionLog sink;
  std::set<std::string> told;
};

LogState& log_state() {
  static LogState s;
  return s;
}

void tell_once(std::string_view line) {
  auto& s = log_state();
  CompanionLog sink;
  {
    std::lock_guard lock(s.mu);
    if (!s.sink || !s.told.insert(std::string(line)).second) return;
    sink = s.sink;
  }
  sink(line);
}

bool has_separator(std::string_view name) {
  return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos;
}

std::string path_text(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Path components of a Windows path text, lower-cased, without empty ones.
std::vector<std::string> windows_parts(std::string_view path) {
  std::vector<std::string> out;
  std::string cur;
  for (const char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) out.push_back(common::to_lower(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(common::to_lower(cur));
  return out;
}

bool inside(const std::vector<std::string>& path, std::string_view folder) {
  const auto f = windows_parts(folder);
  if (f.empty() || f.size() > path.size()) return false;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (path[i] != f[i]) return false;
  }
  return true;
}

}  // namespace

void set_companion_log(CompanionLog log) {
  auto& s = log_state();
  std::lock_guard lock(s.mu);
  s.sink = std::move(log);
}

CompanionPolicy CompanionPolicy::process() { return {is_admin(), tell_once}; }

std::optional<fs::path> CompanionPolicy::admit(const fs::path& candidate,
                                               std::string_view origin) const {
  if (!elevated) return candidate;
  std::error_code ec;
  if (!fs::exists(candidate, ec)) return std::nullopt;
  auto check = check_system_program(candidate);
  if (check.path) return check.path;
  if (log) {
    const std::string from = origin.empty() ? std::string() : fmt::format(" ({})", origin);
    log(fmt::format("Executando como administrador: {}{} não será usado: {}.", path_text(candidate),
                    from, check.refusal));
  }
  return std::nullopt;
}

std::optional<fs::path> find_companion(std::string_view name, std::string_view path_var,
                                       const CompanionPolicy& policy) {
  if (!policy.elevated || name.empty() || has_separator(name)) {
    return find_program(name, path_var);
  }
  return detail::first_on_path(name, path_var,
                               [&](const fs::path& p) { return policy.admit(p, "PATH"); });
}

std::optional<fs::path> find_companion(std::string_view name, const CompanionPolicy& policy) {
  const char* path = std::getenv("PATH");
  return find_companion(name, path ? path : "", policy);
}

bool detail::inside_windows_folders(std::string_view path, const std::vector<std::string>& folders,
                                    const std::vector<std::string>& excluded) {
  const auto parts = windows_parts(path);
  // ".." would climb back out of a folder that the components seem to be inside.
  for (const auto& p : parts) {
    if (p == "..") return false;
  }
  bool in = false;
  for (const auto& f : folders) in = in || inside(parts, f);
  for (const auto& x : excluded) in = in && !inside(parts, x);
  return in;
}

}  // namespace orvo::platform
