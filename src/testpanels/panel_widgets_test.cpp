/*
 * Checks the shared panel pieces: the drive health text, the lookups in the constant tables, and
 * the two fixed-column tables. The first two need no Qt application; the widget test starts one
 * and reads the tables back partly through tree_snapshot, which gives headings and rows as JSON.
 */
#include "testpanels/panel_widgets.h"

#include <gtest/gtest.h>

#include "testing/qt_test_app.h"
#include "window/kit/base_panel.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {
namespace {

using common::Json;

// The cases follow the order of precedence: a number beats a failed verdict, a number stored as
// text does not count, and a document that is not an object yields "N/D".
TEST(StorageHealthText, HealthElseSmartVerdictElseUnknown) {
  struct Case {
    const char* drive;
    const char* text;
  };
  const std::vector<Case> cases = {
      {R"({"health_remaining_percent": 100})", "100%"},
      {R"({"health_remaining_percent": 97.6, "smart_passed": false})", "98%"},
      {R"({"health_percent": 88.4})", "88%"},
      {R"({"health_remaining_percent": "97", "smart_passed": false})", "FALHA"},
      {R"({"smart_passed": true})", "N/D"},
      {R"({})", "N/D"},
      {R"([1, 2])", "N/D"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(storage_health_text(Json::parse(c.drive)), c.text) << c.drive;

  diskevents::StorageDevice d;
  d.smart_passed = false;
  EXPECT_EQ(storage_health_text(d), "FALHA");
  // The failed verdict is still set, so this shows health winning over it in the record overload
  // as well.
  d.health_remaining_percent = 99.5;
  EXPECT_EQ(storage_health_text(d), "100%");
}

TEST(PanelTables, GpuProfilesAndChips) {
  EXPECT_EQ(gpu_profile_config("hunt").label, "Caça-BSOD");
  EXPECT_EQ(gpu_profile_config("hunt").interval, 1);
  EXPECT_TRUE(gpu_profile_config("hunt").pulse);
  EXPECT_EQ(gpu_profile_config("vram").manual_vram, 80);
  // An unknown key falls back to the complete profile.
  EXPECT_EQ(gpu_profile_config("turbo").key, "complete");
  // Every profile's patterns are tokens of the pattern table.
  for (const auto& p : GPU_PROFILES) {
    for (const std::string_view token : p.patterns) {
      EXPECT_TRUE(std::any_of(MATS_PATTERNS.begin(), MATS_PATTERNS.end(),
                              [&](const MatsPattern& m) { return m.token == token; }))
          << token;
    }
  }
  for (auto key : STORAGE_PROFILE_ORDER) EXPECT_FALSE(storage_profile_label(key).empty()) << key;
  EXPECT_EQ(find_chip("hunt", RAM_UI_PROFILES)->label, "Caça");
  // The same key exists among the memory chips but not the CPU ones, so the lookup must stay
  // within the table it is given.
  EXPECT_EQ(find_chip("hunt", CPU_UI_PROFILES), nullptr);
}

TEST(PanelWidgets, ModuleTableAndMatsGridExportTheirHeadingsAndRows) {
  orvo::testing::test_app();
  QWidget host;
  ModuleTable modules(&host);
  modules.add_row({"DIMM A1", "Kingston", "KF432C16BB/8", "8 GB", "3200", "DDR4"});
  const Json m = window::tree_snapshot(modules);
  EXPECT_EQ(m["columns"],
            Json::parse(R"(["Slot", "Fabricante", "Part Number", "Cap.", "Freq.", "Tipo"])"));
  // The snapshot turns numeric cell text into numbers: "3200" was added as a string and is
  // compared as 3200.
  EXPECT_EQ(m["rows"][0]["Freq."], 3200);
  EXPECT_EQ(modules.columnWidth(2), 130);
  EXPECT_EQ(modules.rows_high(), 4);

  MatsGrid grid(&host);
  EXPECT_EQ(grid.rows_high(), 7);
  auto* ok = grid.add_row({"R00_A1", "0", "0", "0", "OK"});
  auto* bad = grid.add_row({"R01_A1", "3", "0", "0", "FALHA"});
  grid.tag_row(ok, "ok");
  grid.tag_row(bad, "fail");
  EXPECT_EQ(ok->foreground(0).color(), QColor(QString::fromUtf8(window::GREEN.data())));
  // The last column is checked here and the first one above, since a tag has to colour the whole
  // row.
  EXPECT_EQ(bad->foreground(4).color(), QColor(QString::fromUtf8(window::RED.data())));
  // The alignment also carries the vertical flag, so the horizontal bit is masked out before
  // comparing.
  EXPECT_EQ(ok->textAlignment(1) & Qt::AlignHCenter, Qt::AlignHCenter);
  const Json g = window::tree_snapshot(grid);
  EXPECT_EQ(g["columns"], Json::parse(R"(["Subpart.", "Read", "Write", "Unk", "Estado"])"));
  EXPECT_EQ(g["rows"][1]["Read"], 3);
}

}  // namespace
}  // namespace orvo::testpanels
