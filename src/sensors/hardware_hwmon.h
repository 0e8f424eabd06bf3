// The Linux kernel's sensor chips under /sys/class/hwmon, read as the live snapshot's
// temperature chain and the bridge's in-process back-end need them: chips with their driver
// names, and each chip's temperature, fan, voltage and power inputs, and which device a sensor
// name belongs to. Takes a root folder so tests read
// fixture trees; an unreadable chip or input is skipped. Stateless and thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::sensors::detail {

struct HwmonChip {
  std::string
      name;  // the driver's name ("coretemp", "k10temp", "nct6775"); the folder's without one
  std::filesystem::path dir;
};

// The chips under root in their kernel order (hwmon2 before hwmon10).
std::vector<HwmonChip> list_hwmon_chips(const std::filesystem::path& root);

struct HwmonInput {
  int index = 0;
  std::optional<std::string> label;
  double value = 0;  // in the sensor's natural unit: °C, rpm, V or W
};

enum class HwmonKind { temperature, fan, voltage, power };

// The chip's inputs of one kind in index order. Older drivers keep them in the chip's device
// folder, which is read when the chip's own folder has none. A power channel is its average
// (powerN_average) where the driver keeps one, else its instant reading (powerN_input).
std::vector<HwmonInput> read_hwmon_inputs(const HwmonChip& chip, HwmonKind kind);

// What a kernel sensor name (an hwmon chip's driver, a thermal zone's type) says of the CPU:
// it measures the CPU; it belongs to another device (a GPU, a drive, the chipset's PCH, a radio,
// memory, a battery, a PCIe card), whose reading is never the CPU's; or it does not say (a board
// or firmware sensor).
enum class SensorOwner { cpu, device, unknown };
SensorOwner sensor_owner(std::string_view kernel_name);
// The same for a chip, which also belongs to a device when it sits on a PCI function (a card or
// an on-board PCIe chip) and its name does not name the CPU.
SensorOwner sensor_owner(const HwmonChip& chip);

// A small sysfs or procfs file up to its first NUL; nullopt when it cannot be read.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

}  // namespace orvo::sensors::detail
