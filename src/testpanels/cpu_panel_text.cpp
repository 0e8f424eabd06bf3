/*
 * Turns processor records and sensor readings into the strings the panel shows, with no state
 * between calls. The static lines come straight from the processor record. The missing-temperature
 * hint and the fan text instead walk through their sources in a fixed order and return at the
 * first that applies. The bridge reading is optional in both, with the telemetry's fan speed as
 * the other input.
 */
#include "testpanels/cpu_panel_text.h"

#include <cmath>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"

namespace orvo::testpanels {

namespace {

// Each text that mentions administrator rights has a twin without that advice, chosen by the admin
// argument. A change to one wording normally belongs in both.
constexpr std::string_view kPawnioMissing =
    "Temp da CPU precisa do driver PawnIO (ja vem no Orvo Vantrex). Feche e reabra pelo "
    "Iniciar_OrvoVantrex.bat como admin — a instalacao roda sozinha na abertura.";
constexpr std::string_view kPawnioNotLoaded =
    "PawnIO esta instalado mas nao carregou. Reinicie o Windows e reabra o Orvo Vantrex como "
    "admin.";
// The same for a program already running as administrator: reopening "como admin" changes nothing.
constexpr std::string_view kPawnioMissingAdmin =
    "Temp da CPU precisa do driver PawnIO (ja vem no Orvo Vantrex). Feche e reabra pelo "
    "Iniciar_OrvoVantrex.bat — a instalacao roda sozinha na abertura.";
constexpr std::string_view kPawnioNotLoadedAdmin =
    "PawnIO esta instalado mas nao carregou. Reinicie o Windows e reabra o Orvo Vantrex.";
constexpr std::string_view kWaitingForHelperAdmin =
    "Temperatura da CPU indisponivel. Aguarde o SensorHelper (EVENTOS). Se ficar parado: feche "
    "outras janelas do Orvo Vantrex e reabra o programa.";
constexpr std::string_view kNoPackageSensor =
    "Este notebook nao expoe temperatura de pacote da CPU (LHM/ACPI/Gamezone vazios — tipico em "
    "alguns IdeaPad). Use GPU/hotspot na Motherboard e fans; stress/throttle seguem pelos clocks.";
constexpr std::string_view kWaitingForHelper =
    "Temperatura da CPU indisponivel. Aguarde o SensorHelper (EVENTOS). Se ficar parado: feche "
    "outras janelas do Orvo Vantrex e reabra como admin.";

// False for an absent value as well as for NaN and infinity, so a true result also makes
// dereferencing valid.
bool finite(const std::optional<double>& v) { return v && std::isfinite(*v); }

}  // namespace

std::string whole(double v) { return common::format_fixed(v, 0); }

// A machine that does not report its top clock or caches (a virtual machine without cpufreq, say)
// leaves them 0: that shows as unknown, never as a 0 MHz processor.
std::string cpu_max_clock_text(const inventory::CpuInfo& cpu) {
  return cpu.max_clock_mhz > 0 ? whole(cpu.max_clock_mhz) + " MHz" : "N/D";
}

// The name is cut by code points rather than bytes, so a multi-byte character is not split.
std::string cpu_meta_text(const inventory::CpuInfo& cpu) {
  return common::cut_codepoints(cpu.name, 48) + " · " + std::to_string(cpu.cores) + "C/" +
         std::to_string(cpu.logical) + "T · máx " + cpu_max_clock_text(cpu);
}

// The L3 size is an integer division, so 6144 KB gives 6 MB and a remainder is dropped.
std::string cpu_cache_text(const inventory::CpuInfo& cpu) {
  if (cpu.l2_cache_kb == 0 && cpu.l3_cache_kb == 0) return "N/D";
  std::string text = std::to_string(cpu.l2_cache_kb) + " KB";
  if (cpu.l3_cache_kb != 0) text += " / " + std::to_string(cpu.l3_cache_kb / 1024) + " MB";
  return text;
}

TemperatureHint missing_temperature_hint(std::optional<double> fan_rpm,
                                         const std::optional<sensors::SensorSnapshot>& reading,
                                         bool admin) {
  // A turning fan is the gate for the more specific reasons. With no speed, or 0, the answer is to
  // wait for the helper, even when the reading says the driver is missing.
  const bool fan = finite(fan_rpm) && *fan_rpm > 0;
  if (!fan) return {"INATIVA", std::string(admin ? kWaitingForHelperAdmin : kWaitingForHelper)};
  if (reading) {
    const std::string hint = reading->cpu_temperature_hint.value_or("");
    // An installed state that was not reported does not equal false, so it does not count as a
    // missing driver.
    if (reading->pawnio_installed == false || hint.starts_with("pawnio_missing")) {
      return {"SEM DRIVER", std::string(admin ? kPawnioMissingAdmin : kPawnioMissing)};
    }
    if (hint.starts_with("pawnio_not_loaded")) {
      return {"SEM DRIVER", std::string(admin ? kPawnioNotLoadedAdmin : kPawnioNotLoaded)};
    }
    // Other hints may carry a code before the first colon, which is dropped: "acpi_only:  Zona
    // ACPI sem pacote  " shows as "Zona ACPI sem pacote". Without a colon the hint is shown as it
    // came, and "vazio:  " leaves nothing, so the general text takes over.
    if (!hint.empty()) {
      const auto colon = hint.find(':');
      std::string text = colon == std::string::npos ? hint : common::trim(hint.substr(colon + 1));
      if (text.empty()) text = kNoPackageSensor;
      return {"INATIVA", text};
    }
  }
  return {"INATIVA", std::string(kNoPackageSensor)};
}

std::string cpu_fan_text(std::optional<double> fan_rpm,
                         const std::optional<sensors::SensorSnapshot>& reading) {
  const auto telemetry_or = [&](std::string fallback) {
    return finite(fan_rpm) ? whole(*fan_rpm) + " RPM" : fallback;
  };
  if (!reading) return telemetry_or("N/D");
  std::vector<std::string> pieces;
  // The limit counts rows, not usable values: a skipped row uses up one of the two places and the
  // third row never steps in.
  for (std::size_t i = 0; i < reading->fans.size() && i < 2; ++i) {
    const sensors::SensorRow& row = reading->fans[i];
    const std::optional<double> value = row.rpm ? row.rpm : row.value;
    if (!value) continue;
    // One non-finite speed discards the rows collected so far and falls back to the telemetry.
    if (!std::isfinite(*value)) return telemetry_or("N/D");
    const std::string name = row.name.value_or("");
    const std::string lower = common::ascii_lower(name);
    // "cpu" is tested first, so a name containing both words is labelled CPU. Other names keep
    // eight code points, spaces included: "Chassis Fan 2" becomes "Chassis " and reads "Chassis
    // 650 RPM".
    std::string label = lower.find("cpu") != std::string::npos   ? "CPU"
                        : lower.find("gpu") != std::string::npos ? "GPU"
                        : name.empty()                           ? "Fan"
                                                                 : common::cut_codepoints(name, 8);
    const std::string unit = row.unit && !row.unit->empty() ? *row.unit : "RPM";
    pieces.push_back(label + " " + whole(*value) + " " + unit);
  }
  if (!pieces.empty()) return common::join(pieces, " · ");
  // Reached when no row had a value. Only without a telemetry speed either does the manufacturer
  // decide the wording.
  if (finite(fan_rpm)) return whole(*fan_rpm) + " RPM";
  const std::string maker = common::ascii_lower(reading->oem_manufacturer);
  if (common::contains_any(maker, {"lenovo", "thinkpad", "ideapad"})) return "sem RPM (EC)";
  return "sem RPM";
}

}  // namespace orvo::testpanels
