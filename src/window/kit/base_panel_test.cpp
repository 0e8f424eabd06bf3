/*
 * Builds small panels through the same protected helpers the tab panels use and checks the JSON
 * they export, then the registry's order. The sample panel covers the export's edge cases in one
 * place and is compared with a stored golden file, so a change to its contents needs a matching
 * change there. Other tests hide or delete its widgets to see what drops out. Widgets need the
 * application object, hence test_app() before the first one.
 */
#include "window/kit/base_panel.h"

#include <gtest/gtest.h>

#include "testing/qt_test_app.h"
#include "testing/test_util.h"

namespace orvo::window {
namespace {

// A panel laid out the way the tab panels are: title, two KPI groups, a grid, two tables, a
// status line and a hint banner.
class SamplePanel : public BaseTestPanel {
 public:
  explicit SamplePanel(QWidget* parent) : BaseTestPanel(parent, "MEMÓRIA", "#2563EB") {
    title_row("Memória RAM");
    auto cards = kpi_groups({{"Uso", {{"Temperatura", "—", "#DC2626"}, {"Passes", "0", "#2563EB"}}},
                             {"Erros", {{"Erros RAM", "0", "#DC2626"}}}});
    // Set after the card was registered, so the export must show "54 °C" and not the initial dash.
    cards[0][0]->set("54 °C");
    specs = new SpecGrid(this);
    specs->add("total", "Total", "16,0 GB");
    specs->add("slots", "Slots", "2/4");
    export_spec("specs", specs);
    modules = new QTreeWidget(this);
    // The empty third heading has to be exported as "#2".
    modules->setHeaderLabels({"Slot", "Tamanho (GB)", ""});
    modules->addTopLevelItem(new QTreeWidgetItem(QStringList{"DIMM0", "8", "ok"}));
    // One cell more than there are columns, so "extra" lands under "c3"; "8,0" stays a text while
    // "-3" becomes a number.
    modules->addTopLevelItem(new QTreeWidgetItem(QStringList{"DIMM1", "8,0", "-3", "extra"}));
    export_tree("modules", modules);
    // A table without rows must still export its headings.
    auto* empty = new QTreeWidget(this);
    empty->setHeaderLabels({"Padrão", "Erros"});
    export_tree("faults", empty);
    meta_line("Leitura às 12:00");
    hint = new QLabel(QStringLiteral("Sem sensor de temperatura"), this);
    set_temp_hint_label(hint);
  }
  SpecGrid* specs = nullptr;
  QTreeWidget* modules = nullptr;
  QLabel* hint = nullptr;
};

// Registers nothing; with_meta adds an empty status line, to tell "no line" from "a line without
// text".
class EmptyPanel : public BaseTestPanel {
 public:
  explicit EmptyPanel(QWidget* parent, bool with_meta) : BaseTestPanel(parent, "EVENTOS") {
    if (with_meta) meta_line();
  }
};

TEST(BaseTestPanel, ExportEqualsTheGoldenSnapshot) {
  orvo::testing::test_app();
  QWidget host;
  auto* panel = new SamplePanel(&host);
  // The hint is exported only while visible, which needs the host on screen as well as the label.
  host.show();
  panel->hint->show();
  const common::Json golden = common::Json::parse(
      orvo::testing::slurp(std::filesystem::path(ORVO_TESTDATA) / "ui_snapshot_golden.json"));
  // Comparing the dumped text rather than the values also checks the order of the keys.
  EXPECT_EQ(panel->export_ui_snapshot().dump(2), golden.dump(2));
}

TEST(BaseTestPanel, HintOnlyWhileOnScreenAndMembersGoneAreLeftOut) {
  orvo::testing::test_app();
  QWidget host;
  auto* panel = new SamplePanel(&host);
  host.show();
  panel->hint->hide();
  EXPECT_FALSE(panel->export_ui_snapshot().contains("hint"));
  // Deleting the table directly clears the panel's weak pointer, so the export skips it and still
  // reads the table registered after it.
  delete panel->modules;
  const common::Json out = panel->export_ui_snapshot();
  EXPECT_FALSE(out["trees"].contains("modules"));
  EXPECT_TRUE(out["trees"].contains("faults"));
}

TEST(BaseTestPanel, APanelWithNothingExportsEmptyGroupsAndMetaOnlyWithAStatusLine) {
  orvo::testing::test_app();
  EmptyPanel bare(nullptr, false), with_meta(nullptr, true);
  EXPECT_EQ(bare.export_ui_snapshot().dump(),
            R"({"panel":"EVENTOS","kpis":{},"specs":{},"trees":{}})");
  EXPECT_EQ(with_meta.export_ui_snapshot().dump(),
            R"({"panel":"EVENTOS","kpis":{},"specs":{},"trees":{},"meta":""})");
  BaseTestPanel base(nullptr);
  EXPECT_EQ(base.key(), "BASE");
  EXPECT_EQ(base.accent(), BLACK);
}

// The constructors are never called, so null results do no harm; find is checked for the stored
// function, not for a panel. Adding "GPU" again must leave it ahead of "CPU".
TEST(PanelRegistry, KeepsTheFirstPlaceOfAKeyAndFindsByKey) {
  PanelRegistry registry;
  registry.add("GPU", [](const PanelContext&) { return nullptr; });
  registry.add("CPU", [](const PanelContext&) { return nullptr; });
  registry.add("GPU", [](const PanelContext&) { return nullptr; });
  EXPECT_EQ(registry.keys(), (std::vector<std::string>{"GPU", "CPU"}));
  EXPECT_NE(registry.find("CPU"), nullptr);
  EXPECT_EQ(registry.find("EVENTOS"), nullptr);
}

}  // namespace
}  // namespace orvo::window
