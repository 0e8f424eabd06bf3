/*
 * Turns battery and charger readings into the Portuguese texts the battery tab shows, with a fixed
 * text wherever a reading is absent. The functions keep no state between calls and can run in any
 * order, except that battery_meta_text takes card texts its caller already has, such as those from
 * health_texts. The most involved path is autonomy_text, which weighs the system's remaining time
 * against one worked out from energy and discharge rate. Percentages and whole watts share one
 * rounding helper, so they round alike.
 */
#include "testpanels/battery_panel_text.h"

#include <fmt/format.h>

#include <cmath>

#include "common/text.h"

namespace orvo::testpanels {

namespace {

constexpr double kStillWatts = 0.05;
// The rate must be below this before it is used as a divisor. At -0.4 W a charge of 40 Wh would
// come out as 100 h, which tells the user nothing.
constexpr double kDischargingWatts = -0.5;
constexpr double kDoubtfulOsHours = 12.0;
constexpr double kShortRateHours = 8.0;
constexpr double kOsOverRate = 2.5;
// 48 h in seconds, the same ceiling estimate_by_rate puts on its own result. Change the two
// together, or one source will show times the other refuses.
constexpr std::int64_t kLongestOsSeconds = 172800;

std::string estimate_by_rate(double hours) {
  // Written as a negated range so that NaN also ends in "N/D". Both ends are excluded: 0.05 h (3
  // minutes) and 48 h give no estimate.
  if (!(hours > 0.05 && hours < 48.0)) return "N/D";
  const double whole = std::floor(hours);
  // Rounding down keeps the minutes at 59 or less: 6.25 h leaves 0.25 × 60 = 15, shown as "~6h
  // 15min (est.)".
  const auto minutes = static_cast<int>(std::floor((hours - whole) * 60.0));
  return fmt::format("~{}h {:02}min (est.)", static_cast<int>(whole), minutes);
}

std::string no_decimals(double v) { return fmt::format("{:.0f}", v); }

}  // namespace

std::string wh_text(double mwh) { return fmt::format("{:.1f} Wh", mwh / 1000.0); }

// The plus sign is added by hand, while a negative number brings its own. The still band also
// stops a tiny discharge such as -0.01 W from printing as "-0.0 W".
std::string rate_text(double watts) {
  if (watts > kStillWatts) return fmt::format("+{:.1f} W", watts);
  if (watts < -kStillWatts) return fmt::format("{:.1f} W", watts);
  return "0.0 W";
}

std::string autonomy_text(std::optional<std::int64_t> seconds_left, std::optional<bool> plugged,
                          std::optional<double> rate_w, std::optional<double> remaining_mwh) {
  std::optional<double> hours_by_rate;
  // A remaining energy of 0 counts as not reported. Otherwise mWh become Wh and are divided by the
  // size of the rate: 50000 mWh at -8 W is 50 / 8 = 6.25 h.
  if (rate_w && *rate_w < kDischargingWatts && remaining_mwh && *remaining_mwh != 0)
    hours_by_rate = *remaining_mwh / 1000.0 / std::fabs(*rate_w);
  const auto by_rate = [&] { return hours_by_rate ? estimate_by_rate(*hours_by_rate) : "N/D"; };

  if (seconds_left && *seconds_left > 0) {
    const double os_hours = static_cast<double>(*seconds_left) / 3600.0;
    // Doubt needs a rate to compare with, so without one the system's figure stands up to the 48 h
    // limit. 20 h against 6.25 h is doubted because 6.25 is under 8; 25 h against 12 h is kept, as
    // 12 is not under 8 and 25 does not exceed 2.5 × 12 = 30.
    const bool implausible =
        hours_by_rate && os_hours > kDoubtfulOsHours &&
        (*hours_by_rate < kShortRateHours || os_hours > kOsOverRate * *hours_by_rate);
    if (!implausible && *seconds_left < kLongestOsSeconds) {
      const std::int64_t minutes = *seconds_left / 60;
      return fmt::format("{}h {:02}min", minutes / 60, minutes % 60);
    }
    // A rejected system estimate goes straight to the rate without looking at plugged, so "NO
    // CARREGADOR" appears only when the system gave no positive time.
    return by_rate();
  }
  // An unknown plugged state counts as unplugged here, which leaves the rate to answer.
  if (plugged.value_or(false)) return "NO CARREGADOR";
  return by_rate();
}

std::string charge_state_text(double percent, bool charging, bool plugged) {
  // Charging wins over plugged, so the text says "CARREGANDO" even if plugged is false.
  const char* state = charging ? "CARREGANDO" : plugged ? "NO CARREGADOR" : "NA BATERIA";
  return fmt::format("{}% · {}", no_decimals(percent), state);
}

AdapterRows adapter_rows(const inventory::AdapterStatus& status) {
  AdapterRows rows;
  rows.identity = status.identity.empty() ? "N/D" : status.identity;
  // Only the comparison uses the trimmed, lower-case copy. An identity that matches none of the
  // four words is shown exactly as it came, spaces included.
  const std::string plain = common::to_lower(common::trim(rows.identity));
  if (plain == "conectado" || plain == "connected") rows.identity = "CONECTADO";
  if (plain == "desconectado" || plain == "disconnected") rows.identity = "DESCONECTADO";
  rows.watts =
      status.rated_watts ? fmt::format("{} W", no_decimals(*status.rated_watts)) : "NÃO INFORMADA";
  rows.source =
      status.source.empty() || status.source.starts_with("root\\") ? "ACPI / WMI" : status.source;
  // An empty warning counts as none, which keeps the flag and the "NENHUM" text in agreement.
  rows.warned = status.warning && !status.warning->empty();
  rows.warning = rows.warned ? *status.warning : "NENHUM";
  return rows;
}

inventory::BatteryLive battery_live_from_json(const common::Json& j) {
  inventory::BatteryLive live;
  // Anything but a JSON object, such as a plain string, yields a record with every value absent.
  if (!j.is_object()) return live;
  live.percent = common::get_number(j, "percent");
  live.plugged = common::get_bool(j, "plugged");
  live.charging = common::get_bool(j, "charging");
  live.voltage_v = common::get_number(j, "voltage_v");
  live.rate_w = common::get_number(j, "rate_w");
  live.remaining_mwh = common::get_number(j, "remaining_mwh");
  live.seconds_left = common::get_int(j, "seconds_left");
  return live;
}

HealthTexts health_texts(const inventory::BatteryHealth& h) {
  const auto text_or_nd = [](const std::optional<std::string>& s, std::size_t cut) {
    return s && !s->empty() ? common::cut_codepoints(*s, cut) : std::string("N/D");
  };
  const auto capacity = [](const std::optional<double>& mwh) {
    // A capacity of 0 is shown as unknown, unlike 0 % wear or 0 cycles, which are real readings
    // and are printed.
    return mwh && *mwh != 0 ? wh_text(*mwh) : std::string("N/D");
  };
  HealthTexts t;
  t.name = text_or_nd(h.name, 30);
  t.chemistry = text_or_nd(h.chemistry, std::string::npos);
  t.design = capacity(h.design_capacity_mwh);
  t.full = capacity(h.full_charge_capacity_mwh);
  // Rows put a space before the percent sign and cards do not: "98 %" against "98%".
  t.health_row = h.health_percent ? no_decimals(*h.health_percent) + " %" : "N/D";
  t.wear_row = h.wear_percent ? no_decimals(*h.wear_percent) + " %" : "N/D";
  t.health_card = h.health_percent ? no_decimals(*h.health_percent) + "%" : "N/D";
  t.wear_card = h.wear_percent ? no_decimals(*h.wear_percent) + "%" : "N/D";
  t.cycles_row = h.cycle_count ? std::to_string(*h.cycle_count) : "NÃO INFORMADO";
  t.cycles_card = h.cycle_count ? std::to_string(*h.cycle_count) : "N/D";
  return t;
}

// The health and cycle texts are passed in ready-made, so this line can repeat what the cards
// show. The name may run to 36 characters here against 30 in the health rows, and the design
// capacity loses its decimal: 50000 mWh is "50 Wh".
std::string battery_meta_text(const inventory::BatteryHealth& h, std::string_view health_card,
                              std::string_view cycles_card) {
  const std::string name =
      h.name && !h.name->empty() ? common::cut_codepoints(*h.name, 36) : "Bateria";
  const std::string design =
      h.design_capacity_mwh && *h.design_capacity_mwh != 0
          ? fmt::format("{} Wh", no_decimals(*h.design_capacity_mwh / 1000.0))
          : "cap. N/D";
  return fmt::format("{} · {} · saúde {} · {} ciclos", name, design, health_card, cycles_card);
}

}  // namespace orvo::testpanels
