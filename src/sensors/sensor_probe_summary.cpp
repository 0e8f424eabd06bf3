// The summary of a capture and its readable form. The dump comes from a script running against
// whatever firmware the laptop has, so every member is read tolerantly: a missing member or one
// of the wrong type counts as absent, an empty list or 0.
#include <fmt/format.h>

#include <cmath>

#include "common/json.h"
#include "common/text.h"
#include "inventory/machine_identity.h"
#include "sensors/sensor_probe.h"

namespace orvo::sensors::sensor_probe {
namespace {

using common::Json;
using common::member_or_null;

constexpr std::size_t kMethodHitsKept = 20;
constexpr std::size_t kLenovoClassesKept = 40;

const Json& null_value() {
  static const Json null_json;
  return null_json;
}

const Json& empty_list() {
  static const Json list = Json::array();
  return list;
}
const Json& rows(const Json& v) { return v.is_array() ? v : empty_list(); }

// Flags the script writes count only when they are the JSON value true.
bool is_true(const Json& v) { return v.is_boolean() && v.get<bool>(); }

// A member as the summary shows it: texts and numbers as common::text_or_number gives them,
// booleans as the capture script prints them ("True", "False"); absent otherwise.
std::optional<std::string> summary_text(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return common::text_or_number(v);
}

std::string text_or_empty(const Json& v) { return summary_text(v).value_or(""); }

std::optional<std::string> non_empty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

// A count the script wrote, as an integer (a fraction cut off); 0 when missing, not a number or
// past any count.
std::int64_t count_of(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  const auto n = common::number_or_numeric_text(v);
  if (!n || std::fabs(*n) >= 9.0e18) return 0;
  return static_cast<std::int64_t>(*n);
}

bool nonzero_number(const Json& v) {
  const auto n = common::number_or_numeric_text(v);
  return n && *n != 0;
}

std::vector<std::string> texts(const Json& list, std::size_t keep) {
  std::vector<std::string> out;
  for (const auto& item : rows(list)) {
    if (out.size() >= keep) break;
    if (auto s = summary_text(item)) out.push_back(std::move(*s));
  }
  return out;
}

// "Lenovo_X.GetFanSpeed[1]": the call's class, method and, when it has one, its index.
std::string call_label(const std::string& cls, const Json& call) {
  std::string label = cls + "." + text_or_empty(member_or_null(call, "method"));
  if (const auto index = summary_text(member_or_null(call, "index"))) label += "[" + *index + "]";
  return label;
}

std::optional<std::string> marketing_name(const std::optional<std::string>& sku) {
  if (!sku || sku->empty()) return std::nullopt;
  const std::string lower = common::to_lower(*sku);
  if (!common::contains_any(lower, {"ideapad", "yoga", "legion"})) return std::nullopt;
  if (const auto fm = sku->find("_FM_"); fm != std::string::npos) {
    return non_empty(common::trim(std::string_view(*sku).substr(fm + 4)));
  }
  if (sku->find(' ') != std::string::npos) return *sku;
  return std::nullopt;
}

struct StubCounts {
  std::int64_t total = 0, real = 0, stub = 0;
};
StubCounts stub_counts(const Json& list) {
  StubCounts c;
  for (const auto& row : rows(list)) {
    ++c.total;
    if (is_true(member_or_null(row, "stub"))) {
      ++c.stub;
    } else {
      ++c.real;
    }
  }
  return c;
}

// The plain text form of a value in the readable summary.
std::string plain(const Json& v) {
  if (v.is_null()) return std::string(ABSENT);
  if (v.is_array()) {
    std::vector<std::string> items;
    for (const auto& item : v) items.push_back("'" + plain(item) + "'");
    return "[" + common::join(items, ", ") + "]";
  }
  if (const auto s = summary_text(v)) return *s;
  return common::dump(v);
}

void acer_lines(const Json& acer, std::vector<std::string>& lines) {
  lines.push_back("");
  lines.push_back("=== Acer GetGamingFanSpeed (raw) ===");
  for (const auto& row : rows(member_or_null(acer, "GetGamingFanSpeed"))) {
    lines.push_back(
        fmt::format("  idx={} ok={} raw={} byte0={} byte1={} mid16={}",
                    plain(member_or_null(row, "index")), plain(member_or_null(row, "ok")),
                    plain(member_or_null(row, "raw_hex")), plain(member_or_null(row, "byte0")),
                    plain(member_or_null(row, "byte1")), plain(member_or_null(row, "mid16"))));
  }
  lines.push_back("=== Acer GetGamingSysInfo ===");
  for (const auto& row : rows(member_or_null(acer, "GetGamingSysInfo"))) {
    if (!is_true(member_or_null(row, "ok"))) continue;
    lines.push_back(fmt::format("  {} raw={} mid16={}", plain(member_or_null(row, "code_hex")),
                                plain(member_or_null(row, "raw_hex")),
                                plain(member_or_null(row, "mid16"))));
  }
}

void lenovo_lines(const Json& lenovo, std::vector<std::string>& lines) {
  lines.push_back("");
  lines.push_back("=== Lenovo Gamezone / Utility ===");
  for (const auto& entry : rows(member_or_null(lenovo, "classes"))) {
    lines.push_back(fmt::format("  class={} methods={}", plain(member_or_null(entry, "class")),
                                plain(member_or_null(entry, "methods"))));
    for (const auto& call : rows(member_or_null(entry, "calls"))) {
      if (!is_true(member_or_null(call, "ok"))) continue;
      std::string line = "    " + text_or_empty(member_or_null(call, "method"));
      if (const auto index = summary_text(member_or_null(call, "index")))
        line += "[" + *index + "]";
      lines.push_back(line + " = " + plain(member_or_null(call, "value_s")));
    }
  }
}

// The Linux sources in short: who the firmware says the machine is, each sensor chip with the
// device behind it, each thermal zone with its type, each powercap zone.
void linux_lines(const Json& sources, std::vector<std::string>& lines) {
  const Json& dmi = member_or_null(sources, "dmi");
  lines.push_back("");
  lines.push_back("=== Linux (/sys) ===");
  lines.push_back(fmt::format(
      "DMI: {} / {} / SKU {} / placa {}", plain(member_or_null(dmi, "sys_vendor")),
      plain(member_or_null(dmi, "product_name")), plain(member_or_null(dmi, "product_sku")),
      plain(member_or_null(dmi, "board_name"))));
  lines.push_back("Chips hwmon:");
  for (const auto& chip : rows(member_or_null(sources, "hwmon"))) {
    const Json& files = member_or_null(chip, "files");
    lines.push_back(fmt::format(
        "  {} {}: {} arquivos, driver={} pci={}", plain(member_or_null(chip, "chip")),
        plain(member_or_null(chip, "name")), files.is_object() ? files.size() : 0,
        plain(member_or_null(chip, "driver")), plain(member_or_null(chip, "pci_slot"))));
  }
  lines.push_back("Zonas térmicas:");
  for (const auto& zone : rows(member_or_null(sources, "thermal_zones"))) {
    lines.push_back(fmt::format("  {} {} = {}", plain(member_or_null(zone, "zone")),
                                plain(member_or_null(zone, "type")),
                                plain(member_or_null(zone, "temp"))));
  }
  lines.push_back("Powercap:");
  for (const auto& zone : rows(member_or_null(sources, "powercap"))) {
    lines.push_back(fmt::format("  {} {} energy_uj={}", plain(member_or_null(zone, "zone")),
                                plain(member_or_null(zone, "name")),
                                plain(member_or_null(zone, "energy_uj"))));
  }
}

}  // namespace

Json to_json(const CaptureSummary& s) {
  return Json{{"manufacturer", s.manufacturer},
              {"model", s.model},
              {"system_sku", common::opt(s.system_sku)},
              {"marketing_name", common::opt(s.marketing_name)},
              {"acer_present", s.acer_present},
              {"acer_fan_indices_with_data", s.acer_fan_indices_with_data},
              {"asus_present", s.asus_present},
              {"asus_dsts_hits", s.asus_dsts_hits},
              {"lenovo_present", s.lenovo_present},
              {"lenovo_method_hits", s.lenovo_method_hits},
              {"lenovo_ec_rpm_available", s.lenovo_ec_rpm_available},
              {"lenovo_wmi_classes", s.lenovo_wmi_classes},
              {"lenovo_battery_rows", s.lenovo_battery_rows},
              {"battery_temperature_present", s.battery_temperature_present},
              {"battery_temperature_count", s.battery_temperature_count},
              {"battery_temperature_error", common::opt(s.battery_temperature_error)},
              {"win32_fan_count", s.win32_fan_count},
              {"win32_fan_real", s.win32_fan_real},
              {"win32_fan_stubs", s.win32_fan_stubs},
              {"acpi_zone_count", s.acpi_zone_count},
              {"acpi_zones_real", s.acpi_zones_real},
              {"acpi_zones_stub", s.acpi_zones_stub},
              {"perf_thermal_count", s.perf_thermal_count},
              {"app_oem_fans", s.app_oem_fans},
              {"app_oem_temps", s.app_oem_temps},
              {"app_oem_source", common::opt(s.app_oem_source)},
              {"helper_ok", s.helper_ok},
              {"helper_fans", s.helper_fans},
              {"helper_source", common::opt(s.helper_source)},
              {"wmi_interesting_classes", s.wmi_interesting_classes}};
}

CaptureSummary build_summary(const CaptureReport& report) {
  const Json& dump = report.wmi_dump;
  const Json& ident = member_or_null(dump, "identity");
  const Json& probe = report.app_oem_probe;
  const Json& probe_data =
      is_true(member_or_null(probe, "ok")) ? member_or_null(probe, "data") : null_value();
  const Json& helper = report.sensor_helper;

  CaptureSummary s;
  const std::string ident_maker = text_or_empty(member_or_null(ident, "manufacturer"));
  const std::string probe_maker = text_or_empty(member_or_null(probe_data, "manufacturer"));
  s.manufacturer = inventory::clean_field(!ident_maker.empty() ? ident_maker : probe_maker, "");
  if (s.manufacturer.empty()) s.manufacturer = !ident_maker.empty() ? ident_maker : probe_maker;

  inventory::ModelCandidates c;
  c.model = non_empty(summary_text(member_or_null(ident, "model")));
  if (!c.model) c.model = non_empty(summary_text(member_or_null(probe_data, "model")));
  c.product = summary_text(member_or_null(ident, "board_product"));
  c.system_sku = summary_text(member_or_null(ident, "system_sku"));
  c.csp_name = summary_text(member_or_null(ident, "csp_name"));
  c.csp_version = summary_text(member_or_null(ident, "csp_version"));
  c.bios_version = summary_text(member_or_null(ident, "bios_version"));
  c.manufacturer = s.manufacturer;
  s.model = inventory::resolve_model(c);
  s.system_sku = c.system_sku;
  s.marketing_name = marketing_name(s.system_sku);

  const Json& acer = member_or_null(dump, "acer_gaming");
  s.acer_present = is_true(member_or_null(acer, "present"));
  for (const auto& row : rows(member_or_null(acer, "GetGamingFanSpeed"))) {
    const Json& index = member_or_null(row, "index");
    if (is_true(member_or_null(row, "ok")) && nonzero_number(member_or_null(row, "raw")) &&
        index.is_number()) {
      s.acer_fan_indices_with_data.push_back(count_of(index));
    }
  }

  const Json& asus = member_or_null(dump, "asus_atk");
  s.asus_present = is_true(member_or_null(asus, "present"));
  for (const auto& row : rows(member_or_null(asus, "dsts"))) {
    if (is_true(member_or_null(row, "ok"))) ++s.asus_dsts_hits;
  }

  const Json& lenovo = member_or_null(dump, "lenovo_gamezone");
  s.lenovo_present = is_true(member_or_null(lenovo, "present"));
  for (const auto& entry : rows(member_or_null(lenovo, "classes"))) {
    const std::string cls = text_or_empty(member_or_null(entry, "class"));
    for (const auto& call : rows(member_or_null(entry, "calls"))) {
      if (s.lenovo_method_hits.size() >= kMethodHitsKept) break;
      if (is_true(member_or_null(call, "ok")))
        s.lenovo_method_hits.push_back(call_label(cls, call));
    }
  }
  const Json& inventory = member_or_null(dump, "lenovo_inventory");
  s.lenovo_ec_rpm_available = is_true(member_or_null(inventory, "ec_rpm_available"));
  s.lenovo_wmi_classes = texts(member_or_null(inventory, "root_wmi_classes"), kLenovoClassesKept);
  s.lenovo_battery_rows = count_of(
      member_or_null(member_or_null(dump, "lenovo_battery_information"), "instance_count"));

  const Json& battery = member_or_null(dump, "battery_temperature");
  s.battery_temperature_present = is_true(member_or_null(battery, "present"));
  s.battery_temperature_count = count_of(member_or_null(battery, "instance_count"));
  s.battery_temperature_error = summary_text(member_or_null(battery, "error"));

  const auto fans = stub_counts(member_or_null(dump, "win32_fan"));
  s.win32_fan_count = fans.total;
  s.win32_fan_real = fans.real;
  s.win32_fan_stubs = fans.stub;
  const auto zones = stub_counts(member_or_null(dump, "acpi_thermal"));
  s.acpi_zone_count = zones.total;
  s.acpi_zones_real = zones.real;
  s.acpi_zones_stub = zones.stub;
  s.perf_thermal_count =
      static_cast<std::int64_t>(rows(member_or_null(dump, "perf_thermal")).size());

  s.app_oem_fans = static_cast<std::int64_t>(rows(member_or_null(probe_data, "fans")).size());
  s.app_oem_temps = static_cast<std::int64_t>(rows(member_or_null(probe_data, "temps")).size());
  s.app_oem_source = summary_text(member_or_null(probe_data, "source"));

  s.helper_ok = is_true(member_or_null(helper, "ok"));
  s.helper_fans = static_cast<std::int64_t>(rows(member_or_null(helper, "fans")).size());
  s.helper_source = summary_text(member_or_null(helper, "source"));

  s.wmi_interesting_classes = texts(member_or_null(dump, "wmi_class_names"), SIZE_MAX);
  return s;
}

std::string format_txt(const CaptureReport& report) {
  const Json s = to_json(report.summary);
  const auto v = [&](const char* key) { return plain(s[key]); };
  const std::string marketing = report.summary.marketing_name.value_or("");

  std::vector<std::string> lines{
      fmt::format("{} {}", APP_TITLE, APP_VERSION),
      "Gerado: " + report.generated_at,
      "Admin: " + plain(Json(report.admin)),
      "",
      "=== RESUMO (envie este .txt + .json) ===",
      "Fabricante: " + v("manufacturer"),
      "Modelo: " + v("model"),
      "SKU: " + v("system_sku"),
      "Nome comercial: " + (marketing.empty() ? std::string("-") : marketing),
      fmt::format("AcerGamingFunction: {}  indices com dado: {}", v("acer_present"),
                  v("acer_fan_indices_with_data")),
      fmt::format("ASUS ATK: {}  leituras DSTS: {}", v("asus_present"), v("asus_dsts_hits")),
      fmt::format("Lenovo Gamezone: {}  metodos OK: {}", v("lenovo_present"),
                  v("lenovo_method_hits")),
      fmt::format("Lenovo EC RPM: {}  classes Lenovo*: {}", v("lenovo_ec_rpm_available"),
                  v("lenovo_wmi_classes")),
      "Lenovo_BatteryInformation rows: " + v("lenovo_battery_rows"),
      fmt::format("BatteryTemperature: present={} count={} err={}",
                  v("battery_temperature_present"), v("battery_temperature_count"),
                  v("battery_temperature_error")),
      fmt::format("Win32_Fan: total={} real={} stub={}", v("win32_fan_count"), v("win32_fan_real"),
                  v("win32_fan_stubs")),
      fmt::format("Zonas ACPI: total={} real={} stub={}  Perf thermal: {}", v("acpi_zone_count"),
                  v("acpi_zones_real"), v("acpi_zones_stub"), v("perf_thermal_count")),
      fmt::format("App OEM fans/temps: {}/{}  fonte={}", v("app_oem_fans"), v("app_oem_temps"),
                  v("app_oem_source")),
      fmt::format("SensorHelper: ok={} fans={} fonte={}", v("helper_ok"), v("helper_fans"),
                  v("helper_source")),
      "",
      "Classes WMI interessantes:",
  };
  for (const auto& cls : report.summary.wmi_interesting_classes) lines.push_back("  - " + cls);

  const Json& acer = member_or_null(report.wmi_dump, "acer_gaming");
  if (is_true(member_or_null(acer, "present"))) acer_lines(acer, lines);
  const Json& lenovo = member_or_null(report.wmi_dump, "lenovo_gamezone");
  if (is_true(member_or_null(lenovo, "present"))) lenovo_lines(lenovo, lines);
  if (report.linux_sources.is_object()) linux_lines(report.linux_sources, lines);

  lines.push_back("");
  lines.push_back("Arquivo JSON tem o dump completo.");
  return common::join(lines, "\n") + "\n";
}

}  // namespace orvo::sensors::sensor_probe
