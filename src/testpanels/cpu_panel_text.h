// The CPU panel's texts that follow from its readings: the static lines from the processor
// record, why the temperature is missing and what to do about it, and the fan text. Pure; any
// thread.
#pragma once

#include <optional>
#include <string>

#include "inventory/system_inventory.h"
#include "sensors/sensor_bridge.h"

namespace orvo::testpanels {

// "<name cut to 48> · 4C/8T · máx 1992 MHz"
std::string cpu_meta_text(const inventory::CpuInfo& cpu);
// "512 KB / 8 MB", or "512 KB" without an L3 size.
std::string cpu_max_clock_text(const inventory::CpuInfo& cpu);
std::string cpu_cache_text(const inventory::CpuInfo& cpu);

struct TemperatureHint {
  std::string state;  // "SEM DRIVER" or "INATIVA", for "Fonte térmica"
  std::string text;   // the banner
};

// For a tick without a CPU temperature: fan_rpm is the telemetry's CPU fan speed, reading the
// sensor bridge's latest (absent when it could not be had). With `admin` no text asks to reopen
// the program as administrator.
TemperatureHint missing_temperature_hint(std::optional<double> fan_rpm,
                                         const std::optional<sensors::SensorSnapshot>& reading,
                                         bool admin = false);

// "CPU 2450 RPM · GPU 1800 RPM" from the first two fan rows of the reading, else the telemetry's
// speed, else "sem RPM (EC)" on the vendors whose controller hides it, else "sem RPM"; without a
// reading the telemetry's speed or "N/D".
std::string cpu_fan_text(std::optional<double> fan_rpm,
                         const std::optional<sensors::SensorSnapshot>& reading);

// A number as the panel writes whole figures ("2450").
std::string whole(double v);

}  // namespace orvo::testpanels
