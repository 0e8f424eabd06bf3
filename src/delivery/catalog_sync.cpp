#include "delivery/catalog_sync.h"

#include <cstdlib>
#include <thread>

#include "common/text.h"
#include "delivery/plain_file.h"
#include "delivery/settings_files.h"
#include "delivery/update_settings.h"
#include "platform/files.h"
#include "runtime/branding.h"
#include "runtime/portable_assets.h"

namespace orvo::delivery {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxCatalogBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxVersionChars = 40;

std::optional<common::Json> read_catalog_file(const fs::path& path) {
  const auto bytes = read_plain_file(path, kMaxCatalogBytes);
  if (!bytes) return std::nullopt;
  return common::parse_json_object(*bytes);
}

}  // namespace

CatalogPlaces CatalogPlaces::of_process() {
  return {.app_dir = runtime::app_dir(),
          .bundle_dir = runtime::bundle_dir(),
          .user_dir = runtime::user_data_dir(),
          .default_url = runtime::DEFAULT_CATALOG_URL(),
          .trust = {}};
}

common::Json empty_catalog() {
  return common::Json{
      {"version", 0}, {"oem", common::Json::object()}, {"limits", common::Json::object()}};
}

std::string catalog_log_line(const common::Json& catalog) {
  const common::Json& v = common::member_or_null(catalog, "version");
  if (v.is_null()) return "Catálogo local";
  std::string text = common::sanitize_utf8(v.is_string() ? v.get<std::string>() : common::dump(v));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return "Catálogo nuvem: v" + common::cut_codepoints(common::trim(text), kMaxVersionChars);
}

std::string CatalogStore::catalog_url() const {
  if (const char* env = std::getenv(kCatalogUrlVariable)) {
    if (auto url = common::trim(env); !url.empty()) return url;
  }
  const fs::path txt = places_.app_dir / "catalog_url.txt";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(txt, ec))) {
    // The whole file is the address; an empty one ends the search (no download).
    if (const auto text = read_plain_file(txt, kMaxCatalogBytes)) return common::trim(*text);
  }
  if (const auto update = read_json_object_file(places_.app_dir / kUpdateSettingsFile)) {
    if (auto url = common::trim(common::get_string(*update, "catalog_url").value_or(""));
        !url.empty()) {
      return url;
    }
  }
  return common::trim(places_.default_url);
}

std::optional<fs::path> CatalogStore::cached_path() const {
  if (!ensure_user_dir(places_.user_dir).empty()) return std::nullopt;
  const fs::path dir = places_.user_dir / "catalog";
  std::error_code ec;
  fs::create_directory(dir, ec);
  if (!is_plain_dir(dir)) return std::nullopt;
  return dir / "catalog.json";
}

common::Json CatalogStore::load_catalog() {
  const std::lock_guard lock(mu_);
  if (memory_) return *memory_;
  if (const auto cache = cached_path()) memory_ = read_catalog_file(*cache);
  if (!memory_ && places_.bundle_dir) {
    memory_ = read_catalog_file(*places_.bundle_dir / "catalog" / "catalog.json");
  }
  if (!memory_) memory_ = empty_catalog();
  return *memory_;
}

common::Json CatalogStore::sync_catalog(double timeout_s) {
  const std::string url = catalog_url();
  if (url.empty() || !common::starts_with_icase(url, "https://")) return load_catalog();
  HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", runtime::user_agent()}, {"Accept", "application/json"}};
  request.max_response_bytes = kMaxCatalogBytes;
  request.idle_timeout_s = timeout_s;  // a slow line still brings the whole catalogue
  const UrlOpenResult r = urlopen(request, places_.trust, timeout_s);
  if (!r.response || r.response->status < 200 || r.response->status >= 300) {
    return load_catalog();
  }
  auto catalog = common::parse_json_object(r.response->body);
  const auto cache = cached_path();
  if (!catalog || !cache ||
      !write_settings_file(*cache, settings_json_text(*catalog, false)).empty()) {
    return load_catalog();
  }
  const std::lock_guard lock(mu_);
  memory_ = *catalog;
  return *memory_;
}

CatalogStore& catalog_store() {
  static CatalogStore store(CatalogPlaces::of_process());
  return store;
}

void sync_catalog_async(std::function<void(const common::Json&)> on_done) {
  std::thread([on_done = std::move(on_done)] {
    const common::Json catalog = catalog_store().sync_catalog();
    if (!on_done) return;
    try {
      on_done(catalog);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a failing callback must not end the process
    }
  }).detach();
}

}  // namespace orvo::delivery
