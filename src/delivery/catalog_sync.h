// The shop's hardware catalogue: a JSON object the object store serves beside the update
// manifest, downloaded once per start into the per-user cache, with the cached copy, then the
// copy shipped with the program, then an empty catalogue as fallbacks. Only its version reaches
// the operator, in one log line. One memory copy per CatalogStore, guarded by its lock; the
// download and the cache write run outside the lock. Nothing here fails.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"
#include "delivery/ssl_util.h"

namespace orvo::delivery {

inline constexpr const char* kCatalogUrlVariable = "ORVOSTRESS_CATALOG_URL";
// The catalogue ends when no byte came for this long, however long the whole takes.
inline constexpr double kCatalogTimeoutS = 10.0;

// Where the catalogue's address, cache and fallback are.
struct CatalogPlaces {
  std::filesystem::path app_dir;
  std::optional<std::filesystem::path> bundle_dir;
  std::filesystem::path user_dir;  // the per-user "OrvoVantrex" folder
  std::string default_url;
  TrustSettings trust;

  static CatalogPlaces of_process();
};

// {version 0, oem {}, limits {}}.
common::Json empty_catalog();

// The operator's log line: "Catálogo nuvem: v<version>" (the version's text cut to 40 characters,
// line breaks and other control characters made blanks), else "Catálogo local".
std::string catalog_log_line(const common::Json& catalog);

class CatalogStore {
 public:
  explicit CatalogStore(CatalogPlaces places) : places_(std::move(places)) {}

  // The first that applies: the environment variable, "catalog_url.txt" beside the program (an
  // empty one means no download), "catalog_url" of "update.json", the built-in address.
  std::string catalog_url() const;
  // "catalog/catalog.json" in the per-user folder, its folder made; absent when it cannot be
  // (or a link stands in the way).
  std::optional<std::filesystem::path> cached_path() const;
  // The memory copy, loaded from the cache, else the shipped copy, else empty, when there is none.
  common::Json load_catalog();
  // Downloads over HTTPS into the cache and the memory copy; on any failure, load_catalog().
  common::Json sync_catalog(double timeout_s = kCatalogTimeoutS);

 private:
  CatalogPlaces places_;
  std::mutex mu_;
  std::optional<common::Json> memory_;
};

// The process's store.
CatalogStore& catalog_store();

// Runs sync_catalog of the process's store on the daemon thread "CatalogSync" and hands the
// result to on_done on that thread; an exception from on_done is swallowed.
void sync_catalog_async(std::function<void(const common::Json&)> on_done = {});

}  // namespace orvo::delivery
