// What the operating system itself says when the firmware's tables tell nothing: the memory
// summary's total (the modules unknown) and the processor's logical count. Pure.
#pragma once

#include <optional>

#include "inventory/system_inventory.h"
#include "platform/processes.h"

namespace orvo::inventory {

// With no module read, `total_gb` becomes the system's total (one decimal) and
// `modules_unavailable` says why the modules are unknown; a summary with modules is returned
// as read.
RamSummary with_system_total(RamSummary ram, const std::optional<platform::MemoryStatus>& os);

// With no logical processor count read, the system's own (`os_logical`, 0 when unknown); the
// cores stay unknown (0).
CpuInfo with_system_threads(CpuInfo cpu, unsigned os_logical);

}  // namespace orvo::inventory
