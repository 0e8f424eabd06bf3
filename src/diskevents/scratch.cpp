#include "diskevents/scratch.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <set>

#include "common/numbers.h"
#include "common/text.h"
#include "diskevents/bench_file.h"
#include "diskevents/scratch_os.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/system.h"
#include "runtime/portable_assets.h"
#include "runtime/usb_runtime.h"

namespace orvo::diskevents {
namespace fs = std::filesystem;
namespace {

std::mutex g_scratch_mu;
std::optional<fs::path> g_session_scratch;

fs::path absolute_of(const fs::path& p) {
  std::error_code ec;
  auto a = fs::absolute(p, ec);
  return ec ? p : a;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool may_write(const fs::path& dir) { return is_dir(dir) && scratch_os::accepts_new_files(dir); }

std::string random_token() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

// Removes one item: a file (missing is fine) or a folder with all it holds. Links are removed
// themselves, never followed. Counts 1 whatever happened.
int rm(const fs::path& p) {
  if (!scratch_os::is_link(p) && is_dir(p)) platform::set_hidden(p, false);
  scratch_os::remove_tree(p);
  return 1;
}

std::string key_of(const fs::path& p) {
  std::error_code ec;
  const auto r = fs::weakly_canonical(p, ec);
  if (ec) return {};
  return scratch_os::file_names_ignore_case() ? common::to_lower(r.string()) : r.string();
}

}  // namespace

ScratchContext process_scratch_context() {
  ScratchContext c;
  c.system_root = scratch_os::system_root();
  c.c_root = scratch_os::c_root();
  c.temp_dir = platform::temp_dir();
  c.app_drive = runtime::app_drive_letter();
  c.user_dir = runtime::process_layout().user_dir;
  c.pid = platform::current_pid();
  c.drive_of = [](const fs::path& p) { return platform::drive_part(p); };
  c.drive_type = [](const std::string& d) { return platform::drive_type(d).value_or(0); };
  c.fixed_roots = [] { return platform::fixed_volume_roots(); };
  c.drive_root = scratch_os::drive_root;
  return c;
}

std::string drive_letter(const fs::path& path, const ScratchContext& ctx) {
  try {
    return ctx.drive_of(absolute_of(path));
  } catch (...) {
    return {};
  }
}

std::string app_drive_letter(const ScratchContext& ctx) { return ctx.app_drive; }

int windows_drive_type(const fs::path& root, const ScratchContext& ctx) {
  const auto d = drive_letter(root, ctx);
  if (d.empty()) return 0;
  try {
    return ctx.drive_type(d);
  } catch (...) {
    return 0;
  }
}

bool running_from_removable_media(const ScratchContext& ctx) {
  if (ctx.app_drive.empty()) return false;
  const int t = ctx.drive_type(ctx.app_drive);
  return t != platform::kDriveFixed && t != platform::kDriveUnknown;
}

bool same_drive_as_app(const fs::path& root, const ScratchContext& ctx) {
  return !ctx.app_drive.empty() && drive_letter(root, ctx) == ctx.app_drive;
}

std::int64_t capped_benchmark_size_mb(std::int64_t size_mb, const std::optional<fs::path>& root,
                                      const ScratchContext& ctx) {
  const std::int64_t size = std::max<std::int64_t>(64, size_mb);
  if (!root) return std::min<std::int64_t>(size, 32768);
  if (windows_drive_type(*root, ctx) == platform::kDriveRemovable)
    return std::min<std::int64_t>(size, 256);
  if (running_from_removable_media(ctx) && same_drive_as_app(*root, ctx)) {
    return std::min<std::int64_t>(size, 256);
  }
  return std::min<std::int64_t>(size, 32768);
}

fs::path preferred_internal_root(const std::optional<std::string>& preferred,
                                 const ScratchContext& ctx) {
  const bool usb = running_from_removable_media(ctx);
  const auto pref = preferred ? common::trim(*preferred) : std::string();
  if (!pref.empty() && is_dir(pref) && windows_drive_type(pref, ctx) == platform::kDriveFixed &&
      !(usb && same_drive_as_app(pref, ctx))) {
    return absolute_of(pref);
  }
  for (const auto& cand : {ctx.system_root, ctx.c_root}) {
    if (!is_dir(cand) || windows_drive_type(cand, ctx) != platform::kDriveFixed) continue;
    if (usb && same_drive_as_app(cand, ctx)) continue;
    if (may_write(cand)) return absolute_of(cand);
  }
  return absolute_of(ctx.system_root);
}

std::pair<fs::path, std::string> resolve_benchmark_root(const std::optional<std::string>& preferred,
                                                        const ScratchContext& ctx) {
  const auto pref = preferred ? common::trim(*preferred) : std::string();
  const bool usb = running_from_removable_media(ctx);
  if (!pref.empty() && usb && same_drive_as_app(pref, ctx)) {
    const auto root = preferred_internal_root(std::nullopt, ctx);
    return {root,
            "redirecionado " + pref + " -> " + root.string() + " (nao grava no pendrive do app)"};
  }
  if (!pref.empty() && windows_drive_type(pref, ctx) == platform::kDriveFixed) {
    return {absolute_of(pref), "volume selecionado (SSD interno)"};
  }
  const auto root = preferred_internal_root(pref.empty() ? std::nullopt : std::optional(pref), ctx);
  return {root, usb ? "SSD interno " + root.string() + " (app no pendrive - temp apagado ao fim)"
                    : "volume padrao"};
}

fs::path volume_scratch(const fs::path& volume_root, const ScratchContext& ctx) {
  const auto root = absolute_of(volume_root);
  const auto marker = root / SCRATCH_MARKER;
  const auto folder = marker / ("pid_" + std::to_string(ctx.pid));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && !is_dir(folder)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    throw StorageError(ec,
                       VOLUME_NOT_WRITABLE + root.string() + " (" + storage_error_words(ec) + ")");
  }
  platform::set_hidden(marker, true);
  std::lock_guard lock(g_scratch_mu);
  g_session_scratch = folder;
  return folder;
}

fs::path ensure_session_scratch(const fs::path& volume_root, const ScratchContext& ctx) {
  try {
    return volume_scratch(volume_root, ctx);
  } catch (const StorageError&) {
  }
  const auto fallback = ctx.temp_dir / ("OrvoVantrex_tmp_" + std::to_string(ctx.pid));
  fs::create_directories(fallback);  // a failure here reaches the caller
  std::lock_guard lock(g_scratch_mu);
  g_session_scratch = fallback;
  return fallback;
}

int purge_client_scratch(bool include_appdata_tools, const ScratchContext& ctx) {
  int removed = 0;
  std::optional<fs::path> remembered;
  {
    std::lock_guard lock(g_scratch_mu);
    remembered.swap(g_session_scratch);
  }
  std::error_code ec;
  if (remembered) {
    removed += rm(*remembered);
    const auto parent = remembered->parent_path();
    if (parent.filename() == SCRATCH_MARKER && is_dir(parent) && fs::is_empty(parent, ec) && !ec) {
      removed += rm(parent);
    }
  }

  std::vector<fs::path> roots{ctx.system_root, ctx.c_root};
  if (!ctx.temp_dir.empty()) roots.push_back(ctx.temp_dir);
  if (!ctx.app_drive.empty() && ctx.drive_root) roots.push_back(ctx.drive_root(ctx.app_drive));
  std::set<std::string> visited;
  for (const auto& root : roots) {
    const auto key = key_of(root);
    if (key.empty() || !visited.insert(key).second) continue;
    const auto marker = root / SCRATCH_MARKER;
    if (scratch_os::is_link(marker)) {
      removed += rm(marker);
    } else if (is_dir(marker)) {
      std::vector<fs::path> kids;
      for (auto it = fs::directory_iterator(marker, ec); !ec && it != fs::directory_iterator();
           it.increment(ec)) {
        kids.push_back(it->path());
      }
      ec.clear();
      for (const auto& k : kids) removed += rm(k);
      removed += rm(marker);
    }
    std::vector<fs::path> hits;
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const auto name = it->path().filename().string();
      bool hit =
          name.rfind("OrvoVantrex_tmp_", 0) == 0 || name.rfind("OrvoVantrex_reports_", 0) == 0;
      for (const char* p : TEMP_NAME_PREFIXES) hit = hit || name.rfind(p, 0) == 0;
      // A dump zip this process is still sending stays until its send ends.
      if (hit && !platform::temporary_held(it->path())) hits.push_back(it->path());
    }
    ec.clear();  // a listing error ends the work at that root
    for (const auto& h : hits) removed += rm(h);
  }

  if (include_appdata_tools && !ctx.user_dir.empty()) {
    const auto tools = ctx.user_dir / "tools";
    if (fs::exists(fs::symlink_status(tools, ec))) removed += rm(tools);
    std::vector<fs::path> hits;
    for (auto it = fs::directory_iterator(ctx.user_dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const auto name = common::to_lower(it->path().filename().string());
      if (name.rfind("orvovantrex_tmp", 0) == 0 || name.rfind("tmp", 0) == 0 || name == "cache" ||
          name == "tools" || name == "_update_staging") {
        hits.push_back(it->path());
      }
    }
    // Temporary files of settings, profile, logo and catalogue writes that were killed midway.
    for (const auto& dir : {ctx.user_dir, ctx.user_dir / "catalog"}) {
      if (!platform::is_plain_dir(dir)) continue;  // never through a link
      ec.clear();
      for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
           it.increment(ec)) {
        if (platform::is_interrupted_write_name(it->path().filename().string())) {
          hits.push_back(it->path());
        }
      }
    }
    ec.clear();
    for (const auto& h : hits) removed += rm(h);
  }
  return removed;
}

std::vector<std::string> fixed_windows_roots(const ScratchContext& ctx) {
  std::vector<std::string> roots;
  try {
    roots = ctx.fixed_roots();
  } catch (...) {
    return {};
  }
  const auto rank = [&](const std::string& r) {
    const auto d = drive_letter(r, ctx);
    if (common::to_upper(d) == "C:") return 0;
    if (!ctx.app_drive.empty() && d == ctx.app_drive) return 2;
    return 1;
  };
  std::stable_sort(roots.begin(), roots.end(), [&](const std::string& a, const std::string& b) {
    const int ra = rank(a), rb = rank(b);
    return ra != rb ? ra < rb : a < b;
  });
  return roots;
}

std::vector<BenchmarkVolume> list_benchmark_volumes(const ScratchContext& ctx) {
  std::vector<BenchmarkVolume> out;
  for (const auto& root : fixed_windows_roots(ctx)) {
    if (!may_write(root)) continue;
    const auto probe = fs::path(root) / (std::string(".pelorin-write-test-") + random_token());
    std::error_code ec;
    const bool ok = scratch_os::create_new_file(probe);
    const auto free = ok ? platform::free_space(root) : std::nullopt;
    fs::remove(probe, ec);
    if (!free) continue;
    BenchmarkVolume v;
    v.root = root;
    v.free_bytes = *free;
    v.free_gb = common::round_half_even(static_cast<double>(*free) / 1e9, 3);
    v.is_app_drive = same_drive_as_app(root, ctx);
    out.push_back(v);
  }
  return out;
}

std::optional<fs::path> session_scratch() {
  std::lock_guard lock(g_scratch_mu);
  return g_session_scratch;
}

bool running_from_removable_media() {
  return running_from_removable_media(process_scratch_context());
}
std::int64_t capped_benchmark_size_mb(std::int64_t size_mb, const std::optional<fs::path>& root) {
  return capped_benchmark_size_mb(size_mb, root, process_scratch_context());
}
fs::path preferred_internal_root(const std::optional<std::string>& preferred) {
  return preferred_internal_root(preferred, process_scratch_context());
}
std::pair<fs::path, std::string> resolve_benchmark_root(
    const std::optional<std::string>& preferred) {
  return resolve_benchmark_root(preferred, process_scratch_context());
}
fs::path ensure_session_scratch(const fs::path& volume_root) {
  return ensure_session_scratch(volume_root, process_scratch_context());
}
fs::path volume_scratch(const fs::path& volume_root) {
  return volume_scratch(volume_root, process_scratch_context());
}
int purge_client_scratch(bool include_appdata_tools) {
  return purge_client_scratch(include_appdata_tools, process_scratch_context());
}
std::vector<BenchmarkVolume> list_benchmark_volumes() {
  return list_benchmark_volumes(process_scratch_context());
}

}  // namespace orvo::diskevents
