#include "diskevents/scratch.h"

#include <gtest/gtest.h>

#include <map>

#include "diskevents/records/round_trip_test_util.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "testing/test_util.h"

namespace orvo::diskevents {
namespace {
namespace fs = std::filesystem;
using orvo::testing::TempDir;
using orvo::testing::write_text;

// A machine made of folders: each "drive" is a folder under the temporary tree with a type.
struct FakeMachine {
  TempDir tmp;
  fs::path sys = tmp / "sys";      // plays the system drive
  fs::path stick = tmp / "stick";  // a removable drive
  fs::path data = tmp / "data";    // another fixed drive
  fs::path temp = tmp / "temp";
  fs::path user = tmp / "user" / "OrvoVantrex";
  std::map<std::string, int> types{{"sys", 3}, {"stick", 2}, {"data", 3}, {"temp", 3}};

  FakeMachine() {
    for (const auto& d : {sys, stick, data, temp, user}) fs::create_directories(d);
  }
  ScratchContext ctx(const std::string& app_drive) {
    ScratchContext c;
    c.system_root = sys;
    c.c_root = sys;
    c.temp_dir = temp;
    c.app_drive = app_drive;
    c.user_dir = user;
    c.pid = 4242;
    c.drive_of = [this](const fs::path& p) {
      const auto rel = fs::relative(p, tmp.path()).string();
      return rel.substr(0, rel.find('/'));
    };
    c.drive_type = [this](const std::string& d) {
      const auto it = types.find(d);
      return it == types.end() ? 0 : it->second;
    };
    c.drive_root = [this](const std::string& d) { return tmp / d; };
    c.fixed_roots = [this] {
      return std::vector<std::string>{data.string(), sys.string(), (tmp / "missing").string()};
    };
    return c;
  }
};

TEST(Scratch, SizeCap) {
  FakeMachine m;
  const auto fixed = m.ctx("sys"), usb = m.ctx("stick");
  EXPECT_EQ(capped_benchmark_size_mb(10, std::nullopt, fixed), 64);
  EXPECT_EQ(capped_benchmark_size_mb(99999, std::nullopt, fixed), 32768);
  EXPECT_EQ(capped_benchmark_size_mb(2048, m.stick, fixed), 256);
  EXPECT_EQ(capped_benchmark_size_mb(2048, m.data, usb), 2048);
  EXPECT_EQ(capped_benchmark_size_mb(2048, m.data, fixed), 2048);
}

TEST(Scratch, RedirectsAwayFromTheProgramsStick) {
  FakeMachine m;
  const auto usb = m.ctx("stick");
  EXPECT_TRUE(running_from_removable_media(usb));
  const auto [root, reason] = resolve_benchmark_root(m.stick.string(), usb);
  EXPECT_EQ(root, m.sys);
  EXPECT_EQ(reason, "redirecionado " + m.stick.string() + " -> " + m.sys.string() +
                        " (nao grava no pendrive do app)");
  const auto [r2, why2] = resolve_benchmark_root(" " + m.data.string() + " ", usb);
  EXPECT_EQ(r2, m.data);
  EXPECT_EQ(why2, "volume selecionado (SSD interno)");
  const auto [r3, why3] = resolve_benchmark_root(std::nullopt, usb);
  EXPECT_EQ(why3, "SSD interno " + m.sys.string() + " (app no pendrive - temp apagado ao fim)");

  const auto fixed = m.ctx("data");  // program on a fixed drive: no redirection
  EXPECT_FALSE(running_from_removable_media(fixed));
  EXPECT_EQ(resolve_benchmark_root(m.data.string(), fixed).first, m.data);
  EXPECT_EQ(resolve_benchmark_root("", fixed).second, "volume padrao");
}

TEST(Scratch, VolumesListSystemFirstAppLastAndSkipUnwritable) {
  FakeMachine m;
  const auto vols = list_benchmark_volumes(m.ctx("data"));
  ASSERT_EQ(vols.size(), 2u);
  EXPECT_EQ(vols[0].root, m.sys.string());
  EXPECT_FALSE(vols[0].is_app_drive);
  EXPECT_EQ(vols[1].root, m.data.string());
  EXPECT_TRUE(vols[1].is_app_drive);
  EXPECT_GT(vols[1].free_bytes, 0u);
  for (const auto& e : fs::directory_iterator(m.data)) {
    ADD_FAILURE() << "probe left behind: " << e.path();
  }
  EXPECT_EQ(common::dump(to_json(vols[0])).rfind("{\"root\": ", 0), 0u);
  for (const auto& v : vols) records_test::expect_round_trip(v, benchmark_volume_from_json);
}

TEST(Scratch, SessionFolderFallbackAndPurge) {
  FakeMachine m;
  auto ctx = m.ctx("sys");
  EXPECT_EQ(purge_client_scratch(false, ctx), 0);  // nothing to remove

  const auto s = ensure_session_scratch(m.data, ctx);
  EXPECT_EQ(s, m.data / ".OrvoVantrex_tmp" / "pid_4242");
  EXPECT_TRUE(fs::is_directory(s));
  EXPECT_EQ(session_scratch(), s);
  write_text(s / ".pelorin-x.tmp", "data");
  EXPECT_EQ(purge_client_scratch(false, ctx), 2);  // the folder and its emptied marker
  EXPECT_FALSE(fs::exists(m.data / ".OrvoVantrex_tmp"));
  EXPECT_EQ(session_scratch(), std::nullopt);

  // A volume that refuses the folder: a file stands where the marker should be.
  write_text(m.stick / ".OrvoVantrex_tmp", "not a folder");
  const auto fb = ensure_session_scratch(m.stick, ctx);
  EXPECT_EQ(fb, m.temp / "OrvoVantrex_tmp_4242");
  EXPECT_TRUE(fs::is_directory(fb));
  purge_client_scratch(false, ctx);
  EXPECT_FALSE(fs::exists(fb));
  // Even the fallback impossible: the error reaches the caller.
  ctx.temp_dir = m.stick / ".OrvoVantrex_tmp";
  EXPECT_THROW(ensure_session_scratch(m.stick, ctx), fs::filesystem_error);
}

TEST(Scratch, PurgeClearsLeftoversButNeverFollowsLinks) {
  FakeMachine m;
  auto ctx = m.ctx("data");
  const auto outside = m.tmp / "precious";
  write_text(outside / "keep.txt", "x");
  fs::create_directories(m.sys / ".OrvoVantrex_tmp" / "pid_1");
  write_text(m.sys / ".OrvoVantrex_tmp" / "pid_1" / ".pelorin-old.tmp", "x");
  fs::create_directory_symlink(outside, m.sys / ".OrvoVantrex_tmp" / "pid_2");
  write_text(m.sys / ".orvostress-nvme-1.tmp", "x");
  write_text(m.temp / "OrvoVantrex_reports_77" / "teste.json", "{}");
  fs::create_directory_symlink(outside, m.temp / "OrvoVantrex_tmp_99");
  write_text(m.data / ".OrvoVantrex-leftover", "x");
  write_text(m.sys / "orvovantrex_tmp_lowercase", "kept: the prefix is compared with case");
  // marker: pid_1 and pid_2, then the marker; one file at sys; two at temp; one at data
  EXPECT_EQ(purge_client_scratch(false, ctx), 7);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(m.sys / "orvovantrex_tmp_lowercase"));
  EXPECT_FALSE(fs::exists(m.sys / ".OrvoVantrex_tmp"));
  EXPECT_FALSE(fs::exists(m.temp / "OrvoVantrex_reports_77"));
}

// A marker folder that is itself a link, and a link deep inside a scratch folder: both go as
// links, and what they point to stays whole.
TEST(Scratch, PurgeRemovesLinkedMarkersAndNestedLinksAsLinks) {
  FakeMachine m;
  const auto outside = m.tmp / "precious";
  write_text(outside / "keep.txt", "x");
  write_text(outside / "sub" / "keep.txt", "x");
  fs::create_directory_symlink(outside, m.sys / ".OrvoVantrex_tmp");
  fs::create_directories(m.temp / "OrvoVantrex_tmp_5" / "deep");
  fs::create_directory_symlink(outside / "sub", m.temp / "OrvoVantrex_tmp_5" / "deep" / "link");
  purge_client_scratch(false, m.ctx("data"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(m.sys / ".OrvoVantrex_tmp")));
  EXPECT_FALSE(fs::exists(m.temp / "OrvoVantrex_tmp_5"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside / "sub" / "keep.txt"));
}

TEST(Scratch, PurgeOfThePerUserFolderKeepsSettings) {
  FakeMachine m;
  for (const char* name :
       {"tools/sensor_helper/x", "TMP123/a", "cache/b", "_update_staging/c", "telegram.json",
        "user_profile.json", "workshop_logo.png", "catalog/catalog.json"}) {
    write_text(m.user / name, "x");
  }
  EXPECT_EQ(purge_client_scratch(true, m.ctx("sys")), 4);
  EXPECT_FALSE(fs::exists(m.user / "tools"));
  EXPECT_FALSE(fs::exists(m.user / "TMP123"));
  for (const char* kept : {"telegram.json", "user_profile.json", "workshop_logo.png", "catalog"}) {
    EXPECT_TRUE(fs::exists(m.user / kept)) << kept;
  }
}

TEST(Scratch, PurgeRemovesWhatKilledWritesLeftButSparesADumpBeingSent) {
  FakeMachine m;
  const char* leftovers[] = {"telegram.json.tmp0123456789abcdef",
                             "catalog/catalog.json.tmpfedcba9876543210"};
  const char* kept[] = {"telegram.json", "user_profile.json.tmp", "notes.tmp0123",
                        "catalog/catalog.json"};
  for (const char* name : leftovers) write_text(m.user / name, "x");
  for (const char* name : kept) write_text(m.user / name, "x");
  const fs::path sending = m.temp / "OrvoVantrex_tmp_dump_Ab12Cd" / "dump.zip";
  const fs::path stale = m.temp / "OrvoVantrex_tmp_dump_Zz99Yy" / "old.zip";
  write_text(sending, "zip");
  write_text(stale, "zip");
  platform::hold_temporary(sending.parent_path());

  purge_client_scratch(true, m.ctx("sys"));
  for (const char* name : leftovers) EXPECT_FALSE(fs::exists(m.user / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(m.user / name)) << name;
  EXPECT_TRUE(fs::exists(sending)) << "still being sent";
  EXPECT_FALSE(fs::exists(stale.parent_path())) << "left by an earlier run";

  platform::release_temporary(sending.parent_path());
  purge_client_scratch(false, m.ctx("sys"));
  EXPECT_FALSE(fs::exists(sending.parent_path()));
}

}  // namespace
}  // namespace orvo::diskevents
