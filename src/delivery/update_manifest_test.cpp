/*
 * Tests the update check from its parts up to the whole. The first tests call the signature,
 * version comparison and settings functions directly with tables of cases. The UpdateCheck tests
 * run fetch_update_info against an UpdateStore that answers from a queue of canned replies and
 * logs the requests, so they can check the result as well as what was asked for. Manifests are
 * built from base_manifest, changed where a case needs it and then signed, so a refusal comes from
 * the change under test.
 */
#include "delivery/update_manifest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <mutex>

#include "delivery/testhelpers/update_store.h"
#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

using common::Json;
using orvo::testing::CannedReply;
using orvo::testing::LoggedRequest;
using orvo::testing::write_text;
using testing::header_of;
using testing::ReleaseSigner;
using testing::UpdateStore;

// A complete manifest that is newer than the running 1.1.76 and not forced. The sha256 starts with
// capitals so that a test can see it lowered, and the notes hold non-ASCII letters so that the
// signed text has to carry them.
Json base_manifest() {
  return Json{{"version", "1.2.0"},
              {"url", "https://store.example/OrvoVantrex-1.2.0.zip"},
              {"sha256", "AB" + std::string(62, '0')},
              {"size", 1048576},
              {"notes", "Correções"},
              {"channel", "stable"},
              {"min_version", "1.0.0"}};
}

TEST(UpdateSignature, CoversEveryFieldAndAcceptsOnlyTheBuildsKeys) {
  const ReleaseSigner current;
  const ReleaseSigner earlier;
  const ReleaseSigner stranger;
  const Json good = current.sign(base_manifest());
  // Edits a copy after signing, so the old signature stays on and must no longer fit.
  auto changed = [&](const char* key, Json value) {
    Json m = good;
    m[key] = std::move(value);
    return m;
  };
  // Raises only the signature's hexadecimal digits, which decode to the same 64 bytes.
  auto upper_signature = [&] {
    Json m = good;
    std::string sig = m["signature"].get<std::string>();
    for (char& ch : sig) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    m["signature"] = sig;
    return m;
  };
  const std::string refused = "assinatura do manifesto inválida";
  const std::string no_key = "nenhuma chave pública de atualização neste build";
  struct Case {
    const char* name;
    Json manifest;
    std::vector<std::string> keys;
    std::string expected;
  };
  // Besides one altered row per signed field, "size as text" keeps the digits and changes only the
  // JSON type, which alters the signed line. The last two rows expect the no-key message although
  // the manifest is good, because keys are looked at before the signature.
  const std::vector<Case> cases = {
      {"valid", good, {current.public_hex()}, ""},
      {"upper-case signature", upper_signature(), {current.public_hex()}, ""},
      {"signed by an earlier key still accepted",
       earlier.sign(base_manifest()),
       {current.public_hex(), earlier.public_hex()},
       ""},
      {"version changed", changed("version", "9.9.9"), {current.public_hex()}, refused},
      {"url changed",
       changed("url", "https://evil.example/x.zip"),
       {current.public_hex()},
       refused},
      {"sha256 changed", changed("sha256", std::string(64, 'f')), {current.public_hex()}, refused},
      {"size changed", changed("size", 1048577), {current.public_hex()}, refused},
      {"size as text", changed("size", "1048576"), {current.public_hex()}, refused},
      {"notes changed", changed("notes", "Instale já"), {current.public_hex()}, refused},
      {"channel changed", changed("channel", "beta"), {current.public_hex()}, refused},
      {"min_version changed", changed("min_version", "9.0"), {current.public_hex()}, refused},
      {"notes added after signing",
       [&] {
         // Signed without notes, the text ends in notes=null; adding the member later turns that
         // line into notes="acrescentada depois", so absence is covered by the signature too.
         Json unsigned_notes = base_manifest();
         unsigned_notes.erase("notes");
         Json m = current.sign(unsigned_notes);
         m["notes"] = "acrescentada depois";
         return m;
       }(),
       {current.public_hex()},
       refused},
      {"no signature",
       [&] {
         Json m = good;
         m.erase("signature");
         return m;
       }(),
       {current.public_hex()},
       refused},
      {"short signature", changed("signature", "abcd"), {current.public_hex()}, refused},
      {"stranger's key", stranger.sign(base_manifest()), {current.public_hex()}, refused},
      {"no key in the build", good, {}, no_key},
      {"only malformed keys", good, {"xyz", "abcd"}, no_key},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_manifest_signature(c.manifest, c.keys), c.expected) << c.name;
  }
}

TEST(UpdateSignature, SignedTextKeepsFieldsApart) {
  // A line break inside a value cannot forge the next field's line.
  const Json forged = {{"version", "1.2\nurl=\"https://evil\""}, {"url", ""}};
  // The result still has eight lines, the header and seven fields: the break inside version comes
  // out as a backslash and an n. Absent members show as null, while the empty url shows as "", so
  // the two cannot be swapped unnoticed.
  EXPECT_EQ(manifest_signed_text(forged),
            "orvo-update-manifest-v1\nversion=\"1.2\\nurl=\\\"https://evil\\\"\"\nurl=\"\"\n"
            "sha256=null\nsize=null\nchannel=null\nmin_version=null\nnotes=null");
}

TEST(UpdateVersions, CompareDigitRunsOfAnyLength) {
  // Too long for a 64-bit integer, so a comparison that converts the runs to numbers would fail
  // these rows.
  const std::string big = "123456789012345678901234567890";  // 30 digits
  struct Case {
    std::string a, b;
    int expected;
  };
  // Text between digit runs only separates them: "1.2-beta3" reads as 1, 2, 3 and so equals
  // "1.2.3". Missing runs count as zero, which makes "1.2" equal "1.2.0" and "abc" equal "0".
  // Among the long runs, the 30-digit one beats its own last 29 digits although those begin with a
  // higher digit, and a leading zero adds nothing.
  const std::vector<Case> cases = {
      {"1.2", "1.2.0", 0},
      {"1.1.100", "1.1.76", 1},
      {"v2", "1.9.9", 1},
      {"1.2-beta3", "1.2.3", 0},
      {"abc", "0", 0},
      {"", "0.0", 0},
      {" 1.2 ", "1.2", 0},
      {"1.02", "1.2", 0},
      {big + ".1", big + ".0", 1},
      {"1." + big, "1." + big.substr(1), 1},
      {big, "9" + std::string(29, '9'), -1},
      {"1." + big + "1", "1." + big, 1},
      {"1.0" + big, "1." + big, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the sides must flip the sign, and equal pairs must stay at 0.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(UpdateSettingsFile, DefaultsAndHandEditedValues) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string manifest_url;
    bool check_on_startup;
    std::string channel;
  };
  const std::string def = "https://store.example/latest.json";
  // A file that cannot be used as an object falls back to the defaults as a whole, which is why
  // the beta after a byte-order mark is not taken. An address that is present but blank or null
  // gives an empty one instead of the default. check_on_startup goes by truthiness: 0 is off, but
  // the text "false" is not empty and counts as on.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, def, true, "stable"},
      {"not json", "{", def, true, "stable"},
      {"a list", "[]", def, true, "stable"},
      {"byte-order mark", "\xEF\xBB\xBF{\"channel\": \"beta\"}", def, true, "stable"},
      {"empty address", R"({"manifest_url": "  "})", "", true, "stable"},
      {"null address", R"({"manifest_url": null})", "", true, "stable"},
      {"own address", R"({"manifest_url": " https://own/latest.json "})", "https://own/latest.json",
       true, "stable"},
      {"off", R"({"check_on_startup": 0})", def, false, "stable"},
      {"text false is true", R"({"check_on_startup": "false"})", def, true, "stable"},
      {"beta any case", R"({"channel": " BeTa "})", def, true, "beta"},
      {"unknown channel", R"({"channel": "nightly"})", def, true, "stable"},
  };
  for (const auto& c : cases) {
    // A new folder per case, so no update.json is left over from the row before.
    orvo::testing::TempDir dir;
    if (c.file) write_text(dir / "update.json", *c.file);
    UpdateContext ctx;
    ctx.app_dir = dir.path();
    ctx.default_manifest_url = def;
    const UpdateSettings s = load_update_config(ctx);
    EXPECT_EQ(s.manifest_url, c.manifest_url) << c.name;
    EXPECT_EQ(s.check_on_startup, c.check_on_startup) << c.name;
    EXPECT_EQ(s.channel, c.channel) << c.name;
  }
}

// The store serves a queue of replies for the manifest, then 404s.
class UpdateCheck : public ::testing::Test {
 protected:
  UpdateCheck()
      : store_([this](const LoggedRequest& r) {
          // The same lock as in serve, so a request never meets a half-replaced queue.
          const std::lock_guard lock(mu_);
          // A request for another path also gets the 404 and uses up no reply, so a wrong address
          // shows as an error in the test.
          if (r.path != served_path_ || replies_.empty()) return CannedReply::with_status(404, "");
          CannedReply reply = replies_.front();
          replies_.erase(replies_.begin());
          return reply;
        }) {}

  // Replaces the whole queue, so replies a previous case left unread cannot reach the next one.
  void serve(std::vector<CannedReply> replies, std::string path = "/latest.json") {
    const std::lock_guard lock(mu_);
    replies_ = std::move(replies);
    served_path_ = std::move(path);
  }
  // Signs with the store's own key and sends the compact JSON; the signature has to survive being
  // written out and parsed again.
  CannedReply signed_reply(Json manifest) const {
    return {.body = store_.signer().sign(std::move(manifest)).dump()};
  }

  std::mutex mu_;
  std::vector<CannedReply> replies_;
  std::string served_path_;
  // Declared last so that it is built after the lock, queue and path its handler uses, and
  // destroyed before them.
  UpdateStore store_;
};

TEST_F(UpdateCheck, OffersANewerSignedVersionWithTheProgramsAgent) {
  serve({signed_reply(base_manifest())});
  const auto r = fetch_update_info(store_.ctx());
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.value->version, "1.2.0");
  EXPECT_EQ(r.value->url, "https://store.example/OrvoVantrex-1.2.0.zip");
  // Sent as "AB…" and expected in lower case, the form the download's digest is written in.
  EXPECT_EQ(r.value->sha256, "ab" + std::string(62, '0'));
  EXPECT_EQ(r.value->size, 1048576U);
  EXPECT_EQ(r.value->notes, "Correções");
  EXPECT_EQ(r.value->min_version, "1.0.0");
  EXPECT_EQ(r.value->current, "1.1.76");
  EXPECT_FALSE(r.value->forced);
  const auto log = store_.requests();
  // A single request shows that the browser agent is not tried once the program's own has been
  // answered.
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(header_of(log[0], "Accept"), "application/json");
  EXPECT_EQ(header_of(log[0], "User-Agent"), "OrvoVantrex/1.1.76");
}

TEST_F(UpdateCheck, ForbiddenOnceThenAnsweredForTheBrowserAgent) {
  serve({CannedReply::with_status(403, "no"), signed_reply(base_manifest())});
  const auto r = fetch_update_info(store_.ctx());
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_TRUE(r.value);
  const auto log = store_.requests();
  ASSERT_EQ(log.size(), 2U);
  // The second agent begins like a browser and still ends with the program's own name and version.
  EXPECT_TRUE(header_of(log[1], "User-Agent").starts_with("Mozilla/5.0 (Windows NT 10.0"));
  EXPECT_TRUE(header_of(log[1], "User-Agent").ends_with(" OrvoVantrex/1.1.76"));
}

// Each row gives the store's replies and the exact error text, or none. Rows with an empty error
// and no offer are the quiet outcomes: nothing to install, yet not a failure.
TEST_F(UpdateCheck, Outcomes) {
  auto with = [](const char* key, Json value) {
    Json m = base_manifest();
    m[key] = std::move(value);
    return m;
  };
  struct Case {
    const char* name;
    std::vector<CannedReply> replies;
    std::string expected_error;  // empty: no failure
    bool offered;
    // Checked only in rows that set it.
    std::optional<bool> forced{};
  };
  const std::vector<Case> cases = {
      {"forbidden twice",
       {CannedReply::with_status(403, ""), CannedReply::with_status(403, "")},
       "HTTP Error 403: Forbidden",
       false},
      {"not found at once",
       {CannedReply::with_status(404, "")},
       "HTTP Error 404: Not Found",
       false},
      {"same version", {signed_reply(with("version", "1.1.76.0"))}, "", false},
      {"older version with min_version above the running one",
       {signed_reply([] {
         // min_version 1.5 would force an update from 1.1.76, but 1.1.0 is older, and that decides
         // first.
         Json m = base_manifest();
         m["version"] = "1.1.0";
         m["min_version"] = "1.5";
         return m;
       }())},
       "",
       false},
      {"forced", {signed_reply(with("min_version", "1.2"))}, "", true, true},
      {"beta manifest on the stable channel", {signed_reply(with("channel", "beta"))}, "", false},
      {"unsigned", {{.body = base_manifest().dump()}}, "assinatura do manifesto inválida", false},
      {"not an object", {{.body = "[1]"}}, "manifest is not a JSON object", false},
      {"byte-order mark",
       {{.body = "\xEF\xBB\xBF" + store_.signer().sign(base_manifest()).dump()}},
       "manifest is not valid JSON",
       false},
      {"over 1 MiB",
       {signed_reply(with("notes", std::string(kMaxManifestBytes, 'n')))},
       "resposta grande demais (limite de 1048576 bytes)",
       false},
      {"plain http package",
       {signed_reply(with("url", "http://store.example/p.zip"))},
       "update url must be HTTPS",
       false},
      {"no sha256",
       {signed_reply(with("sha256", ""))},
       "manifest missing version/url/sha256",
       false},
  };
  for (const auto& c : cases) {
    serve(c.replies);
    const auto r = fetch_update_info(store_.ctx());
    EXPECT_EQ(r.error, c.expected_error) << c.name;
    EXPECT_EQ(r.value.has_value(), c.offered) << c.name;
    if (c.forced && r.value) {
      EXPECT_EQ(r.value->forced, *c.forced) << c.name;
    }
  }
}

TEST_F(UpdateCheck, UpdatesOffWithoutAnAddressOrAKey) {
  // A valid offer waits in the queue, so the empty result cannot come from the store having
  // nothing to give.
  serve({signed_reply(base_manifest())});
  write_text(store_.app_dir() / "update.json", R"({"manifest_url": ""})");
  EXPECT_EQ(manifest_url(store_.ctx()), "");
  auto r = fetch_update_info(store_.ctx());
  EXPECT_TRUE(r.ok() && !r.value);

  // With the settings file gone the default address applies again, which leaves the missing key as
  // the only reason for updates being off.
  std::filesystem::remove(store_.app_dir() / "update.json");
  store_.ctx().public_keys = {};
  EXPECT_EQ(manifest_url(store_.ctx()), "");
  r = fetch_update_info(store_.ctx());
  EXPECT_TRUE(r.ok() && !r.value);
  // Covers both halves: switched off means that no request is sent, not that the answer is thrown
  // away.
  EXPECT_TRUE(store_.requests().empty());
}

TEST_F(UpdateCheck, BetaChannelAsksForTheBetaManifest) {
  write_text(store_.app_dir() / "update.json", R"({"channel": "beta"})");
  // Served only under the beta path, so asking for /latest.json would end in a 404. The offer also
  // shows that a beta manifest is let through once the settings choose that channel.
  serve({signed_reply([] {
          Json m = base_manifest();
          m["channel"] = "beta";
          return m;
        }())},
        "/latest-beta.json");
  const auto r = fetch_update_info(store_.ctx());
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.value);
}

TEST_F(UpdateCheck, PlainHttpManifestAddressIsRefused) {
  // The address is refused before any request is made, so the host named in it need not exist.
  write_text(store_.app_dir() / "update.json", R"({"manifest_url": "http://store/latest.json"})");
  const auto r = fetch_update_info(store_.ctx());
  EXPECT_EQ(r.error, "manifest_url must be HTTPS");
}

}  // namespace
}  // namespace orvo::delivery
