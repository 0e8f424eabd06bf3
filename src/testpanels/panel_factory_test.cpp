#include "testpanels/panel_factory.h"

#include <gtest/gtest.h>

#include "testing/qt_test_app.h"
#include "testpanels/battery_panel.h"
#include "testpanels/completo_panel.h"
#include "testpanels/cpu_panel.h"
#include "testpanels/events_panel.h"
#include "testpanels/gpu_panel.h"
#include "testpanels/memory_panel.h"
#include "testpanels/motherboard_panel.h"
#include "testpanels/storage_panel.h"
#include "testpanels/testpanels_test_util.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {
namespace {

// Constructors that build a bare panel of the key and record the order they were called in.
window::PanelRegistry recording_constructors(std::vector<std::string>& order,
                                             const std::string& failing = "") {
  // The lambdas hold order by reference, so the caller's vector must outlive the registry. The key
  // and the failing name are copied, because both go out of scope before a constructor runs.
  window::PanelRegistry r;
  for (const auto& look : window::TAB_LOOKS) {
    const std::string key(look.key);
    r.add(key, [key, failing, &order](const window::PanelContext& c) -> window::BaseTestPanel* {
      // The throw comes before the push, so a failing key never shows up in order. The default
      // empty name matches no panel key and lets every constructor succeed.
      if (key == failing) throw std::runtime_error("falhou " + key);
      order.push_back(key);
      return new window::BaseTestPanel(c.host, key);
    });
  }
  return r;
}

// panels is the map create_panel reads and fills. It may be null when a test calls the
// constructors directly, as the last test does.
window::PanelContext context_of(QWidget* host,
                                std::shared_ptr<window::SystemInventoryFacade> inventory,
                                bool has_battery,
                                std::map<std::string, window::BaseTestPanel*>* panels,
                                window::SettingsVars* settings = nullptr) {
  window::PanelContext c;
  c.host = host;
  c.inventory = std::move(inventory);
  c.has_battery = has_battery;
  c.panels = panels;
  c.settings = settings;
  return c;
}

// The context says there is no battery, yet BATERIA is still expected among the parts, so the
// missing battery must not make the factory skip that panel. EVENTOS is not a part of Completo and
// must not be built.
TEST(CreatePanel, CompletoBuildsTheMissingTestPanelsFirstBatteryIncluded) {
  orvo::testing::test_app();
  QWidget host;
  std::map<std::string, window::BaseTestPanel*> panels;
  std::vector<std::string> order;
  const auto constructors = recording_constructors(order);
  const window::PanelContext c =
      context_of(&host, test::inventory_of({}), /*has_battery=*/false, &panels);

  // A GPU panel already in the map must be reused, so GPU is absent from the order expected below.
  panels["GPU"] = create_panel("GPU", c, constructors);
  // Forgets the GPU build just logged, leaving only what the COMPLETO call builds.
  order.clear();
  window::BaseTestPanel* completo = create_panel("COMPLETO", c, constructors);
  EXPECT_EQ(completo->key(), "COMPLETO");
  EXPECT_EQ(order, (std::vector<std::string>{"CPU", "MEMÓRIA", "MOTHERBOARD", "ARMAZENAMENTO",
                                             "BATERIA", "COMPLETO"}));
  // Five parts built by the call plus the GPU panel stored beforehand make six.
  EXPECT_EQ(panels.size(), 6U);  // the caller stores the Completo panel
  EXPECT_EQ(panels.count("COMPLETO"), 0U);
  for (const auto& [key, panel] : panels) EXPECT_EQ(panel->key(), key);
}

TEST(CreatePanel, FailuresAndUnknownKeys) {
  orvo::testing::test_app();
  QWidget host;
  std::map<std::string, window::BaseTestPanel*> panels;
  std::vector<std::string> order;
  // GPU is third among the parts, so CPU and MEMÓRIA are built and stored before the throw: two
  // panels remain in the map.
  const auto constructors = recording_constructors(order, "GPU");
  const window::PanelContext c = context_of(&host, test::inventory_of({}), true, &panels);

  EXPECT_THROW(create_panel("COMPLETO", c, constructors), std::runtime_error);
  // The parts built before the failing one stay; the failing one leaves nothing.
  EXPECT_EQ(panels.size(), 2U);
  EXPECT_EQ(panels.count("GPU"), 0U);

  // Caught by hand rather than with EXPECT_THROW because the message, which must name the key, is
  // checked too.
  try {
    create_panel("FOO", c, constructors);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unknown panel: FOO");
  }
}

TEST(CreatePanel, InstalledConstructorsBuildTheRealPanels) {
  orvo::testing::test_app();
  QWidget host;
  window::PanelRegistry registry;
  install_panels(registry);
  // keys() is compared as a sequence, so changing the order in which install_panels registers the
  // panels breaks this test.
  EXPECT_EQ(registry.keys(),
            (std::vector<std::string>{"CPU", "MEMÓRIA", "GPU", "MOTHERBOARD", "BATERIA", "EVENTOS",
                                      "ARMAZENAMENTO", "COMPLETO"}));
  window::SettingsVars settings(4);
  // The real panels get recorded CPU and board data in place of readings from the machine running
  // the test, and settings that stay alive for the whole test.
  const window::PanelContext c = context_of(
      &host,
      test::inventory_of(test::recorded_cpu(), test::recorded_board("baseboard_desktop.json")),
      false, nullptr, &settings);
  window::BaseTestPanel* cpu = (*registry.find("CPU"))(c);
  EXPECT_NE(dynamic_cast<CpuTestPanel*>(cpu), nullptr);
  EXPECT_EQ(cpu->accent(), window::accent_of("CPU"));
  window::BaseTestPanel* board = (*registry.find("MOTHERBOARD"))(c);
  EXPECT_NE(dynamic_cast<MotherboardTestPanel*>(board), nullptr);
  window::BaseTestPanel* memory = (*registry.find("MEMÓRIA"))(c);
  EXPECT_NE(dynamic_cast<MemoryTestPanel*>(memory), nullptr);
  EXPECT_EQ(memory->accent(), window::accent_of("MEMÓRIA"));
  window::BaseTestPanel* gpu = (*registry.find("GPU"))(c);
  EXPECT_NE(dynamic_cast<GpuTestPanel*>(gpu), nullptr);
  EXPECT_EQ(gpu->accent(), window::accent_of("GPU"));
  // Without a battery the battery panel asks the system nothing.
  auto* battery = dynamic_cast<BatteryTestPanel*>((*registry.find("BATERIA"))(c));
  // An assertion rather than an expectation: the next line dereferences the cast's result.
  ASSERT_NE(battery, nullptr);
  EXPECT_FALSE(battery->has_battery());
  EXPECT_NE(dynamic_cast<EventsTestPanel*>((*registry.find("EVENTOS"))(c)), nullptr);
  window::BaseTestPanel* storage = (*registry.find("ARMAZENAMENTO"))(c);
  EXPECT_NE(dynamic_cast<StorageTestPanel*>(storage), nullptr);
  EXPECT_EQ(storage->accent(), window::accent_of("ARMAZENAMENTO"));
  window::BaseTestPanel* completo = (*registry.find("COMPLETO"))(c);
  EXPECT_NE(dynamic_cast<CompleteTestPanel*>(completo), nullptr);
  EXPECT_EQ(completo->accent(), window::accent_of("COMPLETO"));
}

}  // namespace
}  // namespace orvo::testpanels
