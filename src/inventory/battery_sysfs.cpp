// The battery readers' Linux source: the kernel's power_supply class. Energies are in µWh,
// charges in µAh, voltages in µV, power in µW and currents in µA.
#include <algorithm>
#include <cmath>
#include <system_error>

#include "common/numbers.h"
#include "common/text.h"
#include "inventory/battery.h"
#include "inventory/battery_detail.h"
#include "platform/files.h"

namespace orvo::inventory {
namespace {
namespace fs = std::filesystem;

// Only what the readers use; other attribute files are never opened.
constexpr std::string_view kAttributes[] = {
    "type",
    "scope",
    "present",
    "online",
    "status",
    "capacity",
    "energy_now",
    "energy_full",
    "energy_full_design",
    "charge_now",
    "charge_full",
    "charge_full_design",
    "voltage_min_design",
    "voltage_now",
    "power_now",
    "current_now",
    "cycle_count",
    "technology",
    "manufacturer",
    "model_name",
};

// Energy in mWh, from energy_* (µWh) or from charge_* (µAh) times the design voltage (µV).
std::optional<double> energy_mwh(const PowerSupply& s, std::string_view energy,
                                 std::string_view charge) {
  // An energy reading wins over charge, since it needs no voltage to convert.
  if (const auto uwh = s.get_number(energy)) return *uwh / 1000.0;
  const auto uah = s.get_number(charge);
  const auto uv = s.get_number("voltage_min_design");
  // µAh times µV is 1e-12 Wh, or 1e-9 mWh: 3600000 µAh at 11400000 µV is 41040 mWh. Design and
  // full capacity use the same design voltage, so it cancels out of the wear.
  if (uah && uv) return *uah * *uv / 1e9;
  return std::nullopt;
}

}  // namespace

// Nullopt means the attribute was not read at all, while an empty text means its file held nothing
// but blanks; callers treat the two differently.
std::optional<std::string> PowerSupply::get(std::string_view attribute) const {
  for (const auto& [k, v] : attributes) {
    if (k == attribute) return v;
  }
  return std::nullopt;
}

std::optional<double> PowerSupply::get_number(std::string_view attribute) const {
  const auto text = get(attribute);
  return text ? common::parse_number(*text) : std::nullopt;
}

std::vector<PowerSupply> list_power_supplies(const fs::path& root) {
  std::vector<PowerSupply> out;
  std::error_code ec;
  // The error_code forms keep this from throwing. A missing root sets ec at once, so the loop does
  // not run and the list is empty.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // is_directory follows links, which is needed because the entries of a sysfs class folder are
    // links to device folders. An error here does not end the loop, since increment sets ec anew
    // before the condition is tested.
    if (!it->is_directory(ec)) continue;
    PowerSupply s{it->path().filename().string(), {}};
    for (const auto attribute : kAttributes) {
      if (auto text = platform::read_file(it->path() / attribute)) {
        s.attributes.emplace_back(attribute, common::sanitize_utf8(common::trim(*text)));
      }
    }
    // A supply without a scope file compares unequal and is kept.
    if (s.get("scope") == "Device") continue;
    out.push_back(std::move(s));
  }
  // Directory order is unspecified; sorting makes the first battery the same one on each call,
  // BAT0 ahead of BAT1.
  std::sort(out.begin(), out.end(),
            [](const PowerSupply& a, const PowerSupply& b) { return a.name < b.name; });
  return out;
}

std::optional<PowerSupply> system_battery(const std::vector<PowerSupply>& supplies) {
  for (const auto& s : supplies) {
    // Only the text "0" marks an empty slot, so a battery without a present file counts as
    // present.
    if (s.get("type") == "Battery" && s.get("present") != "0") return s;
  }
  return std::nullopt;
}

std::optional<bool> ac_online(const std::vector<PowerSupply>& supplies) {
  std::optional<bool> online;
  for (const auto& s : supplies) {
    const auto type = s.get("type").value_or("");
    // A prefix test, so types such as USB_C and USB_PD count along with plain USB.
    if (type != "Mains" && type.rfind("USB", 0) != 0) continue;
    const auto value = common::parse_int(s.get("online").value_or(""));
    // A supply whose state cannot be read says nothing, so the answer stays absent unless another
    // supply has one.
    if (!value) continue;
    // The first readable state turns absent into false or true, and from then on one online supply
    // is enough.
    online = online.value_or(false) || *value > 0;
  }
  return online;
}

std::optional<double> battery_power_w(const PowerSupply& battery) {
  // The sign is dropped because drivers differ in using it; sysfs_read_live takes the direction
  // from the status text instead.
  if (const auto uw = battery.get_number("power_now")) return std::fabs(*uw) / 1e6;
  const auto ua = battery.get_number("current_now");
  const auto uv = battery.get_number("voltage_now");
  // µA times µV is 1e-12 W, so 1500000 µA at 12000000 µV is 18 W.
  if (ua && uv) return std::fabs(*ua) * *uv / 1e12;
  return std::nullopt;
}

bool sysfs_battery_present(const fs::path& root) {
  return system_battery(list_power_supplies(root)).has_value();
}

BatteryHealth sysfs_read_health(const fs::path& root) {
  BatteryHealth h;
  const auto battery = system_battery(list_power_supplies(root));
  if (!battery) return h;
  // The manufacturer stands in only when the model name is missing or empty.
  for (const auto attribute : {"model_name", "manufacturer"}) {
    if (const auto text = battery->get(attribute); text && !text->empty()) {
      h.name = *text;
      break;
    }
  }
  // The kernel's names for the same chemistries, and its word for "not known".
  if (const auto tech = battery->get("technology"); tech && *tech != "Unknown") {
    // "Li-poly" is not among the aliases normalize_chemistry knows, so it is turned into one that
    // is.
    h.chemistry = *tech == "Li-poly" ? "LIPO" : *tech;
  }
  h.design_capacity_mwh = energy_mwh(*battery, "energy_full_design", "charge_full_design");
  h.full_charge_capacity_mwh = energy_mwh(*battery, "energy_full", "charge_full");
  h.cycle_count = common::parse_int(battery->get("cycle_count").value_or(""));
  finish_health(h);
  return h;
}

BatteryLive sysfs_read_live(const fs::path& root) {
  BatteryLive live;
  // Listed once, so that the battery and the mains state come from the same pass over the folder.
  const auto supplies = list_power_supplies(root);
  const auto battery = system_battery(supplies);
  if (!battery) return live;
  live.percent = battery->get_number("capacity");
  live.plugged = ac_online(supplies);
  const auto status = battery->get("status").value_or("");
  const bool charging = status == "Charging";
  const bool discharging = status == "Discharging";
  const bool idle = status == "Full" || status == "Not charging";
  // Any other status, such as "Unknown", leaves charging absent instead of claiming false.
  if (charging || discharging || idle) live.charging = charging;
  if (const auto uv = battery->get_number("voltage_now")) live.voltage_v = *uv / 1e6;
  const auto power = battery_power_w(*battery);
  // The power carries no sign, so without a known status there is no direction and hence no rate.
  if (power && (charging || discharging || idle)) {
    live.rate_w =
        idle || *power == 0 ? 0.0 : common::round_half_even(discharging ? -*power : *power, 2);
  }
  live.remaining_mwh = energy_mwh(*battery, "energy_now", "charge_now");
  if (discharging && power && *power > 0 && live.remaining_mwh) {
    // mWh times 3.6 is joules, and joules over watts is seconds: 36000 mWh at 18 W lasts 7200 s.
    // The unrounded power is used, and the check above keeps zero out of the division.
    const auto seconds = detail::to_whole(std::round(*live.remaining_mwh * 3.6 / *power));
    if (seconds && *seconds > 0) live.seconds_left = seconds;
  }
  return live;
}

}  // namespace orvo::inventory
