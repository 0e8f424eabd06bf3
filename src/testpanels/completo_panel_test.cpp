/*
 * Tests the Completo tab at two levels: stage_look as a plain function from status to colours and
 * mark, and the real panel built without a parent and read back through its accessors. The panel
 * tests are sequences in which each call starts from the state the previous one left, so the order
 * of their steps matters. That is how they check which parts an update keeps and which it resets.
 */
#include "testpanels/completo_panel.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "sensors/hardware.h"
#include "testing/qt_test_app.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {
namespace {

using common::Json;

TEST(StageLook, EachStatusHasItsLook) {
  struct Case {
    std::string status, background, name, mark, outline;
  };
  const std::string border(window::BORDER);
  // Mixed letter case checks that status matching ignores it. "queued" is not a known status and
  // must look the same as "pending".
  const std::vector<Case> cases = {
      {"pending", std::string(window::SOFT), std::string(window::MUTED), "○", border},
      {"running", "#dee7fc", std::string(window::BLUE), "●", std::string(window::BLUE)},
      {"PASS", "#e1f2ed", std::string(window::GREEN), "✓", border},
      {"fail", "#fae4e4", std::string(window::RED), "✕", border},
      {"incomplete", "#f9ebdc", std::string(window::YELLOW), "!", border},
      {"skip", std::string(window::SOFT), std::string(window::FAINT), "–", border},
      {"queued", std::string(window::SOFT), std::string(window::MUTED), "○", border},
  };
  for (const auto& c : cases) {
    const StageLook look = stage_look(c.status);
    // Backgrounds are compared in lower case because the letters of a hex colour may be in either
    // case; the other fields must match exactly.
    EXPECT_EQ(common::to_lower(look.background), common::to_lower(c.background)) << c.status;
    EXPECT_EQ(look.name_colour, c.name) << c.status;
    EXPECT_EQ(look.mark, c.mark) << c.status;
    EXPECT_EQ(look.outline, c.outline) << c.status;
  }
}

TEST(CompleteTestPanel, SetStagesPaintsChipsDetailAndBar) {
  // Qt cannot create a widget before an application object exists, so this has to precede the
  // panel.
  orvo::testing::test_app();
  CompleteTestPanel panel(nullptr);
  EXPECT_EQ(panel.detail_label()->text().toStdString(), "Aguardando início");
  // Nothing has been sent yet, so this is the look the constructor itself gives the chips.
  EXPECT_EQ(panel.chip_look("CPU").mark, "○");

  // One call covers four cases: a known status, an unknown one, an active stage with no status,
  // and a stage not mentioned at all. Progress of 130 must stop at 100.
  panel.set_stages({{"CPU", "PASS"}, {"RAM", "queued"}}, "GPU", "Etapa 3/4: GPU", 130.0);
  EXPECT_EQ(panel.chip_look("CPU").mark, "✓");
  EXPECT_EQ(panel.chip_look("RAM").mark, "○");  // outside the table: pending
  EXPECT_EQ(panel.chip_look("GPU").mark, "●");  // active, though pending
  EXPECT_EQ(panel.chip_look("GPU").outline, std::string(window::BLUE));
  EXPECT_EQ(panel.chip_look("DISCO").mark, "○");
  EXPECT_EQ(panel.detail_label()->text().toStdString(), "Etapa 3/4: GPU");
  EXPECT_EQ(panel.progress_bar()->value(), 100);

  // The chips return to pending here, since none is listed, while the empty detail and absent
  // progress change nothing.
  panel.set_stages({}, std::nullopt, "", std::nullopt);  // keeps the detail and the bar
  EXPECT_EQ(panel.detail_label()->text().toStdString(), "Etapa 3/4: GPU");
  EXPECT_EQ(panel.progress_bar()->value(), 100);
  panel.set_stages({}, std::nullopt, "", -5.0);
  EXPECT_EQ(panel.progress_bar()->value(), 0);
  // 42.4 checks that a fractional progress is rounded to the bar's whole steps.
  panel.set_stages({}, std::nullopt, "", 42.4);
  EXPECT_EQ(panel.progress_bar()->value(), 42);

  // The bar stood at 42, so reading 0 afterwards shows that clearing really resets it.
  panel.clear_runtime();
  EXPECT_EQ(panel.progress_bar()->value(), 0);
  EXPECT_EQ(panel.chip_look("CPU").mark, "○");
  EXPECT_EQ(panel.detail_label()->text().toStdString(), "Aguardando início");
}

TEST(CompleteTestPanel, LiveViewWithAndWithoutADrive) {
  orvo::testing::test_app();
  CompleteTestPanel panel(nullptr);
  // gpu_percent is left unset on purpose, to see "N/D" beside two cards that have values.
  sensors::Snapshot snap;
  snap.cpu_percent = 87.4;
  snap.memory_percent = 41.6;
  snap.cpu_temperature_c = 71.2;
  snap.gpu_temperature_c = 78.5;

  // Holds no storage_primary entry, so the SSD cards and the meta line must still show their
  // starting texts.
  window::LiveExtra none;
  panel.update_live(snap, &none);
  EXPECT_EQ(panel.card("CPU")->value(), "87%");
  EXPECT_EQ(panel.card("RAM")->value(), "42%");
  EXPECT_EQ(panel.card("GPU")->value(), "N/D");
  // The GPU is the warmer sensor, and its 78.5 °C rounds up to 79.
  EXPECT_EQ(panel.card("Temp. sist.")->value(), "79°C");
  EXPECT_EQ(panel.card("Endurance SSD")->value(), "—");
  EXPECT_EQ(panel.meta_text(), "Etapas sequenciais · SSD no final do Completo");

  window::LiveExtra drive;
  // The model is longer than 28 characters and is cut in the middle of a word; 97.6 must round to
  // 98%.
  drive.values["storage_primary"] = Json{{"model", "Acme NVMe 2000 Series 1TB with a long name"},
                                         {"health_remaining_percent", 97.6},
                                         {"temperature_c", 41}};
  panel.update_live(snap, &drive);
  EXPECT_EQ(panel.card("Endurance SSD")->value(), "98%");
  EXPECT_EQ(panel.card("Temp. SSD")->value(), "41°C");
  EXPECT_EQ(panel.meta_text(), "Acme NVMe 2000 Series 1TB wi · saúde 98% · temp 41°C");

  // A drive record with no usable values does replace the earlier readings, unlike having no
  // record at all.
  drive.values["storage_primary"] = Json{{"model", ""}};
  panel.update_live(snap, &drive);
  EXPECT_EQ(panel.card("Endurance SSD")->value(), "—");
  EXPECT_EQ(panel.card("Temp. SSD")->value(), "N/D");
  EXPECT_EQ(panel.meta_text(), "SSD · saúde — · temp N/D");
  // With no health figure the failed SMART verdict takes its place on the card.
  drive.values["storage_primary"] = Json{{"smart_passed", false}};
  panel.update_live(snap, &drive);
  EXPECT_EQ(panel.card("Endurance SSD")->value(), "FALHA");

  sensors::Snapshot cold;
  // A null extra is accepted and treated like one without a drive. With both temperatures absent
  // the card goes from 79°C to "N/D".
  panel.update_live(cold, nullptr);
  EXPECT_EQ(panel.card("Temp. sist.")->value(), "N/D");

  // Clearing puts back the dash, which differs from the "N/D" an update writes for a missing
  // temperature, and removes the drive from the meta line.
  panel.clear_runtime();
  EXPECT_EQ(panel.card("Temp. sist.")->value(), "—");
  EXPECT_EQ(panel.meta_text(), "Etapas sequenciais · SSD no final do Completo");
}

}  // namespace
}  // namespace orvo::testpanels
