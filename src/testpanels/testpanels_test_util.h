// Shared by this library's tests: the recorded inventory records and sensor readings the panels
// are built and fed from.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/json.h"
#include "inventory/system_inventory.h"
#include "sensors/sensor_bridge.h"
#include "sensors/sensor_bridge_detail.h"
#include "testing/test_util.h"
#include "window/kit/inventory_cache.h"

namespace orvo::testpanels::test {

inline const std::filesystem::path kData = ORVO_TESTDATA;

inline common::Json fixture_json(const std::string& name) {
  return common::parse_json(orvo::testing::slurp(kData / name)).value();
}

inline inventory::CpuInfo recorded_cpu() {
  return inventory::cpu_from_cim({fixture_json("cim/processor_single.json")});
}

inline inventory::MotherboardInfo recorded_board(const std::string& file) {
  return inventory::motherboard_from_board(fixture_json("cim/" + file));
}

// An inventory facade that answers the given records and nothing slow.
inline std::shared_ptr<window::SystemInventoryFacade> inventory_of(
    inventory::CpuInfo cpu, inventory::MotherboardInfo board = {}) {
  window::InventoryReaders r;
  r.cpu = [cpu] { return cpu; };
  r.ram = [] { return inventory::RamSummary{}; };
  r.gpu = [] { return inventory::GpuInfo{}; };
  r.motherboard = [board] { return board; };
  return std::make_shared<window::SystemInventoryFacade>(r);
}

// The in-process sensor reader's first snapshot of a recorded hwmon tree.
inline sensors::SensorSnapshot hwmon_reading(const std::string& tree) {
  sensors::detail::SystemSensorReader reader(
      sensors::SystemSensorRoots{kData / "hwmon" / tree / "sys/class/hwmon", "/nonexistent"},
      [] { return 100.0; }, [] { return false; });
  return sensors::detail::derive_snapshot(reader.read(), 1.0, std::nullopt);
}

inline sensors::SensorSnapshot reading_of(const std::string& json) {
  return sensors::sensor_snapshot_from_json(common::parse_json(json).value());
}

}  // namespace orvo::testpanels::test
