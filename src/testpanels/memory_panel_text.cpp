/*
 * Turns the RAM inventory into the strings the memory panel shows, without keeping any state. One
 * path folds all modules into a summary, the highest clock and the set of types, and then lays it
 * out as the status line. The other formats a single module as a table row or as detail rows.
 * Summary and table row share one rule for choosing a module's clock, so they cannot disagree on
 * it.
 */
#include "testpanels/memory_panel_text.h"

#include <algorithm>
#include <set>

#include "common/numbers.h"
#include "common/text.h"

namespace orvo::testpanels {

int module_clock_mhz(const inventory::RamModule& m) {
  return m.configured_mhz != 0 ? m.configured_mhz : m.speed_mhz;
}

RamTexts ram_texts(const inventory::RamSummary& summary) {
  RamTexts t;
  t.total_gb = summary.total_gb;
  t.slot_use = std::to_string(summary.slots_used) + "/" + std::to_string(summary.slots_total);

  // Modules without a clock are skipped, and the flag tells "none seen" from a real value. Clocks
  // of 3200, 2400 and 0 give 3200 MHz; all zeros give N/D.
  int top = 0;
  bool any = false;
  // A set drops repeats and sorts, so DDR5, DDR4, DDR5 reads DDR4/DDR5 whatever the slot order.
  std::set<std::string> types;
  for (const auto& m : summary.modules) {
    if (const int mhz = module_clock_mhz(m); mhz != 0) {
      top = any ? std::max(top, mhz) : mhz;
      any = true;
    }
    if (!m.memory_type.empty() && m.memory_type != inventory::kNd) types.insert(m.memory_type);
  }
  t.freq = any ? std::to_string(top) + " MHz" : std::string(inventory::kNd);
  t.type = types.empty() ? std::string(inventory::kNd)
                         : common::join(std::vector<std::string>(types.begin(), types.end()), "/");
  return t;
}

std::string ram_meta_base(const RamTexts& t) {
  return common::format_fixed(t.total_gb, 0) + " GB · " + t.slot_use + " slots · " + t.type +
         " @ " + t.freq;
}

bool mixed_modules(const std::vector<inventory::RamModule>& modules) {
  std::set<std::string> makers, parts;
  for (const auto& m : modules) {
    if (auto k = common::to_upper(common::trim(m.manufacturer)); !k.empty()) makers.insert(k);
    if (auto k = common::to_upper(common::trim(m.part_number)); !k.empty()) parts.insert(k);
  }
  return makers.size() > 1 || parts.size() > 1;
}

std::vector<std::string> module_row(const inventory::RamModule& m) {
  return {m.slot,
          m.manufacturer,
          common::trim(m.part_number),
          common::format_fixed(m.capacity_gb, 0) + " GB",
          std::to_string(module_clock_mhz(m)) + " MHz",
          m.memory_type};
}

// An empty serial and a voltage of 0 become N/D, but unknown clocks are printed as 0 MHz. The
// order is the display order, and the tests index into it.
std::vector<DetailRow> module_detail_rows(const inventory::RamModule& m) {
  return {
      {"slot", "Slot", m.slot},
      {"bank", "Banco", m.bank},
      {"mfg", "Fabricante", m.manufacturer},
      {"part", "Part Number", common::trim(m.part_number)},
      {"serial", "Serial", m.serial.empty() ? std::string(inventory::kNd) : m.serial},
      {"cap", "Capacidade", common::format_fixed(m.capacity_gb, 2) + " GB"},
      {"speed", "Velocidade SPD", std::to_string(m.speed_mhz) + " MHz"},
      {"cfg", "Freq. configurada", std::to_string(m.configured_mhz) + " MHz"},
      {"ff", "Form factor", m.form_factor},
      {"type", "Tipo", m.memory_type},
      {"volt", "Tensão",
       m.voltage_mv == 0 ? std::string(inventory::kNd) : std::to_string(m.voltage_mv) + " mV"},
      {"width", "Largura de dados", std::to_string(m.data_width) + " bit"},
  };
}

// 7.4251 gives 7.43, and 12 gives 12.0, where a fixed two-decimal format would write 12.00.
std::string stored_gb_text(double gb) { return common::float_repr(common::round_half_even(gb, 2)); }

}  // namespace orvo::testpanels
