// The memory tab's texts that follow from the module inventory and the free-memory figures: the
// clock, type and slot summaries, the mixed-modules rule, the table row and detail rows of one
// module, and the free memory written as the list holds it. Pure; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "inventory/system_inventory.h"

namespace orvo::testpanels {

// The configured clock, or the SPD speed when the firmware gives no configured one (0 for none).
int module_clock_mhz(const inventory::RamModule& m);

// The summary of the installed memory the status line and the figures are built from.
struct RamTexts {
  double total_gb = 0;
  std::string slot_use = "—/—";  // "used/total"
  std::string type = "…";        // "DDR4", "DDR4/DDR5", "N/D"
  std::string freq = "…";        // "3200 MHz", "N/D"
};
RamTexts ram_texts(const inventory::RamSummary& summary);

// "{total} GB · {used/total} slots · {type} @ {freq}"
std::string ram_meta_base(const RamTexts& t);

// More than one maker or part number among the modules (compared trimmed and upper-cased; empty
// ones are left out, "N/D" is a name).
bool mixed_modules(const std::vector<inventory::RamModule>& modules);

// The module table's cells: slot, maker, part number, capacity, clock, type.
std::vector<std::string> module_row(const inventory::RamModule& m);
// A details grid's row: key, caption, value (the memory and storage panels' grids).
struct DetailRow {
  std::string key, caption, value;
  bool operator==(const DetailRow&) const = default;
};
std::vector<DetailRow> module_detail_rows(const inventory::RamModule& m);

// Free memory as the list stores it: at most two decimals, shortest form ("7.42", "12.0").
std::string stored_gb_text(double gb);

}  // namespace orvo::testpanels
