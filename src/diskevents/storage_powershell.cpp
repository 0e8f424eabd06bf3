// Windows' own view of its disks: Get-PhysicalDisk and Get-Disk through PowerShell, with the
// firmware from Win32_DiskDrive and the reliability counters. This gives every drive, USB ones
// included, but only Windows' coarse health; SMART figures come from the other sources.
#include <algorithm>
#include <limits>

#include "common/numbers.h"
#include "common/text.h"
#include "diskevents/storage.h"

namespace orvo::diskevents::detail {

namespace {

constexpr std::chrono::seconds kPowerShellTimeout{20};

// A single object stands for a one-element array (ConvertTo-Json unwraps those).
std::vector<const Json*> items(const Json& doc, const char* key) {
  std::vector<const Json*> out;
  const Json* v = nested(doc, {key});
  if (!v) return out;
  if (v->is_object()) {
    out.push_back(v);
  } else if (v->is_array()) {
    for (const auto& e : *v) out.push_back(&e);
  }
  return out;
}

std::string trimmed_text(const Json* v) { return common::trim(scalar_text(v).value_or("")); }

std::optional<std::string> nonempty(std::string s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(std::move(s));
}

// The Get-Disk row of a physical disk: same serial, else same friendly name. A row already
// taken by another disk, or one whose serial contradicts, is never a name partner: two drives
// of one model must not share a disk number.
const Json* partner_of(const Json& phys, const std::vector<const Json*>& disks,
                       std::vector<bool>& taken) {
  const auto serial = normalized_serial(scalar_text(nested(phys, {"SerialNumber"})));
  if (!serial.empty()) {
    for (std::size_t i = 0; i < disks.size(); ++i) {
      if (!disks[i]->is_object()) continue;
      if (normalized_serial(scalar_text(nested(*disks[i], {"SerialNumber"}))) == serial) {
        taken[i] = true;
        return disks[i];
      }
    }
  }
  const auto name = common::to_lower(trimmed_text(nested(phys, {"FriendlyName"})));
  for (std::size_t i = 0; i < disks.size(); ++i) {
    if (!disks[i]->is_object() || taken[i]) continue;
    const auto other = normalized_serial(scalar_text(nested(*disks[i], {"SerialNumber"})));
    if (!serial.empty() && !other.empty() && other != serial) continue;
    if (common::to_lower(trimmed_text(nested(*disks[i], {"FriendlyName"}))) == name) {
      taken[i] = true;
      return disks[i];
    }
  }
  return nullptr;
}

StorageDevice row_of(const Json& phys, const Json* partner, std::size_t position) {
  const Json null_json;
  const Json& part = partner ? *partner : null_json;
  auto pick = [&](const char* key) {
    auto v = nonempty(trimmed_text(nested(phys, {key})));
    return v ? v : nonempty(trimmed_text(nested(part, {key})));
  };

  const auto bus = pick("BusType");
  const auto media = trimmed_text(nested(phys, {"MediaType"}));
  const auto health = pick("HealthStatus");
  const bool usb = is_usb_bus(bus, media, scalar_text(nested(phys, {"BusType"})));
  const bool nvme = bus && common::to_lower(*bus) == "nvme";

  StorageDevice d;
  d.index = integer(nested(part, {"Number"}));
  if (!d.index) d.index = integer(nested(phys, {"DeviceId"}));
  if (nvme) {
    d.device_type = "NVMe";
  } else if (const auto m = common::to_lower(media); m == "ssd" || m == "hdd") {
    d.device_type = common::to_upper(m);
  }
  auto size = number_or_numeric_text(nested(phys, {"Size"}));
  if (!size || *size == 0) size = number_or_numeric_text(nested(part, {"Size"}));
  if (!nvme && !usb) {
    if (health) {
      const auto h = common::to_lower(*health);
      d.smart_passed = h == "healthy" || h == "ok";
    }
    if (const auto wear = number_or_numeric_text(nested(phys, {"Wear"}))) {
      d.wear_percent = std::clamp(*wear, 0.0, 100.0);
      d.health_remaining_percent = std::clamp(100.0 - *d.wear_percent, 0.0, 100.0);
    }
    const auto rd = integer(nested(phys, {"ReadErrorsTotal"}));
    const auto wr = integer(nested(phys, {"WriteErrorsTotal"}));
    if (rd || wr) {
      // Counters at the top of their range saturate instead of overflowing.
      std::int64_t sum = 0;
      if (__builtin_add_overflow(rd.value_or(0), wr.value_or(0), &sum)) {
        sum = rd.value_or(0) < 0 ? std::numeric_limits<std::int64_t>::min()
                                 : std::numeric_limits<std::int64_t>::max();
      }
      d.media_errors = sum;
    }
    d.power_on_hours = integer(nested(phys, {"PowerOnHours"}));
    d.power_cycles = integer(nested(phys, {"StartStopCycleCount"}));
  }
  if (const Json* t = nested(phys, {"Temperature"})) d.temperature_c = normalize_temperature_c(*t);

  d.device = d.index ? "\\\\.\\PhysicalDrive" + std::to_string(*d.index)
                     : "PhysicalDisk" + std::to_string(position);
  d.model = pick("FriendlyName");
  d.serial = nonempty(scalar_text(nested(phys, {"SerialNumber"})).value_or(""));
  if (!d.serial) d.serial = nonempty(scalar_text(nested(part, {"SerialNumber"})).value_or(""));
  d.firmware = nonempty(trimmed_text(nested(phys, {"Firmware"})));
  d.protocol = d.interface_ = bus;
  if (size) d.capacity_gb = common::round_half_even(*size / 1e9, 3);
  d.source = std::string(kSourcePowerShell);
  return d;
}

}  // namespace

std::vector<StorageDevice> list_from_powershell(const platform::Runner& runner) {
  const auto r = run({"powershell.exe", "-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
                      std::string(POWERSHELL_SCRIPT)},
                     {kPowerShellTimeout, runner});
  if (!r) return {};
  const auto doc = load_json(r->out);
  if (!doc || !doc->is_object()) return {};
  const Json* physical = nested(*doc, {"Physical"});
  const Json* disks_v = nested(*doc, {"Disks"});
  auto listish = [](const Json* v) { return v && (v->is_array() || v->is_object()); };
  if (!listish(physical) || !listish(disks_v)) return {};
  const auto phys = items(*doc, "Physical");
  const auto disks = items(*doc, "Disks");
  std::vector<bool> taken(disks.size(), false);
  std::vector<StorageDevice> out;
  for (std::size_t p = 0; p < phys.size(); ++p) {
    if (!phys[p]->is_object()) continue;
    out.push_back(row_of(*phys[p], partner_of(*phys[p], disks, taken), p));
  }
  return out;
}

}  // namespace orvo::diskevents::detail
