// The summary of a capture and its readable form. The dump comes from a script running against
// whatever firmware the laptop has, so every member is read tolerantly: a missing member or one
// of the wrong type counts as absent, an empty list or 0.
#include <fmt/format.h>

#include "common/numbers.h"
#include "common/text.h"
#include "inventory/machine_identity.h"
#include "sensors/sensor_probe.h"

namespace orvo::sensors::sensor_probe {
namespace {

using common::Json;

constexpr std::size_t kMethodHitsKept = 20;
constexpr std::size_t kLenovoClassesKept = 40;

const Json& null_value() {
  static const Json null_json;
  return null_json;
}

const Json& member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return null_value();
  const auto it = obj.find(key);
  return it == obj.end() ? null_value() : *it;
}

const Json& empty_list() {
  static const Json list = Json::array();
  return list;
}
const Json& rows(const Json& v) { return v.is_array() ? v : empty_list(); }

bool truthy(const Json& v) { return v.is_boolean() && v.get<bool>(); }

std::string number_text(const Json& v) {
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  return common::float_repr(v.get<double>());
}

// A member as text: texts as they are, numbers and booleans by their text; absent otherwise.
std::optional<std::string> text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return number_text(v);
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return std::nullopt;
}

std::string text_or_empty(const Json& v) { return text_of(v).value_or(""); }

std::optional<std::string> non_empty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

// A count the script wrote, as an integer; 0 when missing or not a number.
std::int64_t count_of(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
  if (v.is_string()) {
    if (const auto n = common::parse_number(v.get<std::string>())) {
      return static_cast<std::int64_t>(*n);
    }
  }
  return 0;
}

bool nonzero_number(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0;
  if (v.is_string()) {
    const auto n = common::parse_number(v.get<std::string>());
    return n && *n != 0;
  }
  return false;
}

std::vector<std::string> texts(const Json& list, std::size_t keep) {
  std::vector<std::string> out;
  for (const auto& item : rows(list)) {
    if (out.size() >= keep) break;
    if (auto s = text_of(item)) out.push_back(std::move(*s));
  }
  return out;
}

// "Lenovo_X.GetFanSpeed[1]": the call's class, method and, when it has one, its index.
std::string call_label(const std::string& cls, const Json& call) {
  std::string label = cls + "." + text_or_empty(member(call, "method"));
  if (const auto index = text_of(member(call, "index"))) label += "[" + *index + "]";
  return label;
}

std::optional<std::string> marketing_name(const std::optional<std::string>& sku) {
  if (!sku || sku->empty()) return std::nullopt;
  const std::string lower = common::to_lower(*sku);
  const bool family = lower.find("ideapad") != std::string::npos ||
                      lower.find("yoga") != std::string::npos ||
                      lower.find("legion") != std::string::npos;
  if (!family) return std::nullopt;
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
    if (truthy(member(row, "stub"))) {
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
  if (const auto s = text_of(v)) return *s;
  return common::dump(v);
}

void acer_lines(const Json& acer, std::vector<std::string>& lines) {
  lines.push_back("");
  lines.push_back("=== Acer GetGamingFanSpeed (raw) ===");
  for (const auto& row : rows(member(acer, "GetGamingFanSpeed"))) {
    lines.push_back(fmt::format("  idx={} ok={} raw={} byte0={} byte1={} mid16={}",
                                plain(member(row, "index")), plain(member(row, "ok")),
                                plain(member(row, "raw_hex")), plain(member(row, "byte0")),
                                plain(member(row, "byte1")), plain(member(row, "mid16"))));
  }
  lines.push_back("=== Acer GetGamingSysInfo ===");
  for (const auto& row : rows(member(acer, "GetGamingSysInfo"))) {
    if (!truthy(member(row, "ok"))) continue;
    lines.push_back(fmt::format("  {} raw={} mid16={}", plain(member(row, "code_hex")),
                                plain(member(row, "raw_hex")), plain(member(row, "mid16"))));
  }
}

void lenovo_lines(const Json& lenovo, std::vector<std::string>& lines) {
  lines.push_back("");
  lines.push_back("=== Lenovo Gamezone / Utility ===");
  for (const auto& entry : rows(member(lenovo, "classes"))) {
    lines.push_back(fmt::format("  class={} methods={}", plain(member(entry, "class")),
                                plain(member(entry, "methods"))));
    for (const auto& call : rows(member(entry, "calls"))) {
      if (!truthy(member(call, "ok"))) continue;
      std::string line = "    " + text_or_empty(member(call, "method"));
      if (const auto index = text_of(member(call, "index"))) line += "[" + *index + "]";
      lines.push_back(line + " = " + plain(member(call, "value_s")));
    }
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
  const Json& ident = member(dump, "identity");
  const Json& probe = report.app_oem_probe;
  const Json& probe_data = truthy(member(probe, "ok")) ? member(probe, "data") : null_value();
  const Json& helper = report.sensor_helper;

  CaptureSummary s;
  const std::string ident_maker = text_or_empty(member(ident, "manufacturer"));
  const std::string probe_maker = text_or_empty(member(probe_data, "manufacturer"));
  s.manufacturer = inventory::clean_field(!ident_maker.empty() ? ident_maker : probe_maker, "");
  if (s.manufacturer.empty()) s.manufacturer = !ident_maker.empty() ? ident_maker : probe_maker;

  inventory::ModelCandidates c;
  c.model = non_empty(text_of(member(ident, "model")));
  if (!c.model) c.model = non_empty(text_of(member(probe_data, "model")));
  c.product = text_of(member(ident, "board_product"));
  c.system_sku = text_of(member(ident, "system_sku"));
  c.csp_name = text_of(member(ident, "csp_name"));
  c.csp_version = text_of(member(ident, "csp_version"));
  c.bios_version = text_of(member(ident, "bios_version"));
  c.manufacturer = s.manufacturer;
  s.model = inventory::resolve_model(c);
  s.system_sku = c.system_sku;
  s.marketing_name = marketing_name(s.system_sku);

  const Json& acer = member(dump, "acer_gaming");
  s.acer_present = truthy(member(acer, "present"));
  for (const auto& row : rows(member(acer, "GetGamingFanSpeed"))) {
    const Json& index = member(row, "index");
    if (truthy(member(row, "ok")) && nonzero_number(member(row, "raw")) && index.is_number()) {
      s.acer_fan_indices_with_data.push_back(count_of(index));
    }
  }

  const Json& asus = member(dump, "asus_atk");
  s.asus_present = truthy(member(asus, "present"));
  for (const auto& row : rows(member(asus, "dsts"))) {
    if (truthy(member(row, "ok"))) ++s.asus_dsts_hits;
  }

  const Json& lenovo = member(dump, "lenovo_gamezone");
  s.lenovo_present = truthy(member(lenovo, "present"));
  for (const auto& entry : rows(member(lenovo, "classes"))) {
    const std::string cls = text_or_empty(member(entry, "class"));
    for (const auto& call : rows(member(entry, "calls"))) {
      if (s.lenovo_method_hits.size() >= kMethodHitsKept) break;
      if (truthy(member(call, "ok"))) s.lenovo_method_hits.push_back(call_label(cls, call));
    }
  }
  const Json& inventory = member(dump, "lenovo_inventory");
  s.lenovo_ec_rpm_available = truthy(member(inventory, "ec_rpm_available"));
  s.lenovo_wmi_classes = texts(member(inventory, "root_wmi_classes"), kLenovoClassesKept);
  s.lenovo_battery_rows =
      count_of(member(member(dump, "lenovo_battery_information"), "instance_count"));

  const Json& battery = member(dump, "battery_temperature");
  s.battery_temperature_present = truthy(member(battery, "present"));
  s.battery_temperature_count = count_of(member(battery, "instance_count"));
  s.battery_temperature_error = text_of(member(battery, "error"));

  const auto fans = stub_counts(member(dump, "win32_fan"));
  s.win32_fan_count = fans.total;
  s.win32_fan_real = fans.real;
  s.win32_fan_stubs = fans.stub;
  const auto zones = stub_counts(member(dump, "acpi_thermal"));
  s.acpi_zone_count = zones.total;
  s.acpi_zones_real = zones.real;
  s.acpi_zones_stub = zones.stub;
  s.perf_thermal_count = static_cast<std::int64_t>(rows(member(dump, "perf_thermal")).size());

  s.app_oem_fans = static_cast<std::int64_t>(rows(member(probe_data, "fans")).size());
  s.app_oem_temps = static_cast<std::int64_t>(rows(member(probe_data, "temps")).size());
  s.app_oem_source = text_of(member(probe_data, "source"));

  s.helper_ok = truthy(member(helper, "ok"));
  s.helper_fans = static_cast<std::int64_t>(rows(member(helper, "fans")).size());
  s.helper_source = text_of(member(helper, "source"));

  s.wmi_interesting_classes = texts(member(dump, "wmi_class_names"), SIZE_MAX);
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

  const Json& acer = member(report.wmi_dump, "acer_gaming");
  if (truthy(member(acer, "present"))) acer_lines(acer, lines);
  const Json& lenovo = member(report.wmi_dump, "lenovo_gamezone");
  if (truthy(member(lenovo, "present"))) lenovo_lines(lenovo, lines);

  lines.push_back("");
  lines.push_back("Arquivo JSON tem o dump completo.");
  return common::join(lines, "\n") + "\n";
}

}  // namespace orvo::sensors::sensor_probe
