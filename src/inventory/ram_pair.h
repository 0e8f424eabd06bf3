// The mixed-capacity check of the memory modules. A pair of different sizes that fails together
// but passes one module at a time points at the pair or the memory controller rather than at one
// module; the memory tab shows the banner and the findings use the same check. Pure; never fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "inventory/system_inventory.h"

namespace orvo::inventory {

struct AsymmetricRamInfo {
  std::string sizes_txt;           // "16+8 GB": rounded sizes, largest first
  std::vector<int> unique_gb;      // distinct rounded sizes, ascending
  int module_count = 0;            // modules counted (above 0.25 GB)
  std::vector<int> capacities_gb;  // rounded sizes, largest first
  bool operator==(const AsymmetricRamInfo&) const = default;
};

common::Json to_json(const AsymmetricRamInfo& info);

// None for fewer than two counted modules or a single size among them.
std::optional<AsymmetricRamInfo> asymmetric_ram_capacities(const std::vector<RamModule>& modules);
// The same over report objects: a list of objects with "capacity_gb"; anything else is none,
// and a missing or non-numeric capacity counts as 0.
std::optional<AsymmetricRamInfo> asymmetric_ram_capacities(const common::Json& modules);

// The memory tab's warning; empty for none.
std::string asymmetric_pair_banner_text(const std::optional<AsymmetricRamInfo>& info);

}  // namespace orvo::inventory
