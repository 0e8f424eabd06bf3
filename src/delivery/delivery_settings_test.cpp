// The delivery settings over real files in a program folder and a per-user folder: the merged
// record and the rewrites for each state the four files can be in, and the rule that the shop's
// secrets never land in the per-user folder.
#include "delivery/delivery_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::slurp;
using testing::write_text;

// Every secret in the fixtures holds this text, so one search finds any that leaked.
constexpr std::string_view kSecretMark = "SECRET";

// Sets two preferences, results.send_on_pass and results.workshop_label, so these two are what a
// per-user copy of this kit may hold. The results channel has a token and chat of its own, which
// keeps it apart from the DUMPS target in the expectations. The port is given as text, as a
// hand-edited file may have it.
const std::string kKit = R"({
  "auto_send_after_dump": true,
  "dumps": {"telegram": {"enabled": true, "bot_token": "111:KIT-SECRET", "chat_id": "-100200"}},
  "results": {"enabled": true, "send_on_pass": false, "workshop_label": "Bancada 1",
              "telegram": {"enabled": true, "bot_token": "222:RES-SECRET", "chat_id": "555"}},
  "email": {"enabled": true, "smtp_host": "smtp.oficina.test", "smtp_port": "2525",
            "username": "oficina", "password": "pw-SECRET", "to_addr": "laudos@oficina.test"}
})";
// With no results section the channel stays off and has no chat, while results_bot_token still
// gives 111:KIT-SECRET through its fallback to the DUMPS bot. A test can then add a chat and
// switch from another file and see the channel become ready on that borrowed token.
const std::string kKitDumpsOnly =
    R"({"dumps": {"telegram": {"enabled": true, "bot_token": "111:KIT-SECRET", "chat_id": "-100200"}}})";

// Each test gets its own temporary tree, and the tests hand where_ to the load, save and
// disconnect calls. Leaving that argument out would select SettingsFolders::of_process() and touch
// the real folders of the PC running the tests.
class Folders : public ::testing::Test {
 protected:
  // The per-user folder is left missing on purpose: a first start has none, and some tests put a
  // file or a link in its place.
  void SetUp() override { fs::create_directories(where_.app_dir); }

  fs::path app(std::string_view name) const { return where_.app_dir / name; }
  fs::path user(std::string_view name) const { return where_.user_dir / name; }
  // A missing file gives nullopt and an empty file gives "", so comparing the content before and
  // after a load also detects a file that was created.
  static std::optional<std::string> content(const fs::path& p) {
    if (!fs::exists(p)) return std::nullopt;
    return slurp(p);
  }
  // Text that does not parse gives a null value, so the expectation that follows fails instead of
  // an empty result being dereferenced.
  static Json json_of(const fs::path& p) { return common::parse_json(slurp(p)).value_or(Json()); }

  // Every per-user file that holds a secret of the shop.
  std::vector<std::string> user_files_with_secrets() const {
    std::vector<std::string> out;
    // The directory iterator throws on a missing folder, and a load with no files anywhere need
    // not create one.
    if (!fs::exists(where_.user_dir)) return out;
    // The walk is recursive and looks at each regular file whatever its name, so a secret left in
    // a temporary or backup file would be found as well.
    for (const auto& e : fs::recursive_directory_iterator(where_.user_dir)) {
      if (e.is_regular_file() && slurp(e.path()).find(kSecretMark) != std::string::npos) {
        out.push_back(e.path().filename().string());
      }
    }
    return out;
  }

  // Must stay declared before where_, whose initialiser builds both paths from it; members are
  // initialised in declaration order.
  testing::TempDir tmp_;
  // The per-user folder lies two levels below the temporary root, so that tests can replace either
  // the folder itself or its parent "local" with something unusable.
  SettingsFolders where_{tmp_ / "stick", tmp_ / "local" / "OrvoVantrex"};
};

TEST_F(Folders, MergedRecordAndRewritesForEveryFileState) {
  // One row is the state of the four files before a load, then the record expected from it, then
  // which files must differ afterwards. The expected results chat and token are what the accessors
  // return, so the token column includes the fallback to the DUMPS bot.
  struct Case {
    const char* name;
    // An unset text means the file does not exist, which is a different state from an empty or
    // malformed one. The order is kit, per-user copy, telegram.json beside the program, per-user
    // telegram.json.
    std::optional<std::string> app_dd, user_dd, app_tg, user_tg;
    // The merged record.
    std::string dumps_token, dumps_chat;
    bool auto_send;
    bool results_on;
    std::string results_chat, results_token;
    bool ready;
    std::string email_password;
    // Which files the load wrote.
    bool user_dd_written, user_tg_written, app_tg_written;
  };
  // Editors on Windows may put these three bytes before UTF-8 text. The row using them expects the
  // same record as the plain kit.
  const std::string bom = "\xEF\xBB\xBF";
  // In the "neither switches on nor fills" row the kit has chat 555 and token 222, and the stick's
  // telegram.json says enabled false with a blank chat. That file is applied over the kit, so the
  // channel ends off with chat "", while the token stays 222 because the file names none. The
  // per-user chat 888 changes nothing. In the "loose truth" row the text "false" is not empty and
  // so counts as true, and 1e12 becomes "1000000000000"; the nested switch [] is false, yet the
  // channel is ready because readiness ignores it.
  const Case cases[] = {
      {"nothing anywhere",
       {},
       {},
       {},
       {},
       "",
       "",
       false,
       false,
       "",
       "",
       false,
       "",
       false,
       false,
       false},
      {"kit alone, first start",
       kKit,
       {},
       {},
       {},
       "111:KIT-SECRET",
       "-100200",
       true,
       true,
       "555",
       "222:RES-SECRET",
       true,
       "pw-SECRET",
       true,
       true,
       true},
      {"kit with a byte-order mark",
       bom + kKit,
       {},
       {},
       {},
       "111:KIT-SECRET",
       "-100200",
       true,
       true,
       "555",
       "222:RES-SECRET",
       true,
       "pw-SECRET",
       true,
       true,
       true},
      {"kit without a results channel",
       kKitDumpsOnly,
       {},
       {},
       {},
       "111:KIT-SECRET",
       "-100200",
       false,
       false,
       "",
       "111:KIT-SECRET",
       false,
       "",
       true,
       false,
       false},
      {"malformed per-user copy is replaced from the kit",
       kKit,
       "{\"dumps\": ",
       {},
       {},
       "111:KIT-SECRET",
       "-100200",
       true,
       true,
       "555",
       "222:RES-SECRET",
       true,
       "pw-SECRET",
       true,
       true,
       true},
      {"stale per-user copy: its token, chats and results are ignored and wiped",
       R"({"dumps": {"telegram": {"enabled": true, "bot_token": " ", "chat_id": "-100200"}}})",
       R"({"dumps": {"telegram": {"enabled": true, "bot_token": "999:OLD-SECRET",
                                   "chat_id": "-100999"}},
          "results": {"enabled": true, "telegram": {"chat_id": "321"}}})",
       {},
       {},
       "",
       "-100200",
       false,
       false,
       "",
       "",
       false,
       "",
       true,
       false,
       false},
      {"a per-user token and server of its own are ignored; the kit's channel comes through",
       kKit,
       R"({"telegram": {"enabled": true, "bot_token": "999:OLD-SECRET"}, "email": {"smtp_port": 465}})",
       {},
       {},
       "111:KIT-SECRET",
       "-100200",
       true,
       true,
       "555",
       "222:RES-SECRET",
       true,
       "pw-SECRET",
       true,
       true,
       true},
      {"a per-user telegram.json cannot blank the stick's chat",
       kKitDumpsOnly,
       {},
       R"({"enabled": true, "bot_token": "", "chat_id": "777"})",
       R"({"enabled": true, "chat_id": ""})",
       "111:KIT-SECRET",
       "-100200",
       false,
       true,
       "777",
       "111:KIT-SECRET",
       true,
       "",
       true,
       true,
       false},
      {"a per-user pairing neither switches on nor fills the stick's channel, nor is copied there",
       kKit,
       {},
       R"({"enabled": false, "chat_id": ""})",
       R"({"enabled": true, "workshop_label": "PC 3", "chat_id": "888"})",
       "111:KIT-SECRET",
       "-100200",
       true,
       false,
       "",
       "222:RES-SECRET",
       false,
       "pw-SECRET",
       true,
       true,
       false},
      {"a per-user chat planted beside a paired stick does not redirect it",
       kKit,
       {},
       R"({"enabled": true, "bot_token": "333:TG-SECRET", "chat_id": "444"})",
       R"({"enabled": true, "chat_id": "666999", "send_on_pass": false})",
       "111:KIT-SECRET",
       "-100200",
       true,
       true,
       "444",
       "333:TG-SECRET",
       true,
       "pw-SECRET",
       true,
       true,
       false},
      {"per-user files cannot switch on a channel the kit leaves off",
       kKitDumpsOnly,
       R"({"results": {"enabled": true, "telegram": {"enabled": true, "chat_id": "666999"}}})",
       {},
       R"({"enabled": true, "chat_id": "666999"})",
       "111:KIT-SECRET",
       "-100200",
       false,
       false,
       "",
       "111:KIT-SECRET",
       false,
       "",
       true,
       true,
       false},
      {"stick carries a pairing to a new PC",
       kKit,
       {},
       R"({"enabled": true, "bot_token": "333:TG-SECRET", "chat_id": "444"})",
       {},
       "111:KIT-SECRET",
       "-100200",
       true,
       true,
       "444",
       "333:TG-SECRET",
       true,
       "pw-SECRET",
       true,
       true,
       false},
      {"stick copy in the results-section form with a numeric chat id",
       kKitDumpsOnly,
       {},
       R"({"results": {"enabled": true, "telegram": {"chat_id": -1001234567890}}})",
       {},
       "111:KIT-SECRET",
       "-100200",
       false,
       true,
       "-1001234567890",
       "111:KIT-SECRET",
       true,
       "",
       true,
       true,
       false},
      {"stick copy in the flat form with a nested target, loose truth",
       kKitDumpsOnly,
       {},
       R"({"enabled": "false", "send_on_fail": 0, "telegram": {"enabled": [], "chat_id": 1e12}})",
       {},
       "111:KIT-SECRET",
       "-100200",
       false,
       true,
       "1000000000000",
       "111:KIT-SECRET",
       true,
       "",
       true,
       true,
       false},
      {"a token planted in the per-user telegram.json is not used",
       {},
       {},
       {},
       R"({"enabled": true, "bot_token": "666:PLANTED-SECRET", "chat_id": "123"})",
       "",
       "",
       false,
       false,
       "",
       "",
       false,
       "",
       false,
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one temporary folder, so files left by the previous row would otherwise join
    // this row's merge. SetUp runs once per test, not per row, hence the folder is made again
    // here.
    fs::remove_all(tmp_.path());
    fs::create_directories(where_.app_dir);
    const std::pair<const std::optional<std::string>*, fs::path> files[] = {
        {&c.app_dd, app(CONFIG_NAME)},
        {&c.user_dd, user(CONFIG_NAME)},
        {&c.app_tg, app(TELEGRAM_NAME)},
        {&c.user_tg, user(TELEGRAM_NAME)}};
    for (const auto& [text, path] : files) {
      // Rows without a text leave the file absent, which is what triggers the first-start writes.
      if (*text) write_text(path, **text);
    }

    const DeliverySettings s = load_config(where_);

    EXPECT_EQ(s.dumps_telegram.bot_token, c.dumps_token);
    EXPECT_EQ(s.dumps_telegram.chat_id, c.dumps_chat);
    // The older top-level target must follow the DUMPS target whichever of the two spellings the
    // kit used.
    EXPECT_EQ(s.telegram.chat_id, c.dumps_chat);
    EXPECT_EQ(s.auto_send_after_dump, c.auto_send);
    EXPECT_EQ(s.results.enabled, c.results_on);
    EXPECT_EQ(results_chat_id(s), c.results_chat);
    // For the row with the dumps-only kit this is 111:KIT-SECRET although the results target has
    // no token; for a kit token of one space it is "", since the accessor trims.
    EXPECT_EQ(results_bot_token(s), c.results_token);
    EXPECT_EQ(results_channel_ready(s), c.ready);
    EXPECT_EQ(s.email.password, c.email_password);
    // This and the next two lines compare content, so a rewrite with identical bytes counts as not
    // written. A per-user file that held a token or chat has to change here, because the load
    // strips it.
    EXPECT_EQ(content(user(CONFIG_NAME)) != c.user_dd, c.user_dd_written);
    EXPECT_EQ(content(user(TELEGRAM_NAME)) != c.user_tg, c.user_tg_written);
    EXPECT_EQ(content(app(TELEGRAM_NAME)) != c.app_tg, c.app_tg_written);
    EXPECT_EQ(content(app(CONFIG_NAME)), c.app_dd) << "the kit is never written";
    EXPECT_EQ(user_files_with_secrets(), std::vector<std::string>{});
    // A second load reads what the first one wrote and comes to the same record (but for the
    // results target's own switch: the flat form keeps one switch for the section and target).
    Json first = to_json(s);
    // Catches a load whose own writes would alter the next merge, for example a telegram.json
    // created from the kit that then overrides the kit with different values.
    Json again = to_json(load_config(where_));
    first["results"]["telegram"].erase("enabled");
    again["results"]["telegram"].erase("enabled");
    EXPECT_EQ(again, first);
  }
}

TEST_F(Folders, LooseTruthAndTextOfValuesFromTheFiles) {
  // Zero, null and empty texts, lists and objects are false; anything else is true. Text is judged
  // by being empty or not, never by its words, so "false" and "0" switch a setting on.
  const struct {
    const char* value;
    bool truth;
  } truths[] = {{"null", false}, {"false", false}, {"0", false},  {"0.0", false},
                {"\"\"", false}, {"[]", false},    {"{}", false}, {"\"false\"", true},
                {"\"0\"", true}, {"1", true},      {"[0]", true}, {"true", true}};
  for (const auto& t : truths) {
    SCOPED_TRACE(t.value);
    DeliverySettings s;
    detail::apply_config_dict(
        s, *common::parse_json(std::string(R"({"auto_send_after_dump": )") + t.value + "}"));
    EXPECT_EQ(s.auto_send_after_dump, t.truth);
  }
  // Chat ids may be typed as numbers. A whole number is written without exponent or decimal point,
  // 1.0e12 giving "1000000000000", while 12.5 keeps its fraction. Text is trimmed in this form,
  // and null or a list gives an empty text.
  const struct {
    const char* value;
    const char* text;
  } texts[] = {{"\" 42 \"", "42"},
               {"-1001234567890", "-1001234567890"},
               {"1.0e12", "1000000000000"},
               {"12.5", "12.5"},
               {"null", ""},
               {"[1]", ""}};
  for (const auto& t : texts) {
    SCOPED_TRACE(t.value);
    DeliverySettings s;
    // The value goes in under the older top-level "telegram" and is read back from dumps_telegram,
    // so this also covers the link between the two.
    detail::apply_config_dict(
        s, *common::parse_json(std::string(R"({"telegram": {"chat_id": )") + t.value + "}}"));
    EXPECT_EQ(s.dumps_telegram.chat_id, t.text);
  }
}

TEST_F(Folders, KeepFilledMergeAndTheFlatFormsExactTexts) {
  DeliverySettings s;
  detail::apply_config_dict(
      s, *common::parse_json(R"({"dumps": {"telegram": {"bot_token": "t", "chat_id": "9"}}})"));
  // The second merge lands on the record filled by the first, as a later file lands on an earlier
  // one. Blank text and null both count as nothing given, so "t" and "9" stay.
  detail::apply_config_dict(
      s, *common::parse_json(R"({"telegram": {"bot_token": "", "chat_id": null}})"));
  EXPECT_EQ(s.dumps_telegram.bot_token, "t") << "a blank text never replaces a stored one";
  EXPECT_EQ(s.telegram.chat_id, "9");

  // The flat form takes the chat text as it stands, spaces included, unlike the trimming in
  // apply_config_dict. Trimming is left to the readers of the value.
  detail::apply_telegram_client_file(s, *common::parse_json(R"({"chat_id": " 5 ", "enabled": 1})"));
  EXPECT_EQ(s.results.telegram.chat_id, " 5 ");
  EXPECT_TRUE(s.results.enabled);
  EXPECT_TRUE(s.results.telegram.enabled) << "the flat switch is the target's too";
  // Opposite rule to the merge above: a blank here clears the chat. This is how a telegram.json
  // beside the program can unpair a channel for which the kit still names a chat.
  detail::apply_telegram_client_file(s, *common::parse_json(R"({"chat_id": ""})"));
  EXPECT_EQ(s.results.telegram.chat_id, "") << "the flat form's blank does replace";
}

TEST_F(Folders, FilesAreWrittenInTheirLayoutsWithoutSecrets) {
  write_text(app(CONFIG_NAME), kKit);
  (void)load_config(where_);

  // The one-time copy: the kit's preferences alone, no final line break.
  const std::string copy = slurp(user(CONFIG_NAME));
  // send_on_fail and attach_screenshot are missing because the kit does not set them: the copy
  // takes what the kit says and does not fill in defaults. The comparison is on exact text, so
  // indentation and the missing final line break are part of the expectation.
  EXPECT_EQ(copy,
            "{\n  \"results\": {\n    \"send_on_pass\": false,\n"
            "    \"workshop_label\": \"Bancada 1\"\n  }\n}");

  const std::string per_user = slurp(user(TELEGRAM_NAME));
  // Unlike the copy, this file is written from the merged record, so all four preferences appear,
  // with defaults for those the kit left out, and it ends in a line break. The switch, token and
  // chat are absent because they belong to the program folder.
  EXPECT_EQ(per_user,
            "{\n  \"send_on_pass\": false,\n  \"send_on_fail\": true,\n"
            "  \"attach_screenshot\": true,\n  \"workshop_label\": \"Bancada 1\"\n}\n");
  const Json beside = json_of(app(TELEGRAM_NAME));
  std::vector<std::string> keys;
  for (const auto& [k, v] : beside.items()) keys.push_back(k);
  // The flat form, with one switch for section and target. The order is compared too, so the Json
  // type must keep keys in the order they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "send_on_pass", "send_on_fail",
                                            "attach_screenshot", "workshop_label", "bot_token",
                                            "chat_id"}));
  EXPECT_EQ(beside["bot_token"], "222:RES-SECRET") << "the program folder is the kit's home";
}

TEST_F(Folders, ToJsonWritesTheDocumentedKeyOrder) {
  const Json j = to_json(default_config());
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"auto_send_after_dump", "dumps", "results", "telegram",
                                            "email"}));
  // The password key, like bot_token in the targets, is part of this layout. The output of to_json
  // therefore carries secrets when the record does, and must not go into a per-user file
  // unfiltered.
  EXPECT_EQ(common::dump(j["email"]),
            R"({"enabled": false, "smtp_host": "", "smtp_port": 587, "use_tls": true, )"
            R"("username": "", "password": "", "from_addr": "", "to_addr": ""})");
  EXPECT_EQ(common::dump(j["results"]),
            R"({"enabled": false, "send_on_pass": true, "send_on_fail": true, )"
            R"("attach_screenshot": true, "workshop_label": "", )"
            R"("telegram": {"enabled": false, "bot_token": "", "chat_id": ""}})");
}

TEST_F(Folders, SaveWithAnEmptyChatKeepsThePairing) {
  write_text(app(CONFIG_NAME), kKitDumpsOnly);
  DeliverySettings s = load_config(where_);
  s.results.enabled = true;
  s.results.telegram.chat_id = "2024";
  // The kit names no results chat, so from here on the pairing exists solely because this save
  // stored 2024 beside the program.
  ASSERT_TRUE(save_config(s, where_).ok());

  // A screen that saves preferences may hold no chat. The save must then keep the stored 2024
  // rather than write the blank, although a blank in the flat file would clear the chat on the
  // next load.
  s.results.telegram.chat_id = "";
  s.results.workshop_label = "  Bancada 2";
  const SavedFile saved = save_config(s, where_);
  ASSERT_TRUE(saved.ok()) << saved.error;
  // Two folders are written, but the path reported back is the per-user one.
  EXPECT_EQ(saved.path, user(TELEGRAM_NAME));
  EXPECT_EQ(json_of(app(TELEGRAM_NAME))["chat_id"], "2024");
  // The leading spaces survive: the label is stored as typed.
  EXPECT_EQ(json_of(user(TELEGRAM_NAME))["workshop_label"], "  Bancada 2");
  const Json dd = json_of(user(CONFIG_NAME));
  // The whole object is compared, so one extra key, such as a dumps section or a switch, fails the
  // test.
  EXPECT_EQ(dd, (Json{{"results",
                       {{"send_on_pass", true},
                        {"send_on_fail", true},
                        {"attach_screenshot", true},
                        {"workshop_label", "  Bancada 2"}}}}))
      << "the per-user copy holds preferences only";
  // Ready again from the files alone: the stored switch and chat 2024, with the token borrowed
  // from the DUMPS bot.
  EXPECT_TRUE(results_channel_ready(load_config(where_)));
  EXPECT_EQ(user_files_with_secrets(), std::vector<std::string>{});
}

TEST_F(Folders, DisconnectKeepsTheChatAndReconnectNeedsNoPairing) {
  write_text(app(CONFIG_NAME), kKit);
  // Besides checking the start state, this first load creates telegram.json beside the program
  // from the kit, and that is the file the disconnect then works on.
  ASSERT_TRUE(results_channel_ready(load_config(where_)));

  const DisconnectOutcome off = disconnect_results_telegram(where_);
  ASSERT_TRUE(off.ok()) << off.error;
  EXPECT_EQ(off.chat_id, "555");
  DeliverySettings s = load_config(where_);
  EXPECT_FALSE(results_channel_ready(s));
  // Switched off and unpaired are separate states. Keeping the chat is what lets the reconnect
  // below flip one flag and save.
  EXPECT_EQ(results_chat_id(s), "555");

  s.results.enabled = true;
  ASSERT_TRUE(save_config(s, where_).ok());
  EXPECT_TRUE(results_channel_ready(load_config(where_)));
}

TEST_F(Folders, PerUserFolderThatCannotBeMadeFailsSavesButNotLoads) {
  write_text(app(CONFIG_NAME), kKit);
  // A plain file at "local" makes it impossible to create the per-user folder below it, whatever
  // rights the test runs with.
  write_text(where_.user_dir.parent_path(), "a file where the folder should be");
  // Writing the per-user copy fails here, but those writes are best effort and the kit is still
  // readable, so the full record must come back.
  const DeliverySettings s = load_config(where_);
  EXPECT_EQ(s.dumps_telegram.bot_token, "111:KIT-SECRET");
  const SavedFile saved = save_config(s, where_);
  EXPECT_FALSE(saved.ok());
  // Disconnecting has to store the new state, so it reports the failure as a save does.
  EXPECT_FALSE(disconnect_results_telegram(where_).ok());
}

TEST_F(Folders, ALinkInPlaceOfThePerUserFolderIsNotWrittenThrough) {
  const fs::path elsewhere = tmp_ / "elsewhere";
  fs::create_directories(elsewhere);
  // Just the parent is made, because creating the link fails if the per-user folder already
  // exists.
  fs::create_directories(where_.user_dir.parent_path());
  // The overload without an error code throws when links may not be created, for instance on
  // Windows without the needed privilege; the test then fails instead of passing without a link.
  fs::create_directory_symlink(elsewhere, where_.user_dir);
  write_text(app(CONFIG_NAME), kKit);
  // What readiness needs (switch, chat 555 and token 222) comes from the program folder, so
  // refusing the link costs the load nothing but its per-user writes.
  EXPECT_TRUE(results_channel_ready(load_config(where_)));
  EXPECT_FALSE(save_config(load_config(where_), where_).ok());
  // Covers the loads as well as the save: a load that wrote its one-time copy through the link
  // would leave a file here.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(Folders, WhichVerdictsGoToTheResultsChat) {
  DeliverySettings s;
  s.results.enabled = true;
  s.results.send_on_pass = false;
  s.results.telegram.chat_id = "1";
  // The results target has no token and its own switch is off. The channel is ready all the same,
  // through the DUMPS bot's token and the section's switch.
  s.dumps_telegram.bot_token = "t";
  // send_on_pass is off and send_on_fail keeps its default of true. PASS follows the first; FAIL,
  // ABORTED, INTERRUPTED and INCONCLUSIVE follow the second, in any letter case. CANCELLED and an
  // empty code match neither and are not sent.
  const struct {
    const char* code;
    bool sent;
  } cases[] = {
      {"PASS", false},       {"pass", false},        {"FAIL", true},       {"aborted", true},
      {"INTERRUPTED", true}, {"Inconclusive", true}, {"CANCELLED", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(should_send_result(c.code, s), c.sent);
  }
  s.results.send_on_pass = true;
  EXPECT_TRUE(should_send_result("pass", s));
  // A token of one space is trimmed to nothing, so the channel is not ready although send_on_fail
  // would let the verdict through.
  s.dumps_telegram.bot_token = " ";
  EXPECT_FALSE(should_send_result("FAIL", s)) << "nothing goes out without a ready channel";
}

TEST_F(Folders, AnyChannelEnabled) {
  DeliverySettings s;
  EXPECT_FALSE(any_channel_enabled(s));
  s.email.enabled = true;
  s.email.smtp_host = "smtp.test";
  // A blank recipient counts as none, so the switch and a server alone do not make the e-mail
  // usable.
  s.email.to_addr = " ";
  EXPECT_FALSE(any_channel_enabled(s));
  s.email.to_addr = "a@b.test";
  EXPECT_TRUE(any_channel_enabled(s));
  // Switched off so that the last check rests on the DUMPS target alone.
  s.email.enabled = false;
  s.dumps_telegram = TelegramTarget{true, "t", "1"};
  EXPECT_TRUE(any_channel_enabled(s));
}

// The values at the secret paths of SETTINGS_KEYS in a file's object.
std::vector<std::string> listed_secrets(const Json& obj) {
  std::vector<std::string> out;
  // Driven by the list itself, so a secret added to SETTINGS_KEYS is looked for in the per-user
  // files without a change here.
  for (const SettingKey& key : SETTINGS_KEYS) {
    if (key.role != SettingRole::kSecret) continue;
    const Json* at = &obj;
    // Goes down one level per part: "dumps.telegram.bot_token" takes three steps. Any missing part
    // or non-object on the way ends the walk with no value.
    for (const std::string& part : common::split(key.path, '.')) {
      // The object and key checks must come before the lookup, because obj is const and a lookup
      // cannot add a missing key.
      at = at->is_object() && at->contains(part) ? &(*at)[part] : nullptr;
      if (!at) break;
    }
    // Empty values are left out because searching a file for "" succeeds at position 0, which
    // would report a leak in every file.
    if (at && at->is_string() && !at->get<std::string>().empty()) {
      out.push_back(at->get<std::string>());
    }
  }
  return out;
}

TEST_F(Folders, NoPerUserFileEverHoldsASecretWhateverTheKitLooksLike) {
  // The kits put secrets where a filter by known secret names would miss them: odd spellings,
  // unknown sections, and lists or objects under preference keys. An allow-list of paths that also
  // refuses nested values stops them all.
  const struct {
    const char* name;
    const char* kit;
    const char* stale_user_copy;  // what an older version may have left per-user
  } kits[] = {
      {"the documented layout", kKit.c_str(), nullptr},
      {"other spellings and an old e-mail section",
       R"({"Telegram": {"Bot_Token": "777:ODD-SECRET", "chat_id": "1"},
           "email_antigo": {"smtp_host": "velho.test", "password": "old-SECRET"},
           "dumps": {"telegram": {"enabled": true, "bot_token": "111:KIT-SECRET", "chat_id": "5"}},
           "results": {"enabled": true, "telegram": {"chat_id": "9", "BOT_TOKEN": "x-SECRET"}}})",
       R"({"Telegram": {"Bot_Token": "777:ODD-SECRET"}, "email_antigo": {"password": "old-SECRET"}})"},
      {"secrets inside the values of harmless keys",
       R"({"results": {"workshop_label": {"bot_token": "lbl-SECRET"}, "send_on_pass": ["a-SECRET"],
                       "telegram": {"chat_id": "9", "bot_token": "222:RES-SECRET"}},
           "email": {"enabled": true, "smtp_host": "h", "to_addr": "t", "password": "pw-SECRET",
                     "senha": "pt-SECRET", "smtp_pass": "sp-SECRET"}})",
       nullptr},
      {"a token at the top of the kit and a list of them",
       R"({"bot_token": "top-SECRET", "tokens": ["l-SECRET"], "results": {"enabled": true}})",
       R"({"bot_token": "top-SECRET", "results": {"telegram": {"bot_token": "r-SECRET"}}})"},
  };
  for (const auto& k : kits) {
    SCOPED_TRACE(k.name);
    fs::remove_all(tmp_.path());
    fs::create_directories(where_.app_dir);
    write_text(app(CONFIG_NAME), k.kit);
    // A second source of a token, with no chat, so the files must stay free of secrets from both
    // program-folder files.
    write_text(app(TELEGRAM_NAME), R"({"enabled": true, "bot_token": "333:TG-SECRET"})");
    if (k.stale_user_copy) {
      write_text(user(CONFIG_NAME), k.stale_user_copy);
      // The same leftover text goes into both per-user files, since each one is cleaned by itself.
      write_text(user(TELEGRAM_NAME), k.stale_user_copy);
    }
    // Finds the values at listed paths, such as pw-SECRET. Values under other names, such as
    // pt-SECRET, are not in this list and are caught by the search for the common mark below.
    std::vector<std::string> secrets = listed_secrets(*common::parse_json(k.kit));
    secrets.push_back("333:TG-SECRET");

    DeliverySettings s = load_config(where_);
    s.results.enabled = true;
    // Gives the save and the disconnect a chat to store, since one kit and its telegram.json name
    // none.
    s.results.telegram.chat_id = "4242";
    s.results.workshop_label = "Bancada";
    ASSERT_TRUE(save_config(s, where_).ok());
    // Load, save, disconnect and load again are run before looking, so each operation that writes
    // settings has had its chance to leak.
    ASSERT_TRUE(disconnect_results_telegram(where_).ok());
    (void)load_config(where_);

    EXPECT_EQ(user_files_with_secrets(), std::vector<std::string>{});
    for (const auto& e : fs::recursive_directory_iterator(where_.user_dir)) {
      const std::string text = slurp(e.path());
      // A second search by exact value, which does not depend on a fixture's secret containing the
      // mark.
      for (const std::string& secret : secrets) {
        EXPECT_EQ(text.find(secret), std::string::npos) << e.path().filename() << ": " << secret;
      }
    }
    EXPECT_EQ(slurp(app(CONFIG_NAME)), k.kit) << "the kit is never written";
  }
}

TEST_F(Folders, ALinkAboveThePerUserFolderIsNotFollowed) {
  const fs::path elsewhere = tmp_ / "elsewhere";
  fs::create_directories(elsewhere);
  // Here the link is the parent, and the per-user folder does not exist behind it. A check of the
  // last path component alone would find nothing wrong, and creating the folder would then make it
  // inside "elsewhere".
  fs::create_directory_symlink(elsewhere, where_.user_dir.parent_path());
  write_text(app(CONFIG_NAME), kKit);
  EXPECT_TRUE(results_channel_ready(load_config(where_)));
  const SavedFile saved = save_config(load_config(where_), where_);
  EXPECT_FALSE(saved.ok());
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was made or written through the link";
}

}  // namespace
}  // namespace orvo::delivery
