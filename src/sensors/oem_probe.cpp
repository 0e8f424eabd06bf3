#include "sensors/oem_probe.h"

#include <algorithm>

#include "common/json.h"
#include "common/text.h"
#include "inventory/machine_identity.h"
#include "platform/powershell.h"
#include "platform/system.h"
#include "sensors/hardware_hwmon.h"

namespace orvo::sensors::oem {
namespace {

using common::contains_any;
using common::Json;

// A row's name as the merge compares it: lower-cased text; numbers by their text.
std::string lower_name(const Json& row) {
  return common::to_lower(common::text_or_number(common::member_or_null(row, "name")).value_or(""));
}

// The payload's own dictionary rows of a list; anything else in it is dropped by the merge.
std::vector<Json> own_rows(const Json& payload, const char* key) {
  std::vector<Json> rows;
  const Json* list = common::get_array(payload, key);
  if (!list) return rows;
  for (const auto& r : *list) {
    if (r.is_object()) rows.push_back(r);
  }
  return rows;
}

// Absent, empty text or zero all mean the back-end had no package temperature.
bool package_missing(const Json& payload) {
  const auto it = payload.find("cpu_package_temperature_c");
  if (it == payload.end() || it->is_null()) return true;
  if (it->is_string()) return it->get_ref<const std::string&>().empty();
  if (it->is_number()) return it->get<double>() == 0;
  if (it->is_boolean()) return !it->get<bool>();
  return false;
}

std::string strip_blanks_and_plus(std::string_view s) {
  const auto first = s.find_first_not_of(" +");
  if (first == std::string_view::npos) return "";
  const auto last = s.find_last_not_of(" +");
  return std::string(s.substr(first, last - first + 1));
}

void merge_fans(Json& payload, const OemProbeResult& probe) {
  if (probe.fans.empty()) return;
  std::vector<std::string> probe_names;
  for (const auto& f : probe.fans) probe_names.push_back(common::to_lower(f.name.value_or("")));
  Json fans = Json::array();
  for (auto& row : own_rows(payload, "fans")) {
    if (std::find(probe_names.begin(), probe_names.end(), lower_name(row)) == probe_names.end()) {
      fans.push_back(std::move(row));
    }
  }
  for (const auto& f : probe.fans) fans.push_back(sensors::to_json(f));
  payload["fans"] = std::move(fans);
}

// The package temperature from a probe row named after the CPU; the row's source joins the
// payload's source label.
void fill_package_from_cpu_row(Json& payload, const OemProbeResult& probe) {
  for (const auto& t : probe.temps) {
    const std::string name = common::to_lower(t.name.value_or(""));
    if (!contains_any(name, {"cpu", "soc", "pacote", "tctl", "tdie"})) continue;
    if (!t.value || *t.value <= 15 || *t.value >= 115) continue;
    payload["cpu_package_temperature_c"] = *t.value;
    std::string label = t.source.value_or("");
    if (label.empty()) label = probe.source;
    if (label.empty()) label = OEM_SOURCE;
    const std::string prev = common::get_string(payload, "source").value_or("");
    if (prev.find(label) == std::string::npos) {
      payload["source"] = prev.empty() ? label : strip_blanks_and_plus(prev + " + " + label);
    }
    return;
  }
}

// Thermal zones only stand in for the package when one is the CPU's (by its name, or marked so
// by the kernel's zone type), or when there is exactly one zone to choose; a zone of another
// device (a radio, the chipset, a drive) never does.
void fill_package_from_zones(Json& payload, const OemProbeResult& probe) {
  std::vector<double> zones, cpu_zones;
  for (const auto& t : probe.temps) {
    const std::string name = common::to_lower(t.name.value_or(""));
    const std::string source = common::to_lower(t.source.value_or(""));
    const bool zone = source.find("acpi") != std::string::npos ||
                      contains_any(name, {"zona termica", "thermal", "\\_tz"});
    if (!zone || !t.value || *t.value <= 25 || *t.value >= 110) continue;
    const auto owner = sensors::detail::sensor_owner(t.name.value_or(""));
    if (owner == sensors::detail::SensorOwner::device) continue;
    zones.push_back(*t.value);
    if (owner == sensors::detail::SensorOwner::cpu || t.hardware_type == "Cpu" ||
        contains_any(name, {"cpu", "thrm", "tz00", "tz01", "package", "soc"})) {
      cpu_zones.push_back(*t.value);
    }
  }
  if (!cpu_zones.empty()) {
    payload["cpu_package_temperature_c"] = *std::max_element(cpu_zones.begin(), cpu_zones.end());
  } else if (zones.size() == 1) {
    payload["cpu_package_temperature_c"] = zones.front();
  }
}

void merge_temps(Json& payload, const OemProbeResult& probe) {
  if (probe.temps.empty()) return;
  if (own_rows(payload, "motherboard_temperatures").empty()) {
    payload["motherboard_temperatures"] = rows_json(probe.temps);
  }
  Json all = Json::array();
  std::vector<std::string> names;
  for (auto& row : own_rows(payload, "all_temperatures")) {
    names.push_back(lower_name(row));
    all.push_back(std::move(row));
  }
  for (const auto& t : probe.temps) {
    const std::string name = common::to_lower(t.name.value_or(""));
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(name);
    all.push_back(sensors::to_json(t));
  }
  payload["all_temperatures"] = std::move(all);
  if (package_missing(payload)) fill_package_from_cpu_row(payload, probe);
  if (package_missing(payload)) fill_package_from_zones(payload, probe);
}

OemProber& process_prober() {
  // Never destroyed, like every object the sensor bridge's thread uses: that thread may still
  // be running while the exit handlers and static destructors run.
  static OemProber& prober = *new OemProber([] {
    if constexpr (platform::kIsWindows) {
      return probe_windows(platform::default_runner(), platform::temp_dir());
    } else {
      return probe_linux("/sys");
    }
  });
  return prober;
}

}  // namespace

Json to_json(const OemProbeResult& r) {
  Json j = Json::object();
  j["manufacturer"] = r.manufacturer;
  j["model"] = r.model;
  j["fans"] = rows_json(r.fans);
  j["temps"] = rows_json(r.temps);
  j["source"] = r.source;
  return j;
}

OemProbeResult make_result(const ProbeReadings& readings) {
  OemProbeResult r;
  r.manufacturer = inventory::clean_field(readings.manufacturer, "");
  inventory::ModelCandidates c;
  c.model = readings.model;
  c.system_sku = readings.system_sku;
  if (!r.manufacturer.empty()) c.manufacturer = r.manufacturer;
  r.model = inventory::resolve_model(c);
  r.fans = readings.fans;
  r.temps = readings.temps;
  r.source = common::join(readings.sources, "+");
  return r;
}

OemProber::OemProber(Source source, common::MonotonicClock clock)
    : source_(std::move(source)), cache_(CACHE_TTL_S, std::move(clock)) {}

OemProbeResult OemProber::probe(bool force) {
  return cache_.get(
      [this] {
        try {
          return make_result(source_());
        } catch (const std::exception&) {
          return make_result({});
        }
      },
      force);
}

OemProbeResult probe_oem_sensors(bool force) { return process_prober().probe(force); }

SensorPayload& augment_payload(SensorPayload& payload) {
  if (!payload.is_object()) return payload;
  return augment_payload(payload, probe_oem_sensors());
}

SensorPayload& augment_payload(SensorPayload& payload, const OemProbeResult& probe) {
  if (!payload.is_object()) return payload;
  merge_fans(payload, probe);
  merge_temps(payload, probe);
  if (!probe.source.empty()) {
    std::string prev = common::get_string(payload, "source").value_or("");
    if (prev.empty()) prev = "LibreHardwareMonitor";
    if (prev.find(probe.source) == std::string::npos) {
      payload["source"] = prev + " + " + probe.source;
    }
    payload["oem_source"] = probe.source;
    payload["oem_manufacturer"] = probe.manufacturer;
    payload["oem_model"] = probe.model;
  }
  const bool available = common::get_bool(payload, "available").value_or(false);
  if ((!probe.fans.empty() || !probe.temps.empty()) && !available) {
    payload["available"] = true;
    if (common::get_string(payload, "source").value_or("").empty()) {
      payload["source"] =
          "OEM (" + (probe.source.empty() ? std::string("WMI") : probe.source) + ")";
    }
  }
  return payload;
}

}  // namespace orvo::sensors::oem
