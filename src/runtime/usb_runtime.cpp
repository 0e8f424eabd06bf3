#include "runtime/usb_runtime.h"

#include "common/text.h"
#include "platform/drives.h"
#include "platform/system.h"
#include "runtime/portable_assets.h"

namespace orvo::runtime {

BootProfile normal_boot_profile() { return BootProfile{}; }

BootProfile usb_boot_profile() {
  BootProfile p;
  p.usb = true;
  p.deferred_boot_ms = 800;
  p.prime_sensors_ms = 4500;
  p.sampler_start_ms = 3200;
  p.sampler_idle_s = 1.6;
  p.sampler_active_s = 1.0;
  p.dashboard_idle_ms = 1200;
  p.dashboard_active_ms = 750;
  p.purge_ms = 8000;
  p.blackbox_fsync = false;
  p.heartbeat_min_s = 8.0;
  p.usb_info_ms = 2500;
  return p;
}

bool decide_usb_mode(const std::optional<std::string>& env_value, const std::string& drive,
                     std::optional<int> drive_type) {
  if (env_value) {
    const auto v = common::ascii_lower(common::trim(*env_value));
    if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
    if (v == "0" || v == "no" || v == "off" || v == "false") return false;
  }
  if (drive.empty() || !drive_type) return false;
  const int t = *drive_type;
  if (t == platform::kDriveRemovable) return true;
  return t != platform::kDriveUnknown && t != platform::kDriveFixed &&
         common::to_upper(drive) != "C:";
}

std::string app_drive_letter() {
  static const std::string drive = platform::drive_part(app_dir());
  return drive;
}

bool running_from_usb() {
  static const bool usb = [] {
    const auto drive = app_drive_letter();
    const auto type = drive.empty() ? std::nullopt : platform::drive_type(drive);
    return decide_usb_mode(platform::get_env("ORVOVANTREX_USB_FAST"), drive, type);
  }();
  return usb;
}

BootProfile boot_profile() {
  return running_from_usb() ? usb_boot_profile() : normal_boot_profile();
}

}  // namespace orvo::runtime
