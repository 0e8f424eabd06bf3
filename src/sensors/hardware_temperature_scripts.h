// The PowerShell texts of the CPU temperature chain's two Windows queries. Each lives in scripts/
// and is compiled in by hardware_temperature.cmake; the chain runs them and parses the number they
// print. Constants: any thread.
#pragma once

#include <string_view>

namespace orvo::sensors::detail {

// The highest CPU temperature the fallback monitor's WMI namespace holds (any positive
// temperature when none is named as the CPU's); nothing without the monitor.
extern const std::string_view kLibreTemperatureScript;
// The highest plausible reading of the ACPI thermal zones and their performance counters, in
// degrees Celsius; nothing without one.
extern const std::string_view kAcpiTemperatureScript;

}  // namespace orvo::sensors::detail
