// Builds a tab's panel from its key: the constructors of the panels this library has, in tab
// order, and the rule that the Completo panel finds the six test panels it summarises already
// built. The main window cannot see this library, so it is handed the constructors through its
// own panel registry (install_panels). UI thread only.
#pragma once

#include <string>

#include "window/kit/base_panel.h"

namespace orvo::testpanels {

// The six panels a Completo panel reads, in the order they are built for it.
inline constexpr std::array<std::string_view, 6> COMPLETO_PARTS{
    "CPU", "MEMÓRIA", "GPU", "MOTHERBOARD", "ARMAZENAMENTO", "BATERIA"};

// Every panel constructor of this library, keyed by TabKey in tab order.
const window::PanelRegistry& panel_constructors();

// A new panel for key, parented to context.host. For "COMPLETO" each missing part is built first
// and stored in *context.panels at once (the battery panel too, without a battery); the caller
// stores the returned panel. Throws std::invalid_argument("unknown panel: <key>") for a key it
// has no constructor for; a constructor's own failure reaches the caller, leaving the parts built
// before it in the registry.
window::BaseTestPanel* create_panel(
    const std::string& key, const window::PanelContext& context,
    const window::PanelRegistry& constructors = panel_constructors());

// Adds to the window's registry a constructor for each key this library builds.
void install_panels(window::PanelRegistry& registry);

}  // namespace orvo::testpanels
