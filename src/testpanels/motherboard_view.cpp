/*
 * Turns one sensor reading and the telemetry beside it into finished display texts, without
 * touching a widget. board_live first filters the rows down to those of the board, then derives
 * the status word, the controller name, the tables and the KPI texts, and joins the last of these
 * into the status line. Later steps reuse earlier results, so their order matters: the status
 * depends on the filtered rows, and the controller on the status. The small helpers above it
 * format values and choose fallbacks, and the caption functions work from the board record alone.
 */
#include "testpanels/motherboard_view.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "common/numbers.h"
#include "common/text.h"
#include "inventory/machine_identity.h"
#include "sensors/board_sensors.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {

namespace {

using sensors::SensorRow;

std::string whole_text(double v) { return common::format_fixed(v, 0); }

bool has_letter(const std::string& s) {
  // The unsigned char parameter is required, since std::isalpha is undefined for negative values,
  // which UTF-8 bytes can become as plain char.
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
}

// Hyphen-free letters and digits, at least one letter, no lower case: a board code like MS-7C02.
bool looks_like_board_code(const std::string& v) {
  const std::size_t n = common::codepoint_count(v);
  // "MS-7C02" passes with 7 characters, while "3211" fails for having no letter.
  if (n < 4 || n > 16 || !has_letter(v)) return false;
  for (unsigned char c : v) {
    if (c == '-') continue;
    // A dot, a space or a lower-case letter rules the text out, so "1.A0" and "Rev X.0x" are not
    // board codes.
    if (!std::isalnum(c) || std::islower(c)) return false;
  }
  return true;
}

// Builds one table line per sensor row. A row's own unit wins over default_unit, and an empty
// name, unit or hardware counts as missing. A fan without a unit that reads 900 becomes "900 RPM"
// when the default is "RPM".
std::vector<BoardRow> table_rows(std::span<const SensorRow> rows,
                                 std::initializer_list<sensors::ReadingField> keys,
                                 const std::string& default_unit) {
  std::vector<BoardRow> out;
  for (const SensorRow& r : rows) {
    const std::string unit = r.unit && !r.unit->empty() ? *r.unit : default_unit;
    out.push_back({r.name && !r.name->empty() ? *r.name : "Sensor",
                   board_value_text(sensors::reading_value(r, keys), unit),
                   r.hardware && !r.hardware->empty() ? *r.hardware : "N/D"});
  }
  return out;
}

// A table with nothing to list still gets one line, with the message in the sensor column and
// dashes in the other two.
std::vector<BoardRow> placeholder(const std::string& message) { return {{message, "—", "—"}}; }

std::optional<double> highest(std::span<const SensorRow> rows) {
  std::optional<double> best;
  for (const SensorRow& r : rows) {
    auto v = sensors::reading_value(r, {&SensorRow::value, &SensorRow::temperature_c});
    // Non-finite values must be skipped: once a NaN became best, no later value would compare
    // greater and replace it.
    if (v && std::isfinite(*v) && (!best || *v > *best)) best = v;
  }
  return best;
}

// Only a missing or zero first value gives way to the second. A negative one is kept, and
// board_live's own checks for values above zero keep it out of the energy KPI.
std::optional<double> positive_or(std::optional<double> first, std::optional<double> second) {
  return first && *first != 0 ? first : second;
}

// The reading's own vendor source comes first. Failing that, the first row source that does not
// contain "Libre" is used, with fans searched before temperatures. The result is empty when
// nothing qualifies.
std::string vendor_source(const sensors::SensorSnapshot& r, std::span<const SensorRow> fans,
                          std::span<const SensorRow> temps) {
  if (!r.oem_source.empty()) return r.oem_source;
  for (auto list : {fans, temps}) {
    for (const SensorRow& row : list) {
      const std::string s = row.source.value_or("");
      if (!s.empty() && s.find("Libre") == std::string::npos) return s;
    }
  }
  return {};
}

}  // namespace

// Both wordings are function-local statics, so the returned reference stays valid and callers need
// not copy it.
const BoardWording& board_wording(bool notebook) {
  static const BoardWording kNotebook{"Maior temp.", "Potência", "TEMPERATURAS",
                                      "POTÊNCIA / ENERGIA", "potência"};
  static const BoardWording kDesktop{"Temp. placa", "Bateria CMOS", "TEMP. DA PLACA",
                                     "TENSÕES — CMOS / VBAT / RAILS", "CMOS"};
  return notebook ? kNotebook : kDesktop;
}

bool board_is_notebook(const inventory::MotherboardInfo& b) {
  return sensors::looks_like_notebook(b.chassis, b.product, b.system_model);
}

std::string revision_caption(const std::string& version, const std::string& bios_version) {
  // Two unread fields are not the same revision.
  const bool known = !version.empty() && version != inventory::kNd;
  if (known && version == bios_version) return "Rev. (BIOS)";
  // Reached only after the equality check, so a board code identical to the BIOS version is
  // captioned "Rev. (BIOS)" instead.
  if (looks_like_board_code(version) && version != bios_version) return "Cód. placa";
  return "Revisão";
}

std::string serial_caption(const std::string& serial) {
  return inventory::looks_like_uuid(serial) ? "UUID" : "Serial";
}

std::string board_meta_text(const inventory::MotherboardInfo& b) {
  const std::string model = !b.product.empty()        ? b.product
                            : !b.system_model.empty() ? b.system_model
                                                      : "Placa";
  // The cut counts code points, not bytes, so a long model name is not split inside a UTF-8
  // character.
  return b.manufacturer + " · " + common::cut_codepoints(model, 40) + " · BIOS " +
         (b.bios_version.empty() ? "N/D" : b.bios_version);
}

std::string board_value_text(std::optional<double> v, const std::string& unit) {
  if (!v || !std::isfinite(*v)) return "N/D";
  if (unit == "AC") return *v >= 0.5 ? "Conectada" : "Na bateria";
  if (unit == "V") return common::format_fixed(*v, 2) + " V";
  if (unit == "%") return whole_text(*v) + " %";
  if (unit == "W") return common::format_fixed(*v, 1) + " W";
  return whole_text(*v) + " " + unit;
}

BoardLive board_live(const BoardLiveInput& in) {
  const sensors::SensorSnapshot& r = in.reading;
  const sensors::Snapshot& t = in.telemetry;
  const bool notebook = in.notebook;
  BoardLive out;

  std::vector<SensorRow> board_temps;
  for (const auto& row : r.motherboard_temperatures) {
    if (sensors::is_board_temperature(row)) board_temps.push_back(row);
  }
  // When no row qualifies as a board temperature, every row is accepted except those whose
  // hardware name points to a graphics card, so a GPU's heat is not shown as the board's.
  if (board_temps.empty()) {
    for (const auto& row : r.motherboard_temperatures) {
      const std::string hw = common::ascii_lower(row.hardware.value_or(""));
      if (!common::contains_any(hw, {"geforce", "radeon", "rtx", "gtx"}))
        board_temps.push_back(row);
    }
  }
  std::vector<SensorRow> board_volts;
  for (const auto& row : r.voltages) {
    if (sensors::is_board_voltage(row)) board_volts.push_back(row);
  }
  // The fallback for voltages is narrower than the one for temperatures: only CMOS rows are let
  // in.
  if (board_volts.empty()) {
    for (const auto& row : r.voltages) {
      if (sensors::is_cmos_voltage(row)) board_volts.push_back(row);
    }
  }
  const std::vector<SensorRow> fans = sensors::merge_fan_rows(r.fans, r.controls);
  // Telemetry is preferred for power, but a zero there counts as no figure: 0.0 from telemetry and
  // 14.2 from the reading give 14.2.
  const std::optional<double> cpu_w = positive_or(t.cpu_package_power_w, r.cpu_package_power_w);
  const std::optional<double> gpu_w = positive_or(t.gpu_power_w, r.gpu_power_w);
  std::vector<SensorRow> energy;
  // Left empty on a desktop, so power and mains data cannot turn a desktop's status into "LEITURA
  // OK".
  if (notebook) {
    energy = sensors::notebook_energy_rows({.cpu_power_w = cpu_w,
                                            .gpu_power_w = gpu_w,
                                            .battery_percent = t.battery_percent,
                                            .on_ac_power = t.on_ac_power,
                                            .fan_rows = fans,
                                            .voltages = r.voltages});
  }

  const bool controller = std::any_of(r.hardware.begin(), r.hardware.end(), [](const SensorRow& h) {
    return sensors::is_board_controller(h);
  });
  // One row of any kind, or a recognised board controller, is enough to count as a reading. On a
  // notebook the mains state alone can do it, through the energy rows.
  const bool read = !fans.empty() || !board_volts.empty() || !board_temps.empty() ||
                    !energy.empty() || controller;
  const std::string error = common::to_lower(r.error.value_or(""));
  // The order of these tests sets the priority. Rows that were read hide an error, and an
  // available reading without rows is not an error either. The error text is examined only after
  // that, in lower case, so "SensorHelper demorou demais no Ring0" gives "INICIANDO" and not
  // "ERRO".
  if (read) {
    out.sensors = "LEITURA OK";
  } else if (r.available) {
    out.sensors = notebook ? "SEM EC" : "PARCIAL";
  } else if (common::contains_any(error, {"demorou", "ring0", "inicializando"})) {
    out.sensors = "INICIANDO";
  } else if (error.find("admin") != std::string::npos) {
    out.sensors = "SEM ADMIN";
  } else if (r.error) {
    out.sensors = "ERRO";
  } else {
    out.sensors = "SEM DADOS";
  }
  out.sensors_colour = std::string(read                    ? window::GREEN
                                   : out.sensors == "ERRO" ? window::RED
                                                           : window::YELLOW);

  for (const SensorRow& h : r.hardware) {
    out.hardware.push_back({h.name && !h.name->empty() ? *h.name : "N/D",
                            h.type && !h.type->empty() ? *h.type : h.hardware_type.value_or("N/D"),
                            h.sensor_count ? std::to_string(*h.sensor_count) : "—"});
  }

  const std::string vendor = vendor_source(r, fans, board_temps);
  // Fans, voltages, temperatures and controls are pooled so that the chip's name can also be found
  // from sensor rows, not just from the hardware list.
  std::vector<SensorRow> sensor_rows = fans;
  sensor_rows.insert(sensor_rows.end(), board_volts.begin(), board_volts.end());
  sensor_rows.insert(sensor_rows.end(), board_temps.begin(), board_temps.end());
  sensor_rows.insert(sensor_rows.end(), r.controls.begin(), r.controls.end());
  std::string ctrl;
  if (auto label = sensors::pick_superio_label(r.hardware, sensor_rows)) {
    ctrl = *label;
  } else if (!vendor.empty() && !fans.empty()) {
    // Keeps the part before the first plus sign: " Dell WMI + ACPI" becomes "Dell WMI". "+ACPI"
    // leaves nothing, hence the fixed name below. Without a plus sign, find returns npos and
    // substr keeps the whole text.
    ctrl = common::trim(vendor.substr(0, vendor.find('+')));
    if (ctrl.empty()) ctrl = "OEM WMI";
  } else if (read) {
    ctrl = "EC / CONTROL";
  } else if (r.available) {
    ctrl = notebook ? "EC NÃO EXPOSTO" : "SEM SUPER I/O";
  } else {
    ctrl = r.error ? "N/D" : "AGUARDANDO";
  }
  out.controller = common::cut_codepoints(ctrl, 22);

  if (!fans.empty()) {
    out.fans = table_rows(fans, {&SensorRow::rpm, &SensorRow::value}, "RPM");
  } else if (notebook) {
    const std::string v = common::trim(vendor);
    // An ACPI source is not named as the vendor. The message then falls back to the maker, the
    // system model and finally "EC", skipping those that are blank after trimming.
    if (!v.empty() && common::ascii_lower(v).find("acpi") == std::string::npos) {
      out.fans = placeholder("Sem RPM via " + common::cut_codepoints(vendor, 36) +
                             " — aceitável · CPU/GPU/SMART OK");
    } else {
      std::string brand = common::trim(r.oem_manufacturer);
      if (brand.empty()) brand = common::trim(in.system_model);
      if (brand.empty()) brand = "EC";
      out.fans = placeholder(common::cut_codepoints(brand, 18) +
                             ": EC não expõe RPM neste modelo (ex. 81JN) — aceitável");
    }
  } else {
    out.fans = placeholder("Nenhuma ventoinha detectada pelo sensor");
  }

  // A fan that reports 0 RPM keeps its line in the table but does not count as active.
  const auto active = std::count_if(fans.begin(), fans.end(), [](const SensorRow& f) {
    auto v = sensors::reading_value(f, {&SensorRow::rpm, &SensorRow::value});
    return v && *v > 0;
  });
  if (active > 0) {
    out.fans_active = std::to_string(active);
    out.fans_colour = window::GREEN;
  } else {
    out.fans_active = notebook ? "SEM RPM" : "0";
    out.fans_colour = notebook ? window::YELLOW : window::MUTED;
  }

  std::vector<SensorRow> shown_temps = board_temps;
  if (notebook) {
    const auto& source = r.all_temperatures.empty() ? board_temps : r.all_temperatures;
    // Here the reading comes before telemetry, the reverse of the power figures above, and only a
    // missing value falls through, not a zero.
    shown_temps = sensors::summarize_system_temperatures(
        source, {.cpu_temp = r.cpu_package_temperature_c ? r.cpu_package_temperature_c
                                                         : t.cpu_temperature_c,
                 .gpu_temp = r.gpu_temperature_c ? r.gpu_temperature_c : t.gpu_temperature_c,
                 .gpu_name = t.gpu_name && !t.gpu_name->empty() ? *t.gpu_name : "GPU"});
  }
  out.temperatures =
      shown_temps.empty()
          ? placeholder("Sem temperatura de placa (EC/Super I/O não exposto)")
          : table_rows(shown_temps, {&SensorRow::value, &SensorRow::temperature_c}, "°C");
  // A notebook takes its maximum from the rows it shows, so the card agrees with the table. The
  // board rows are used only if those hold no finite value.
  std::optional<double> top = notebook ? highest(shown_temps) : std::nullopt;
  if (!top) top = highest(board_temps);
  out.temperature = top ? whole_text(*top) + "°C" : "N/D";

  // Energy rows mix units, so "W" applies only to rows without their own. A notebook without
  // energy rows still shows board voltages if there are some.
  if (notebook && !energy.empty()) {
    out.energy_rows = table_rows(energy, {&SensorRow::value, &SensorRow::volts}, "W");
  } else if (!board_volts.empty()) {
    out.energy_rows = table_rows(board_volts, {&SensorRow::volts, &SensorRow::value}, "V");
  } else {
    out.energy_rows =
        placeholder(notebook ? "Sem potência/AC ainda — aguarde sensores (CPU/GPU W + fonte)"
                             : "Nenhuma tensão de placa detectada");
  }

  if (notebook) {
    std::vector<std::string> pieces;
    if (cpu_w && std::isfinite(*cpu_w) && *cpu_w > 0)
      pieces.push_back("CPU " + whole_text(*cpu_w) + "W");
    if (gpu_w && std::isfinite(*gpu_w) && *gpu_w > 0)
      pieces.push_back("GPU " + whole_text(*gpu_w) + "W");
    // Power comes first, then the mains state, then "N/D". Figures of 14.2 and 61.7 give "CPU 14W
    // · GPU 62W", which is 17 characters and fits the limit of 18.
    if (!pieces.empty()) {
      out.energy = common::cut_codepoints(common::join(pieces, " · "), 18);
    } else if (t.on_ac_power) {
      out.energy = *t.on_ac_power ? "AC OK" : "Bateria";
    } else {
      out.energy = "N/D";
    }
  } else {
    out.energy = "N/D";
    for (const SensorRow& v : board_volts) {
      // The first CMOS row settles the card. If it has no value the loop still stops and "N/D"
      // stays.
      if (!sensors::is_cmos_voltage(v)) continue;
      if (auto volts = sensors::reading_value(v, {&SensorRow::volts, &SensorRow::value})) {
        out.energy = common::format_fixed(*volts, 2) + " V";
      }
      break;
    }
  }

  // Built last because it repeats the finished card texts, so the status line cannot disagree with
  // the cards.
  out.meta = common::join(
      {"EC " + out.controller, "fans " + out.fans_active, "temp " + out.temperature,
       board_wording(notebook).energy_word + " " + out.energy, "sensores " + out.sensors},
      " · ");
  return out;
}

}  // namespace orvo::testpanels
