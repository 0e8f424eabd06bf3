// The PowerShell texts of the Windows power adapter reader. Each lives in scripts/ and is compiled
// in by power_adapter.cmake; the reader runs them and reads their JSON. Constants: any thread.
#pragma once

#include <string_view>

namespace orvo::inventory::detail {

// The maker and each BatteryStatus instance's AC and charge state (or why that query failed),
// as one compressed JSON object.
extern const std::string_view kAdapterBaseScript;
// Every class of the three namespaces with a property that names the adapter, the AC state, a
// wattage or the power supply, and of each instance the non-empty values of those properties.
extern const std::string_view kAdapterDiscoveryScript;

}  // namespace orvo::inventory::detail
