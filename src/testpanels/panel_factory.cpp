/*
 * Maps tab keys to functions that construct panels and builds them on request. make_constructors
 * fills the table once, create_panel looks up a key and first builds the missing parts when the
 * key is "COMPLETO", and install_panels registers wrappers that lead back to create_panel. Control
 * therefore passes through create_panel even when a window starts from its own registry.
 */
#include "testpanels/panel_factory.h"

#include <stdexcept>

#include "testpanels/battery_panel.h"
#include "testpanels/completo_panel.h"
#include "testpanels/cpu_panel.h"
#include "testpanels/events_panel.h"
#include "testpanels/gpu_panel.h"
#include "testpanels/memory_panel.h"
#include "testpanels/motherboard_panel.h"
#include "testpanels/storage_panel.h"

namespace orvo::testpanels {

namespace {

// The order of the add calls is the tab order, so a new panel goes where its tab should appear.
// The CPU, GPU and MOTHERBOARD entries dereference c.inventory, so the context must carry one for
// them.
window::PanelRegistry make_constructors() {
  window::PanelRegistry r;
  r.add("CPU", [](const window::PanelContext& c) -> window::BaseTestPanel* {
    return new CpuTestPanel(c.host, *c.inventory, c.settings, bridge_sensor_reader(),
                            c.set_cpu_profile);
  });
  r.add("MEMÓRIA", [](const window::PanelContext& c) -> window::BaseTestPanel* {
    return new MemoryTestPanel(c.host, c.inventory, c.settings, ram_prep_host_of(c.host),
                               c.set_ram_profile);
  });
  r.add("GPU", [](const window::PanelContext& c) -> window::BaseTestPanel* {
    return new GpuTestPanel(c.host, *c.inventory, c.settings, c.set_gpu_profile,
                            c.ensure_gpu_duration_for_hard_stress);
  });
  r.add("MOTHERBOARD", [](const window::PanelContext& c) -> window::BaseTestPanel* {
    return new MotherboardTestPanel(c.host, *c.inventory);
  });
  r.add("BATERIA", [](const window::PanelContext& c) -> window::BaseTestPanel* {
    return new BatteryTestPanel(c.host, c.has_battery);
  });
  r.add("EVENTOS", [](const window::PanelContext& c) -> window::BaseTestPanel* {
    return new EventsTestPanel(c.host);
  });
  r.add("ARMAZENAMENTO", [](const window::PanelContext& c) -> window::BaseTestPanel* {
    return new StorageTestPanel(c.host, c.settings);
  });
  r.add("COMPLETO", [](const window::PanelContext& c) -> window::BaseTestPanel* {
    return new CompleteTestPanel(c.host);
  });
  return r;
}

}  // namespace

const window::PanelRegistry& panel_constructors() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const window::PanelRegistry registry = make_constructors();
  return registry;
}

window::BaseTestPanel* create_panel(const std::string& key, const window::PanelContext& context,
                                    const window::PanelRegistry& constructors) {
  const window::PanelConstructor* make = constructors.find(key);
  if (!make) throw std::invalid_argument("unknown panel: " + key);
  // Without a panel map in the context there is nowhere to store the parts, so none are built.
  if (key == "COMPLETO" && context.panels) {
    for (std::string_view part : COMPLETO_PARTS) {
      const std::string k(part);
      // A part already in the map is left alone; building it again would put a second panel for
      // the same tab under the host.
      if (context.panels->count(k)) continue;
      // The recursion goes one level deep, because "COMPLETO" is not among its own parts.
      window::BaseTestPanel* panel = create_panel(k, context, constructors);
      (*context.panels)[k] = panel;
    }
  }
  return (*make)(context);
}

void install_panels(window::PanelRegistry& registry) {
  for (const std::string& key : panel_constructors().keys()) {
    // The key is captured by value because the wrapper outlives the loop. Calling create_panel
    // rather than the bare constructor keeps the rule for the parts of "COMPLETO" in force.
    registry.add(key, [key](const window::PanelContext& c) { return create_panel(key, c); });
  }
}

}  // namespace orvo::testpanels
