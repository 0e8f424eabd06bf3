// Linux's own view of its disks, read from /sys/block in place of Windows' storage cmdlets:
// identity, size, rotation, transport and the removable flag. Health comes from the other
// sources. Only disk families with a disk number (see linux_disk_index) are listed, which
// leaves out loop, RAM, device-mapper and optical devices; an NVMe namespace is numbered after
// the controller its device link leads to.
#include <algorithm>

#include "common/numbers.h"
#include "common/regex.h"
#include "common/text.h"
#include "diskevents/storage.h"
#include "platform/files.h"

namespace orvo::diskevents::detail {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> attr(const fs::path& p) {
  const auto raw = platform::read_file(p);
  if (!raw) return std::nullopt;
  auto s = common::sanitize_utf8(*raw);
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  s = common::trim(s);
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

// The unit serial number page (VPD 80h) that SCSI and ATA disks expose.
std::optional<std::string> vpd_serial(const fs::path& p) {
  const auto raw = platform::read_file(p);
  if (!raw || raw->size() < 4 || static_cast<unsigned char>((*raw)[1]) != 0x80) return std::nullopt;
  const std::size_t len =
      (static_cast<unsigned char>((*raw)[2]) << 8) | static_cast<unsigned char>((*raw)[3]);
  auto s = common::sanitize_utf8(raw->substr(4, len));
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  s = common::trim(s);
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

// The bus a SCSI-layer disk hangs on, from where the kernel put it in the device tree.
std::string scsi_transport(const fs::path& block_entry) {
  std::error_code ec;
  const auto real = fs::canonical(block_entry, ec);
  if (ec) return "SCSI";
  static const common::Regex ata(R"(^ata\d+$)");
  bool is_ata = false, is_sas = false;
  for (const auto& part : real) {
    const auto s = part.string();
    if (s.rfind("usb", 0) == 0) return "USB";
    if (ata.full_match(s)) is_ata = true;
    if (s.rfind("end_device-", 0) == 0) is_sas = true;
  }
  return is_ata ? "ATA" : is_sas ? "SAS" : "SCSI";
}

struct Found {
  std::string block;  // name under /sys/block
  std::int64_t index;
};

std::optional<int> controller_number(const std::string& name) {
  static const common::Regex ctrl(R"(nvme(\d{1,3}))");
  const auto m = ctrl.full_match(name);
  if (!m) return std::nullopt;
  const auto n = common::parse_int((*m)[1]);
  return n && *n < kLinuxIndexFamilySize ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
}

// The controller (/dev/nvme{N}) behind an NVMe namespace, by the namespace's device link. The
// digit in the block name is the subsystem's number wherever the kernel is built for multipath,
// which need not be the controller's. A multipath namespace hangs on its subsystem, which links
// every controller that reaches it; the lowest of them stands for the drive.
std::optional<std::int64_t> nvme_controller_index(const fs::path& block_entry) {
  std::error_code ec;
  const auto parent = fs::canonical(block_entry / "device", ec);
  if (ec) return std::nullopt;
  std::optional<int> found = controller_number(parent.filename().string());
  if (!found) {
    for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const auto n = controller_number(it->path().filename().string());
      if (n && (!found || *n < *found)) found = n;
    }
  }
  if (!found) return std::nullopt;
  return kLinuxNvmeIndexBase + *found;
}

StorageDevice read_disk(const fs::path& sys_block, const Found& f) {
  const auto entry = sys_block / f.block;
  const auto dev = entry / "device";
  StorageDevice d;
  d.index = f.index;
  std::string transport;
  if (f.block.rfind("nvme", 0) == 0) {
    d.device = "/dev/nvme" + std::to_string(f.index - kLinuxNvmeIndexBase);
    transport = "NVMe";
    d.model = attr(dev / "model");
    d.serial = attr(dev / "serial");
    d.firmware = attr(dev / "firmware_rev");
  } else if (f.block.rfind("sd", 0) == 0) {
    d.device = "/dev/" + f.block;
    transport = scsi_transport(entry);
    const auto vendor = attr(dev / "vendor");
    const auto model = attr(dev / "model");
    // libata reports every disk's vendor as "ATA"; other vendors belong in the name.
    if (vendor && *vendor != "ATA" && model) {
      d.model = *vendor + " " + *model;
    } else {
      d.model = model;
    }
    d.serial = vpd_serial(dev / "vpd_pg80");
    d.firmware = attr(dev / "rev");
  } else if (f.block.rfind("vd", 0) == 0) {
    d.device = "/dev/" + f.block;
    transport = "VirtIO";
    d.serial = attr(entry / "serial");
  } else {
    d.device = "/dev/" + f.block;
    transport = attr(dev / "type").value_or("MMC");
    d.model = attr(dev / "name");
    d.serial = attr(dev / "serial");
    d.firmware = attr(dev / "fwrev");
  }
  d.protocol = d.interface_ = transport;

  const bool removable = attr(entry / "removable") == "1";
  const bool usb = is_usb_bus(transport, transport, removable ? "removable" : "");
  if (transport == "NVMe") {
    d.device_type = "NVMe";
  } else if (!usb) {
    // Behind USB bridges and card readers the rotation flag is the kernel's default, not a
    // reading, so it says nothing about the medium there.
    const auto rot = attr(entry / "queue" / "rotational");
    if (rot == "0") d.device_type = "SSD";
    if (rot == "1") d.device_type = "HDD";
  }
  if (const auto sectors = common::parse_int(attr(entry / "size").value_or(""));
      sectors && *sectors > 0) {
    d.capacity_gb = common::round_half_even(static_cast<double>(*sectors) * 512.0 / 1e9, 3);
  }
  d.source = std::string(kSourceSysfs);
  return d;
}

}  // namespace

std::vector<StorageDevice> list_from_sysfs(const fs::path& sys_root) {
  const auto sys_block = sys_root / "block";
  std::vector<Found> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator(sys_block, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const auto name = it->path().filename().string();
    auto index = linux_disk_index(name);
    if (index && name.rfind("nvme", 0) == 0) index = nvme_controller_index(it->path());
    if (index) found.push_back({name, *index});
  }
  // Namespaces of one NVMe controller share its number: the first namespace speaks for it.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.index != b.index ? a.index < b.index : a.block < b.block;
  });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const Found& a, const Found& b) { return a.index == b.index; }),
              found.end());
  std::vector<StorageDevice> out;
  for (const auto& f : found) out.push_back(read_disk(sys_block, f));
  return out;
}

}  // namespace orvo::diskevents::detail
