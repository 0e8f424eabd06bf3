// The PowerShell texts of the sensor back-ends' Windows queries. Each lives in scripts/ and is
// compiled in by sensor_backends.cmake; the back-ends run them and decode what they print.
// Constants: any thread, including the sensor bridge's while the process exits.
#pragma once

#include <string_view>

namespace orvo::sensors::detail {

// The fallback monitor's sensors (type, name, value, parent) from the first of its two WMI
// namespaces that has any, as one compressed JSON line.
extern const std::string_view kLibreWmiScript;
// The embedded controller's raw status words for the three fans, as one compressed JSON line.
extern const std::string_view kAsusFansScript;

}  // namespace orvo::sensors::detail
