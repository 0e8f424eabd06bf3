// The memory summary's fallback when the firmware's tables tell nothing: the operating system's
// own total, the modules unknown. Pure.
#pragma once

#include <optional>

#include "inventory/system_inventory.h"
#include "platform/processes.h"

namespace orvo::inventory {

// With no module read, `total_gb` becomes the system's total (one decimal) and
// `modules_unavailable` says why the modules are unknown; a summary with modules is returned
// as read.
RamSummary with_system_total(RamSummary ram, const std::optional<platform::MemoryStatus>& os);

}  // namespace orvo::inventory
