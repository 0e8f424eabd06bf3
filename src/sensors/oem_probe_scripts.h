// The PowerShell text of the Windows vendor probe. It lives in scripts/ and is compiled in by
// oem_probe.cmake; the probe runs it and the vendor rules decode what it prints. A constant: any
// thread.
#pragma once

#include <string_view>

namespace orvo::sensors::oem::detail {

// Asks each maker's WMI classes for their raw words, writes them as JSON to a fresh orvooem_ file
// in the temporary folder and prints that file's path.
extern const std::string_view kProbeScript;

}  // namespace orvo::sensors::oem::detail
