// The workshop profile over real files: which copy wins, the stored form, the stamps, the
// greeting and the logo's two places.
#include "delivery/workshop_profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "platform/files.h"
#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using testing::slurp;
using testing::write_text;

system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
  using namespace std::chrono;
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
         microseconds(us);
}

std::string logo_png() {
  return platform::read_file(fs::path(ORVO_TESTDATA) / "round_logo.png").value_or("");
}

class Profile : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(where_.app_dir); }
  fs::path app(std::string_view name) const { return where_.app_dir / name; }
  fs::path user(std::string_view name) const { return where_.user_dir / name; }
  std::vector<std::string> app_entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(where_.app_dir)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir tmp_;
  SettingsFolders where_{tmp_ / "stick", tmp_ / "local" / "OrvoVantrex"};
};

TEST_F(Profile, TheBetterCopyWins) {
  const std::string email_only_jan =
      R"({"email": "op@oficina.test", "updated_at": "2025-01-01T00:00:00+00:00"})";
  const std::string email_only_mar =
      R"({"email": "op@oficina.test", "updated_at": "2025-03-01T00:00:00+00:00"})";
  const std::string name_consent_feb =
      R"({"display_name": "Ana", "lgpd_accepted": true, "updated_at": "2025-02-01T00:00:00+00:00"})";
  const std::string name_consent_jan =
      R"({"display_name": "Ana", "lgpd_accepted": true, "updated_at": "2025-01-01T00:00:00+00:00"})";
  const std::string full_old =
      R"({"email": "dono@oficina.test", "workshop_name": "Oficina", "lgpd_accepted": 1,
          "updated_at": "2020-01-01T00:00:00+00:00"})";
  const struct {
    const char* name;
    std::optional<std::string> user, app;
    std::string display_name, email;
  } cases[] = {
      {"equal scores: the later update", email_only_jan, name_consent_feb, "Ana", ""},
      {"equal scores and times: the per-user copy", email_only_jan, name_consent_jan, "",
       "op@oficina.test"},
      {"the higher score whatever the times", email_only_mar, full_old, "", "dono@oficina.test"},
      {"a byte-order mark is read past", "\xEF\xBB\xBF" + name_consent_jan, std::nullopt, "Ana",
       ""},
      {"a list is no profile", "[1, 2]", email_only_jan, "", "op@oficina.test"},
      {"malformed copies give an empty profile", "{\"email\": ", "", "", ""},
      {"no copy at all", std::nullopt, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp_.path());
    if (c.user) write_text(user(PROFILE_NAME), *c.user);
    if (c.app) write_text(app(PROFILE_NAME), *c.app);
    const UserProfile p = load_profile(where_);
    EXPECT_EQ(p.display_name, c.display_name);
    EXPECT_EQ(p.email, c.email);
  }
}

TEST_F(Profile, StoredFormStampsAndNormalisedEmail) {
  UserProfile p;
  p.display_name = "João";
  p.email = "  Joao.SILVA@Oficina.COM ";
  p.city = "São Paulo";
  ASSERT_TRUE(detail::save_profile_at(p, where_, utc(2025, 3, 4, 5, 6, 7)).ok());
  EXPECT_EQ(p.email, "joao.silva@oficina.com");
  EXPECT_EQ(slurp(user(PROFILE_NAME)),
            "{\n  \"display_name\": \"João\",\n  \"workshop_name\": \"\",\n"
            "  \"email\": \"joao.silva@oficina.com\",\n  \"phone\": \"\",\n"
            "  \"city\": \"São Paulo\",\n  \"lgpd_accepted\": false,\n"
            "  \"lgpd_accepted_at\": \"\",\n  \"created_at\": \"2025-03-04T05:06:07+00:00\",\n"
            "  \"updated_at\": \"2025-03-04T05:06:07+00:00\",\n  \"has_logo\": false\n}");

  const SavedFile again = detail::save_profile_at(p, where_, utc(2025, 3, 5, 0, 0, 1, 250));
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_EQ(again.path, user(PROFILE_NAME));
  const UserProfile loaded = load_profile(where_);
  EXPECT_EQ(loaded.created_at, "2025-03-04T05:06:07+00:00");
  EXPECT_EQ(loaded.updated_at, "2025-03-05T00:00:01.000250+00:00");
  EXPECT_EQ(slurp(app(PROFILE_NAME)), slurp(user(PROFILE_NAME))) << "mirrored beside the program";
  EXPECT_EQ(app_entries(), std::vector<std::string>{std::string(PROFILE_NAME)})
      << "the write probe leaves nothing behind";

  fs::remove(app(PROFILE_NAME));
  write_text(user(PROFILE_NAME), R"({"email": " ANA@X.COM ", "phone": 11999990000})");
  EXPECT_EQ(load_profile(where_).email, "ana@x.com");
  EXPECT_EQ(load_profile(where_).phone, "11999990000");
}

TEST_F(Profile, PerUserFolderThatCannotBeMadeFailsTheSave) {
  write_text(where_.user_dir.parent_path(), "a file where the folder should be");
  UserProfile p;
  EXPECT_FALSE(save_profile(p, where_).ok());
  EXPECT_FALSE(fs::exists(app(PROFILE_NAME))) << "no mirror without the per-user copy";
}

TEST_F(Profile, Greeting) {
  const struct {
    const char *display, *workshop, *email, *greeting;
  } cases[] = {
      {"", "", "ana.souza@oficina.test", "ana.souza"},
      {"", "", "", "usuário"},
      {"", "Oficina do Zé", "ze@oficina.test", "Oficina do Zé"},
      {"  Ana  ", "Oficina do Zé", "", "Ana"},
      {"   ", "", "@sem-nome.test", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.greeting);
    UserProfile p;
    p.display_name = c.display;
    p.workshop_name = c.workshop;
    p.email = c.email;
    EXPECT_EQ(greeting_name(p), c.greeting);
  }
}

TEST_F(Profile, EmailForm) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {{" Ana@Oficina.Test ", true},
               {"a@b.c", true},
               {"a@b", false},
               {"a@.bc", false},
               {"a@bc.", false},
               {"@b.c", false},
               {"a@b@c.d", false},
               {"a b@c.d", false},
               {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_valid_email(c.text), c.valid);
  }
}

TEST_F(Profile, LogoInEitherPlace) {
  write_text(user(PROFILE_NAME), R"({"display_name": "Ana", "has_logo": false})");
  EXPECT_EQ(logo_path(where_), std::nullopt);
  EXPECT_FALSE(load_profile(where_).has_logo);

  write_text(app(LOGO_NAME), logo_png());
  EXPECT_EQ(logo_path(where_), app(LOGO_NAME));
  EXPECT_TRUE(load_profile(where_).has_logo) << "a logo on the stick counts";
  fs::remove(user(PROFILE_NAME));
  EXPECT_TRUE(load_profile(where_).has_logo);
}

TEST_F(Profile, StoringAndClearingTheLogo) {
  EXPECT_FALSE(save_workshop_logo_png("\x89PNG\r\n\x1a\n not a logo", where_).ok());
  std::string wrong_size = logo_png();
  wrong_size[19] = 0x40;  // width 320
  EXPECT_FALSE(save_workshop_logo_png(wrong_size, where_).ok());
  EXPECT_FALSE(fs::exists(user(LOGO_NAME)));

  const SavedFile saved = save_workshop_logo_png(logo_png(), where_);
  ASSERT_TRUE(saved.ok()) << saved.error;
  EXPECT_EQ(saved.path, logo_storage_path(where_));
  EXPECT_EQ(slurp(user(LOGO_NAME)), logo_png());
  EXPECT_EQ(slurp(app(LOGO_NAME)), logo_png());
  EXPECT_EQ(logo_path(where_), user(LOGO_NAME));
  EXPECT_NE(slurp(user(PROFILE_NAME)).find("\"has_logo\": true"), std::string::npos);

  ASSERT_TRUE(clear_workshop_logo(where_).ok());
  EXPECT_FALSE(fs::exists(user(LOGO_NAME)));
  EXPECT_FALSE(fs::exists(app(LOGO_NAME)));
  EXPECT_FALSE(load_profile(where_).has_logo);
}

TEST_F(Profile, ALinkAtAProfileNameIsNotRead) {
  const fs::path secret = tmp_ / "other.json";
  write_text(secret, R"({"display_name": "de outro"})");
  fs::create_directories(where_.user_dir);
  fs::create_symlink(secret, user(PROFILE_NAME));
  EXPECT_EQ(load_profile(where_).display_name, "");
  fs::create_symlink(secret, app(LOGO_NAME));
  EXPECT_EQ(logo_path(where_), std::nullopt);
}

}  // namespace
}  // namespace orvo::delivery
