#include "delivery/catalog_sync.h"

#include <gtest/gtest.h>

#include <mutex>

#include "delivery/testhelpers/update_store.h"
#include "testing/loopback_https.h"
#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

namespace fs = std::filesystem;
using common::Json;
using orvo::testing::CannedReply;
using orvo::testing::LoggedRequest;
using orvo::testing::ScopedEnv;
using orvo::testing::TempDir;
using orvo::testing::write_text;

// A program folder, a per-user folder and a store serving "/catalog.json" with one reply.
class CatalogSync : public ::testing::Test {
 protected:
  CatalogSync()
      : server_(testing::shared_pki().server_by_bundle_root, [this](const LoggedRequest&) {
          const std::lock_guard lock(mu_);
          return reply_;
        }) {
    orvo::testing::write_pem_bundle(tmp_ / "bundle.pem", {testing::shared_pki().bundle_root});
    fs::create_directories(tmp_ / "app");
    places_ = {.app_dir = tmp_ / "app",
               .bundle_dir = tmp_ / "bundle",
               .user_dir = tmp_ / "user" / "OrvoVantrex",
               .default_url = server_.url() + "/catalog.json",
               .trust = {.system_store_folder = std::nullopt, .ca_bundle = tmp_ / "bundle.pem"}};
  }
  void serve(CannedReply reply) {
    const std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }
  fs::path cache() const { return places_.user_dir / "catalog" / "catalog.json"; }

  ScopedEnv no_env_{kCatalogUrlVariable, std::nullopt};
  TempDir tmp_;
  std::mutex mu_;
  CannedReply reply_ = CannedReply::with_status(404, "");
  orvo::testing::LoopbackHttpsServer server_;
  CatalogPlaces places_;
};

TEST_F(CatalogSync, AddressPrecedence) {
  struct Case {
    const char* name;
    std::optional<std::string> env, txt, update_json;
    std::string expected;
  };
  const std::string def = server_.url() + "/catalog.json";
  const std::vector<Case> cases = {
      {"built-in", std::nullopt, std::nullopt, std::nullopt, def},
      {"update.json", std::nullopt, std::nullopt, R"({"catalog_url": " https://u/c.json "})",
       "https://u/c.json"},
      {"update.json not an object", std::nullopt, std::nullopt, "[]", def},
      {"catalog_url.txt over update.json", std::nullopt, "https://t/c.json\n",
       R"({"catalog_url": "https://u/c.json"})", "https://t/c.json"},
      {"empty catalog_url.txt stops the search", std::nullopt, "  \n",
       R"({"catalog_url": "https://u/c.json"})", ""},
      {"catalog_url.txt with a byte-order mark", std::nullopt, "\xEF\xBB\xBFhttps://t/c.json",
       std::nullopt, "\xEF\xBB\xBFhttps://t/c.json"},
      {"environment first", " https://e/c.json ", "https://t/c.json", std::nullopt,
       "https://e/c.json"},
      {"empty environment ignored", "  ", "https://t/c.json", std::nullopt, "https://t/c.json"},
  };
  for (const auto& c : cases) {
    fs::remove(places_.app_dir / "catalog_url.txt");
    fs::remove(places_.app_dir / "update.json");
    if (c.txt) write_text(places_.app_dir / "catalog_url.txt", *c.txt);
    if (c.update_json) write_text(places_.app_dir / "update.json", *c.update_json);
    ScopedEnv env(kCatalogUrlVariable, c.env);
    EXPECT_EQ(CatalogStore(places_).catalog_url(), c.expected) << c.name;
  }
}

TEST_F(CatalogSync, DownloadGoesToTheCacheAndStaysInMemory) {
  serve({.body = R"({"version": "2026.12", "oem": {"Acme": {"x": 1}}, "limits": {}})"});
  CatalogStore store(places_);
  EXPECT_EQ(store.sync_catalog()["version"], "2026.12");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(testing::header_of(requests[0], "User-Agent"), "OrvoVantrex/1.1.76");
  EXPECT_EQ(testing::header_of(requests[0], "Accept"), "application/json");
  EXPECT_EQ(common::parse_json_object(orvo::testing::slurp(cache()))->at("version"), "2026.12");
  fs::remove(cache());
  EXPECT_EQ(store.load_catalog()["version"], "2026.12");  // no file read again
}

TEST_F(CatalogSync, FallsBackToCacheThenShippedCopyThenEmpty) {
  const Json cached = {{"version", "cached"}, {"oem", Json::object()}, {"limits", Json::object()}};
  const Json shipped = {{"version", "shipped"}};
  struct Case {
    const char* name;
    CannedReply reply;
    std::optional<std::string> address;  // catalog_url.txt
    bool with_cache, with_shipped;
    Json expected_version;
  };
  const std::vector<Case> cases = {
      {"list body keeps the cache", {.body = "[1, 2]"}, std::nullopt, true, true, "cached"},
      {"server error", CannedReply::with_status(500, ""), std::nullopt, true, true, "cached"},
      {"plain http never fetched",
       {.body = R"({"version": "net"})"},
       "http://127.0.0.1:1/c",
       true,
       true,
       "cached"},
      {"no cache", CannedReply::with_status(500, ""), std::nullopt, false, true, "shipped"},
      {"nothing at all", CannedReply::with_status(500, ""), std::nullopt, false, false, 0},
  };
  for (const auto& c : cases) {
    fs::remove_all(places_.user_dir);
    fs::remove_all(*places_.bundle_dir);
    fs::remove(places_.app_dir / "catalog_url.txt");
    if (c.with_cache) write_text(cache(), cached.dump());
    if (c.with_shipped)
      write_text(*places_.bundle_dir / "catalog" / "catalog.json", shipped.dump());
    if (c.address) write_text(places_.app_dir / "catalog_url.txt", *c.address);
    serve(c.reply);
    const std::size_t before = server_.requests().size();
    const Json got = CatalogStore(places_).sync_catalog();
    EXPECT_EQ(got["version"], c.expected_version) << c.name;
    if (c.with_cache) {
      EXPECT_EQ(*common::parse_json_object(orvo::testing::slurp(cache())), cached) << c.name;
    }
    if (c.address) {
      EXPECT_EQ(server_.requests().size(), before) << c.name;
    }
  }
  EXPECT_EQ(CatalogStore(places_).load_catalog(), empty_catalog());
}

TEST_F(CatalogSync, APlantedLinkIsNeitherReadNorWritten) {
  write_text(tmp_ / "elsewhere" / "catalog.json", R"({"version": "planted"})");
  fs::create_directories(places_.user_dir);
  fs::create_directory_symlink(tmp_ / "elsewhere", places_.user_dir / "catalog");
  serve({.body = R"({"version": "net"})"});
  CatalogStore store(places_);
  EXPECT_EQ(store.cached_path(), std::nullopt);
  EXPECT_EQ(store.sync_catalog(), empty_catalog());
  EXPECT_EQ(orvo::testing::slurp(tmp_ / "elsewhere" / "catalog.json"), R"({"version": "planted"})");
}

TEST(CatalogLogLine, VersionTextIsCutAndKeptOnOneLine) {
  struct Case {
    Json catalog;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Json{{"version", "2026.12"}}, "Catálogo nuvem: v2026.12"},
      {Json{{"version", 7}}, "Catálogo nuvem: v7"},
      {Json{{"version", "1\r\nFAKE LOG LINE"}}, "Catálogo nuvem: v1  FAKE LOG LINE"},
      {Json{{"version", std::string(100, 'v')}}, "Catálogo nuvem: v" + std::string(40, 'v')},
      {Json{{"oem", Json::object()}}, "Catálogo local"},
      {Json{{"version", nullptr}}, "Catálogo local"},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog_log_line(c.catalog), c.expected);
}

}  // namespace
}  // namespace orvo::delivery
