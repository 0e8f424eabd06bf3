// Merging the sources into one row per drive, and the inventory's order of sources.
#include <limits>
#include <set>

#include "common/text.h"
#include "diskevents/storage.h"
#include "platform/elevation.h"

namespace orvo::diskevents {
using common::Json;

namespace detail {
namespace {

bool blank(const std::optional<std::string>& s) { return !s || s->empty(); }

template <typename T>
void fill(std::optional<T>& target, const std::optional<T>& partner) {
  if (!target) target = partner;
}

void fill_text(std::optional<std::string>& target, const std::optional<std::string>& partner) {
  if (blank(target)) target = blank(partner) ? target : partner;
}

// Field by field the primary's value, else the partner's; empty texts and a zero capacity
// count as missing.
StorageDevice merged(const StorageDevice& p, const StorageDevice& f) {
  StorageDevice m = p;
  if (m.device.empty()) m.device = f.device;
  fill(m.index, f.index);
  fill_text(m.model, f.model);
  fill_text(m.serial, f.serial);
  fill_text(m.firmware, f.firmware);
  fill_text(m.protocol, f.protocol);
  fill_text(m.interface_, f.interface_);
  fill_text(m.device_type, f.device_type);
  if (!m.capacity_gb || *m.capacity_gb == 0.0) {
    if (f.capacity_gb && *f.capacity_gb != 0.0) m.capacity_gb = f.capacity_gb;
  }
  fill(m.smart_passed, f.smart_passed);
  fill(m.health_remaining_percent, f.health_remaining_percent);
  fill(m.wear_percent, f.wear_percent);
  fill(m.available_spare_percent, f.available_spare_percent);
  fill(m.temperature_c, f.temperature_c);
  fill(m.power_on_hours, f.power_on_hours);
  fill(m.power_cycles, f.power_cycles);
  fill(m.unsafe_shutdowns, f.unsafe_shutdowns);
  fill(m.media_errors, f.media_errors);
  fill(m.data_integrity_errors, f.data_integrity_errors);
  fill(m.reallocated_sectors, f.reallocated_sectors);
  fill(m.pending_sectors, f.pending_sectors);
  fill(m.bytes_read, f.bytes_read);
  fill(m.bytes_written, f.bytes_written);
  if (m.source.empty()) m.source = f.source;
  fill_text(m.smartctl_type, f.smartctl_type);
  return m;
}

// Two rows whose serials are both known and differ are two drives, whatever else they share.
bool serials_conflict(const StorageDevice& a, const StorageDevice& b) {
  const auto sa = normalized_serial(a.serial), sb = normalized_serial(b.serial);
  return !sa.empty() && !sb.empty() && sa != sb;
}

std::optional<std::string> first_kind_text(const std::optional<std::string>& device_type,
                                           const std::optional<std::string>& protocol,
                                           const std::optional<std::string>& interface_) {
  for (const auto* t : {&device_type, &protocol, &interface_}) {
    if (!blank(*t)) return **t;
  }
  return std::nullopt;
}

}  // namespace

std::vector<StorageDevice> merge_storage_lists(const std::vector<StorageDevice>& primary,
                                               const std::vector<StorageDevice>& fallback) {
  if (primary.empty()) return fallback;
  if (fallback.empty()) return primary;
  std::map<std::int64_t, std::size_t> by_index;
  std::map<std::string, std::size_t> by_serial;
  for (std::size_t i = 0; i < fallback.size(); ++i) {
    if (fallback[i].index) by_index[*fallback[i].index] = i;
    if (auto s = normalized_serial(fallback[i].serial); !s.empty()) by_serial[s] = i;
  }
  std::vector<StorageDevice> out;
  std::set<std::size_t> partnered;
  for (const auto& p : primary) {
    std::optional<std::size_t> partner;
    if (p.index) {
      if (auto it = by_index.find(*p.index); it != by_index.end()) partner = it->second;
    }
    if (!partner) {
      if (auto s = normalized_serial(p.serial); !s.empty()) {
        if (auto it = by_serial.find(s); it != by_serial.end()) partner = it->second;
      }
    }
    if (!partner) {
      out.push_back(p);
      continue;
    }
    partnered.insert(*partner);
    out.push_back(merged(p, fallback[*partner]));
  }
  for (std::size_t i = 0; i < fallback.size(); ++i) {
    if (partnered.count(i)) continue;
    const auto& f = fallback[i];
    const auto fs = normalized_serial(f.serial);
    const bool has_model_and_capacity = !blank(f.model) && f.capacity_gb.has_value();
    bool same_drive = false;
    for (const auto& r : out) {
      if (f.index && r.index == f.index) same_drive = true;
      if (!fs.empty() && normalized_serial(r.serial) == fs) same_drive = true;
      if (has_model_and_capacity && r.model == f.model && r.capacity_gb == f.capacity_gb &&
          !serials_conflict(r, f))
        same_drive = true;
      if (same_drive) break;
    }
    if (!same_drive) out.push_back(f);
  }
  return out;
}

bool source_has_real_nvme_smart(std::string_view source) {
  const auto s = common::to_lower(source);
  for (const char* needle : {"smartctl", "ioctl", "health log", "nvme ioctl"}) {
    if (s.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool is_nvme_row(const StorageDevice& d) {
  const auto kind = first_kind_text(d.device_type, d.protocol, d.interface_);
  return kind && common::to_lower(*kind).find("nvme") != std::string::npos;
}

StorageDevice device_from_health_log(const NvmeHealthLog& log, bool windows) {
  auto as_int = [](std::uint64_t v) -> std::optional<std::int64_t> {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(v);
  };
  // One data unit is 1000 blocks of 512 bytes; a product past 64 bits is no figure at all.
  auto bytes = [&](std::uint64_t units) -> std::optional<std::int64_t> {
    constexpr std::uint64_t kUnit = 512000;
    if (units > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / kUnit)
      return std::nullopt;
    return static_cast<std::int64_t>(units * kUnit);
  };
  StorageDevice d;
  if (windows) {
    d.device = "\\\\.\\PhysicalDrive" + std::to_string(log.disk_index);
    d.source = std::string(kSourceWindowsNvmeIoctl);
  } else {
    d.device = "/dev/nvme" + std::to_string(log.disk_index - kLinuxNvmeIndexBase);
    d.source = std::string(kSourceLinuxNvmeIoctl);
  }
  d.index = log.disk_index;
  d.protocol = d.interface_ = d.device_type = "NVMe";
  d.smart_passed = log.smart_passed();
  d.health_remaining_percent = log.health_remaining_percent();
  d.wear_percent = log.wear_percent();
  d.temperature_c = log.temperature_c;
  d.available_spare_percent = static_cast<double>(log.available_spare);
  d.power_on_hours = as_int(log.power_on_hours);
  d.power_cycles = as_int(log.power_cycles);
  d.unsafe_shutdowns = as_int(log.unsafe_shutdowns);
  d.media_errors = as_int(log.media_errors);
  d.data_integrity_errors = as_int(log.error_log_entries);
  d.bytes_read = bytes(log.data_units_read);
  d.bytes_written = bytes(log.data_units_written);
  return d;
}

std::vector<StorageDevice> list_from_windows_nvme_ioctl(const DiskIndices& disk_indices) {
  std::vector<std::optional<int>> indices;
  for (const auto& i : disk_indices) {
    if (i && *i >= std::numeric_limits<int>::min() && *i <= std::numeric_limits<int>::max())
      indices.push_back(static_cast<int>(*i));
  }
  std::vector<StorageDevice> out;
  for (const auto& log : list_nvme_health(indices)) out.push_back(device_from_health_log(log));
  return out;
}

InventorySources default_sources() {
  InventorySources s;
  if constexpr (platform::kIsWindows) {
    s.system_list = [] { return list_from_powershell(); };
  } else {
    s.system_list = [] { return list_from_sysfs(); };
  }
  s.nvme_health = [](const DiskIndices& i) { return list_from_windows_nvme_ioctl(i); };
  s.smartctl_path = [] { return smartctl_path(); };
  s.smartctl_list = [](const std::filesystem::path& exe, const DiskIndices& i) {
    return list_from_smartctl(exe, i);
  };
  s.smart_needs_root = !platform::kIsWindows && !platform::is_admin();
  return s;
}

namespace {

// A source that throws (out of memory, a folder that cannot be made) contributes nothing.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception&) {
    return {};
  }
}

// NVMe health figures are believed only from smartctl or the health log itself.
StorageDevice without_untrusted_nvme_health(const StorageDevice& d) {
  StorageDevice c;
  c.device = d.device;
  c.index = d.index;
  c.model = d.model;
  c.serial = d.serial;
  c.firmware = d.firmware;
  c.protocol = d.protocol;
  c.interface_ = d.interface_;
  c.device_type = d.device_type;
  c.capacity_gb = d.capacity_gb;
  c.temperature_c = d.temperature_c;
  c.bytes_read = d.bytes_read;
  c.bytes_written = d.bytes_written;
  c.source = d.source;
  c.smartctl_type = d.smartctl_type;
  return c;
}

}  // namespace

std::vector<StorageDevice> build_inventory(const InventorySources& sources) {
  const auto system = guarded([&] { return sources.system_list(); });
  DiskIndices indices;
  for (const auto& d : system) {
    if (d.index) indices.push_back(d.index);
  }
  if (indices.empty()) indices.push_back(0);
  const auto health = guarded([&] { return sources.nvme_health(indices); });
  auto rows = system;
  if (!health.empty()) rows = merge_storage_lists(health, rows);
  bool smart_read = false;
  if (const auto exe = guarded([&] { return sources.smartctl_path(); })) {
    const auto smart = guarded([&] { return sources.smartctl_list(*exe, indices); });
    smart_read = !smart.empty();
    if (!smart.empty()) {
      rows = merge_storage_lists(smart, rows);
      // Once more, so that for NVMe drives the log's figures and name win over smartctl's.
      if (!health.empty()) rows = merge_storage_lists(health, rows);
    }
  }
  for (auto& d : rows) {
    if (is_nvme_row(d) && !source_has_real_nvme_smart(d.source))
      d = without_untrusted_nvme_health(d);
    if (!smart_read && sources.smart_needs_root && !d.smart_passed)
      d.source += " (SMART requer root)";
  }
  return rows;
}

}  // namespace detail

std::vector<StorageDevice> list_storage_devices() {
  try {
    return detail::build_inventory(detail::default_sources());
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<Json> devices_as_dicts(const std::vector<StorageDevice>& devices) {
  std::vector<Json> out;
  out.reserve(devices.size());
  for (const auto& d : devices) out.push_back(to_json(d));
  return out;
}

std::vector<Json> devices_as_dicts(const Json& items) {
  std::vector<Json> out;
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    if (item.is_object()) out.push_back(item);
  }
  return out;
}

std::vector<Json> devices_as_dicts() { return devices_as_dicts(list_storage_devices()); }

std::optional<Json> pick_primary_nvme(const std::vector<Json>& rows) {
  auto text = [](const Json& row, const char* key) -> std::optional<std::string> {
    auto s = common::get_string(row, key);
    return s && !s->empty() ? s : std::nullopt;
  };
  std::vector<const Json*> pool;
  for (const auto& row : rows) {
    const auto kind = detail::first_kind_text(text(row, "device_type"), text(row, "protocol"),
                                              text(row, "interface"));
    if (kind && common::to_lower(*kind).find("nvme") != std::string::npos) pool.push_back(&row);
  }
  if (pool.empty()) {
    for (const auto& row : rows) pool.push_back(&row);
  }
  if (pool.empty()) return std::nullopt;
  for (const auto* row : pool) {
    if (detail::number_or_numeric_text(detail::nested(*row, {"temperature_c"})) ||
        detail::number_or_numeric_text(detail::nested(*row, {"health_remaining_percent"})))
      return *row;
  }
  return *pool.front();
}

std::optional<Json> pick_primary_nvme(const std::vector<StorageDevice>& devices) {
  return pick_primary_nvme(devices_as_dicts(devices));
}

}  // namespace orvo::diskevents
