// The PowerShell text of the capture's WMI dump. It lives in scripts/ and is compiled in by
// sensor_probe.cmake. A constant: any thread.
#pragma once

#include <string_view>

namespace orvo::sensors::sensor_probe::detail {

// Records raw values only (decoding is the vendor probe's job) and keeps going past every class,
// method or argument name the firmware refuses, so one run shows everything the machine exposes;
// prints one compressed JSON object. It holds no double quote: the whole text travels as one
// command-line argument.
extern const std::string_view kCaptureScript;

}  // namespace orvo::sensors::sensor_probe::detail
