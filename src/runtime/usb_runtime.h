// Removable-media ("pendrive") mode and the start-up timing that follows from it. The mode is
// worked out once per process; boot_profile() hands out a fresh record on every call.
#pragma once

#include <optional>
#include <string>

namespace orvo::runtime {

struct BootProfile {
  bool usb = false;
  int deferred_boot_ms = 30;
  int prime_sensors_ms = 1400;
  int sampler_start_ms = 400;
  double sampler_idle_s = 0.85;
  double sampler_active_s = 0.85;
  int dashboard_idle_ms = 750;
  int dashboard_active_ms = 750;
  int purge_ms = 3000;
  bool blackbox_fsync = true;
  double heartbeat_min_s = 2.0;
  int usb_info_ms = 800;

  bool operator==(const BootProfile&) const = default;
};

BootProfile normal_boot_profile();
BootProfile usb_boot_profile();

// The decision itself: the environment override (raw value of ORVOVANTREX_USB_FAST), the
// program's drive ("C:" for the system drive) and its drive type (nullopt when the query failed).
bool decide_usb_mode(const std::optional<std::string>& env_value, const std::string& drive,
                     std::optional<int> drive_type);

bool running_from_usb();
std::string app_drive_letter();
BootProfile boot_profile();

}  // namespace orvo::runtime
