// The battery tab's texts: charge, rate, supply, the charger rows and the autonomy estimate with
// its plausibility checks, computed from the live and charger records as plain values so the
// panel only places them. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "inventory/battery.h"
#include "inventory/power_adapter.h"

namespace orvo::testpanels {

// "12.3 Wh" from milliwatt-hours.
std::string wh_text(double mwh);
// "+1.2 W" charging, "-8.0 W" discharging, "0.0 W" within 0.05 W of zero.
std::string rate_text(double watts);

// The remaining time: the system's estimate while it is plausible, else one from the remaining
// energy and the discharge rate, "NO CARREGADOR" on the charger, "N/D" when neither can be had.
// A system estimate above 12 h is doubted when the rate gives under 8 h or under 40 % of it:
// firmware that has just switched to battery often reports the idle figure.
std::string autonomy_text(std::optional<std::int64_t> seconds_left, std::optional<bool> plugged,
                          std::optional<double> rate_w, std::optional<double> remaining_mwh);

// "80% · CARREGANDO", "… · NO CARREGADOR" or "… · NA BATERIA".
std::string charge_state_text(double percent, bool charging, bool plugged);

// The charger rows of the health grid and whether its warning is up.
struct AdapterRows {
  std::string identity;  // "CONECTADO" / "DESCONECTADO" for the generic answers
  std::string watts;     // "65 W" or "NÃO INFORMADA"
  std::string source;    // "ACPI / WMI" for the WMI namespaces
  std::string warning;   // "NENHUM" without one
  bool warned = false;
};
AdapterRows adapter_rows(const inventory::AdapterStatus& status);

// The dashboard's battery_live entry (the window's JSON form); absent values stay absent.
inventory::BatteryLive battery_live_from_json(const common::Json& j);

// The first values of the health rows and cards, each "N/D" (cycles: "NÃO INFORMADO") when the
// health read did not give it.
struct HealthTexts {
  std::string name, chemistry, design, full, health_row, wear_row, cycles_row;
  std::string health_card, wear_card, cycles_card;
};
HealthTexts health_texts(const inventory::BatteryHealth& health);

// "<name> · <design> Wh · saúde <health> · <cycles> ciclos".
std::string battery_meta_text(const inventory::BatteryHealth& health, std::string_view health_card,
                              std::string_view cycles_card);

}  // namespace orvo::testpanels
