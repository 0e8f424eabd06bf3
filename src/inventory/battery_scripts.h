// The PowerShell texts of the Windows battery readers. Each lives in scripts/ and is compiled in
// by battery.cmake; the readers only run them and parse what they print. Constants: any thread.
#pragma once

#include <string_view>

namespace orvo::inventory::detail {

// Name, chemistry, capacities and cycles of the first instances, one key=value line. Later
// sources overwrite Design, Full and Cycles; zero and empty capacities are left out.
extern const std::string_view kWmiHealthScript;
// The six BatteryStatus values of the first instance; nothing at all without one.
extern const std::string_view kWmiLiveScript;
// YES when either battery class has an instance, else NO.
extern const std::string_view kPresenceScript;

}  // namespace orvo::inventory::detail
