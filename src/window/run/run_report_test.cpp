/*
 * Tests the folder choice on a real temporary directory, and the names, chip and battery section
 * on plain values. The folder cases share one tree: whenever the program's place is refused, the
 * same per-user folder must be chosen, so it is created once and then found again. After the loop
 * the test looks at what was left on disk.
 */
#include "window/run/run_report.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testing/test_util.h"
#include "window/kit/palette.h"

namespace orvo::window {
namespace {

namespace fs = std::filesystem;
using common::Json;

TEST(ReportDir, TheProgramFolderThenThePersistentPerUserFolder) {
  orvo::testing::TempDir base;
  const fs::path program = base.path() / "program";
  // The parent \"user\" is not created here, so this place works only if the missing parents are
  // made too.
  const fs::path user = base.path() / "user" / "OrvoVantrex";
  const fs::path elsewhere = base.path() / "elsewhere";
  fs::create_directories(program);
  fs::create_directories(elsewhere);
  const fs::path file = base.path() / "a_file";
  ASSERT_EQ(platform::write_file_atomic(file, "x"), "");
  struct Case {
    std::string name;
    // A function, so that a case's folders and links are made only when its turn comes.
    std::function<ReportPlaces()> setup;
    std::optional<fs::path> want;
  };
  const std::vector<Case> cases = {
      {"program takes files",
       [&] {
         return ReportPlaces{program, user, 1};
       },
       program / "reports"},
      // Only the last level is made in the program's folder.
      {"program missing",
       [&] {
         return ReportPlaces{base.path() / "gone", user, 1};
       },
       user / "reports"},
      {"program is a file",
       [&] {
         return ReportPlaces{file, user, 1};
       },
       user / "reports"},
      {"reports is a planted link",
       [&] {
         const fs::path planted = base.path() / "planted";
         fs::create_directories(planted);
         // Points at a real, writable folder: following the link would succeed, so only the check
         // for links can refuse it.
         fs::create_directory_symlink(elsewhere, planted / "reports");
         return ReportPlaces{planted, user, 1};
       },
       user / "reports"},
      {"no place",
       [&] {
         // A path below a regular file cannot be created, so the per-user place fails as well.
         return ReportPlaces{file, file / "user", 1};
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto got = choose_report_dir(c.setup(), &why);
    EXPECT_EQ(got, c.want) << c.name;
    if (!c.want) {
      // Both places lie at or under this file, so whichever failure is reported must contain its
      // path.
      EXPECT_NE(why.find(file.string()), std::string::npos) << why;
    }
  }
  // No probe or report folder was made behind the planted link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // The probe carries the pid 1 given in the cases and must be removed after use.
  EXPECT_FALSE(fs::exists(program / "reports" / ".write_test_1"));
  EXPECT_FALSE(fs::exists(user / "reports" / ".write_test_1"));
}

TEST(ReportNames, StampsAndScanCycleNumbers) {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  EXPECT_EQ(file_stamp(t), "20260105_070809");
  EXPECT_EQ(iso_local(t), "2026-01-05T07:08:09");
  EXPECT_EQ(report_file_name(file_stamp(t)), "teste_20260105_070809.json");
  struct Case {
    std::optional<std::int64_t> cycle;
    std::size_t kept;
    std::int64_t want;
  };
  // In turn: the cycle's own 4; 0 taken as unset, so 2 kept + 1 = 3; unset with none kept, so 1;
  // and -2 raised to 1.
  for (const Case& c : std::vector<Case>{{4, 0, 4}, {0, 2, 3}, {std::nullopt, 0, 1}, {-2, 5, 1}}) {
    engines::MatsCycle m;
    m.cycle = c.cycle;
    // The -99 only labels an unset cycle in a failure message, telling it apart from 0.
    EXPECT_EQ(mats_file_cycle(m, c.kept), c.want) << c.cycle.value_or(-99);
  }
  EXPECT_EQ(mats_file_names("20260105_070809", 3),
            (std::pair<std::string, std::string>{"mats_report_20260105_070809_c3.txt",
                                                 "mats_nanoreport_20260105_070809_c3.txt"}));
}

TEST(ResultChip, EachResultItsTextAndColour) {
  struct Case {
    std::string result, text;
    std::string_view colour;
  };
  // The empty string stands for a result that matches none of the four known words.
  for (const Case& c : std::vector<Case>{{"PASS", "CONCLUÍDO", GREEN},
                                         {"FAIL", "FALHA", RED},
                                         {"INCONCLUSIVE", "INCONCLUSIVO", YELLOW},
                                         {"INTERRUPTED", "INTERROMPIDO", YELLOW},
                                         {"", "CONCLUÍDO", BLUE}}) {
    EXPECT_EQ(result_chip(c.result).text, c.text) << c.result;
    EXPECT_EQ(result_chip(c.result).colour, c.colour) << c.result;
  }
}

TEST(BatterySection, NullWithoutHealthAndNoRateWithoutALiveReading) {
  EXPECT_TRUE(battery_section(std::nullopt, std::nullopt).is_null());
  inventory::BatteryHealth h;
  h.name = "BAT0";
  h.health_percent = 81.5;
  h.design_capacity_mwh = 50000;
  const Json no_live = battery_section(h, std::nullopt);
  // Comparing the whole text also fixes the key order and shows that unset fields are written as
  // null, not left out.
  EXPECT_EQ(common::dump(no_live),
            R"({"name": "BAT0", "health_percent": 81.5, "wear_percent": null, )"
            R"("cycle_count": null, "design_mwh": 50000.0, "full_mwh": null, )"
            R"("last_rate_w": null})");
  inventory::BatteryLive live;
  live.rate_w = -12.5;
  // The sign of the rate is kept as read.
  EXPECT_EQ(battery_section(h, live)["last_rate_w"], -12.5);
}

}  // namespace
}  // namespace orvo::window
