#include "runtime/portable_assets.h"

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>

#include "common/text.h"
#include "platform/files.h"
#include "platform/powershell.h"
#include "platform/system.h"
#include "runtime/branding.h"

namespace orvo::runtime {
namespace fs = std::filesystem;
namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

fs::path join(fs::path base, const std::vector<std::string>& parts) {
  for (const auto& p : parts) base /= p;
  return base;
}

std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  auto r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  if (ec) return std::nullopt;
  return r;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  const auto ra = resolved(a), rb = resolved(b);
  return ra && rb && common::to_lower(ra->string()) == common::to_lower(rb->string());
}

std::optional<std::int64_t> mtime_seconds(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A destination needs a refresh when it is missing, differs in size or in whole-second
// modification time, or when either side cannot be examined.
bool needs_refresh(const fs::path& src, const fs::path& dst) {
  if (!platform::is_file(dst)) return true;
  std::error_code e1, e2;
  const auto s1 = fs::file_size(src, e1), s2 = fs::file_size(dst, e2);
  if (e1 || e2 || s1 != s2) return true;
  const auto m1 = mtime_seconds(src), m2 = mtime_seconds(dst);
  return !m1 || !m2 || *m1 != *m2;
}

// Copies one file and keeps its modification time; false on any failure.
bool copy_with_mtime(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  const auto t = fs::last_write_time(src, ec);
  if (!ec) fs::last_write_time(dst, t, ec);
  return !ec;
}

void copy_tree(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  fs::create_directories(dst, ec);
  for (auto it = fs::recursive_directory_iterator(src, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const auto rel = fs::relative(it->path(), src, ec);
    if (ec) break;
    if (it->is_directory(ec)) {
      fs::create_directories(dst / rel, ec);
      ec.clear();
    } else {
      copy_with_mtime(it->path(), dst / rel);
    }
  }
}

using Digest = std::array<unsigned char, 32>;

std::optional<Digest> sha256_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::array<char, 1 << 16> buf;
  while (in) {
    in.read(buf.data(), buf.size());
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), n) != 1) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  Digest d{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), d.data(), &len) != 1 || len != d.size()) return std::nullopt;
  return d;
}

// Windows folders compare without regard to case; on Linux two spellings are two folders, and
// treating them as one would let a look-alike folder pass for the program's own.
std::string path_key(const fs::path& p) {
  return platform::kIsWindows ? common::to_lower(p.generic_string()) : p.generic_string();
}

std::vector<fs::path> parts_of(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// Whether inner lies in (or is) folder; both already resolved.
bool is_within(const fs::path& inner, const fs::path& folder) {
  const auto in = parts_of(inner), fo = parts_of(folder);
  if (fo.size() > in.size()) return false;
  for (std::size_t k = 0; k < fo.size(); ++k) {
    if (path_key(in[k]) != path_key(fo[k])) return false;
  }
  return true;
}

// The part of inner below folder (inner lies within it).
fs::path below(const fs::path& inner, const fs::path& folder) {
  const auto in = parts_of(inner);
  fs::path rel;
  for (std::size_t k = parts_of(folder).size(); k < in.size(); ++k) rel /= in[k];
  return rel;
}

}  // namespace

std::string sensor_helper_exe() { return "SensorHelper" + std::string(platform::exe_suffix()); }
std::string smartctl_exe() { return "smartctl" + std::string(platform::exe_suffix()); }

AssetLayout process_layout() {
  AssetLayout l;
  const auto exe = platform::executable_path();
  l.app_dir = exe.empty() ? fs::current_path() : exe.parent_path();
  fs::path base;
  if (auto v = platform::get_env("LOCALAPPDATA"); v && !v->empty()) {
    base = *v;
  } else {
    base = platform::home_dir() / "AppData" / "Local";
  }
  l.user_dir = base / APP_SLUG;
  return l;
}

ToolLocator::ToolLocator(AssetLayout layout) : layout_(std::move(layout)) {}

fs::path ToolLocator::cache_dir() const {
  const auto dir = layout_.user_dir / "tools";
  fs::create_directories(dir);
  return dir;
}

std::optional<fs::path> ToolLocator::packaged_tools_dir() const {
  std::vector<fs::path> candidates{layout_.app_dir / "_internal" / "tools",
                                   layout_.app_dir / "tools", layout_.app_dir};
  if (layout_.bundle_dir) {
    candidates.push_back(*layout_.bundle_dir / "tools");
    candidates.push_back(*layout_.bundle_dir);
  }
  for (const auto& c : candidates) {
    if (platform::is_file(c / "sensor_helper" / sensor_helper_exe()) ||
        platform::is_file(c / smartctl_exe()))
      return c;
  }
  return std::nullopt;
}

std::vector<fs::path> ToolLocator::search_roots() const {
  std::vector<fs::path> raw;
  if (auto p = packaged_tools_dir()) raw.push_back(*p);
  raw.push_back(layout_.app_dir);
  const auto cache = layout_.user_dir / "tools";
  if (is_dir(cache)) raw.push_back(cache);
  if (layout_.bundle_dir) {
    raw.push_back(*layout_.bundle_dir);
    raw.push_back(*layout_.bundle_dir / "tools");
  }
  std::vector<fs::path> out;
  std::set<std::string> seen;
  for (const auto& r : raw) {
    const auto res = resolved(r);
    if (!res) continue;
    if (seen.insert(common::to_lower(res->string())).second) out.push_back(r);
  }
  return out;
}

std::optional<fs::path> ToolLocator::find_file(const std::vector<std::string>& parts) const {
  for (const auto& root : search_roots()) {
    const auto p = join(root, parts);
    if (platform::is_file(p)) return p;
  }
  return std::nullopt;
}

fs::path ToolLocator::ensure_tools_cached() {
  std::lock_guard lock(copy_mu_);
  if (auto packaged = packaged_tools_dir()) {
    ready_ = true;
    return *packaged;
  }
  const auto cache = cache_dir();
  const auto helper = sensor_helper_exe();
  if (ready_ && platform::is_file(cache / "sensor_helper" / helper)) return cache;

  // Sensor helper: the whole folder, when its executable changed.
  for (const auto& root : search_roots()) {
    fs::path src;
    if (platform::is_file(root / "sensor_helper" / helper)) {
      src = root / "sensor_helper";
    } else if (platform::is_file(root / "tools" / "sensor_helper" / helper)) {
      src = root / "tools" / "sensor_helper";
    } else {
      continue;
    }
    const auto dst = cache / "sensor_helper";
    if (!same_folder(src, dst) && needs_refresh(src / helper, dst / helper)) {
      std::error_code ec;
      fs::remove_all(dst, ec);
      copy_tree(src, dst);
    }
    break;
  }

  // smartctl and its drive database beside it.
  auto smartctl = find_file({smartctl_exe()});
  if (!smartctl) smartctl = find_file({"tools", smartctl_exe()});
  if (smartctl) {
    const auto dst = cache / smartctl_exe();
    if (!same_folder(smartctl->parent_path(), cache) && needs_refresh(*smartctl, dst)) {
      copy_with_mtime(*smartctl, dst);
    }
    const auto db = smartctl->parent_path() / "drivedb.h";
    if (platform::is_file(db) && !same_folder(smartctl->parent_path(), cache) &&
        needs_refresh(db, cache / "drivedb.h")) {
      copy_with_mtime(db, cache / "drivedb.h");
    }
  }
  ready_ = true;
  return cache;
}

bool ToolLocator::may_run_elevated(const fs::path& exe) const {
  const auto real = resolved(exe);
  if (!real || !platform::is_file(*real)) return false;
  std::vector<fs::path> own;
  for (const auto& f : {std::optional<fs::path>(packaged_tools_dir()),
                        std::optional<fs::path>(layout_.app_dir), layout_.bundle_dir}) {
    if (!f) continue;
    if (auto r = resolved(*f)) own.push_back(*r);
  }
  const auto cache = resolved(layout_.user_dir / "tools");
  if (cache && is_within(*real, *cache)) {
    // The packaged original is where the copy steps take it from: the same relative path under
    // a search root other than the cache, or under that root's "tools" folder.
    const auto rel = below(*real, *cache);
    for (const auto& root : search_roots()) {
      for (const auto& cand : {root / rel, root / "tools" / rel}) {
        const auto orig = resolved(cand);
        if (!orig || !platform::is_file(*orig) || is_within(*orig, *cache)) continue;
        bool inside_own = false;
        for (const auto& f : own) inside_own = inside_own || is_within(*orig, f);
        if (!inside_own) continue;
        const auto a = sha256_of(*real), b = sha256_of(*orig);
        return a && b && *a == *b;
      }
    }
    return false;
  }
  for (const auto& f : own) {
    if (is_within(*real, f)) return true;
  }
  return false;
}

ToolLocator& tools() {
  static ToolLocator instance(process_layout());
  return instance;
}

fs::path app_dir() { return tools().app_dir(); }
std::optional<fs::path> bundle_dir() { return tools().bundle_dir(); }
fs::path user_data_dir() { return tools().user_dir(); }
fs::path cache_dir() { return tools().cache_dir(); }
std::vector<fs::path> search_roots() { return tools().search_roots(); }
std::optional<fs::path> find_file(const std::vector<std::string>& parts) {
  return tools().find_file(parts);
}
fs::path ensure_tools_cached() { return tools().ensure_tools_cached(); }
bool may_run_elevated(const fs::path& exe) { return tools().may_run_elevated(exe); }

}  // namespace orvo::runtime
