#include "diskevents/records/storage_device.h"

#include <gtest/gtest.h>

#include "diskevents/records/round_trip_test_util.h"

namespace orvo::diskevents {
namespace {

using common::Json;

StorageDevice full_drive() {
  StorageDevice d;
  d.device = "/dev/nvme0";
  d.index = 1000;
  d.model = "Samsung SSD 970 EVO Plus 500GB";
  d.serial = " S4EVNX0N123456 ";
  d.firmware = "2B2QEXM7";
  d.protocol = "NVMe";
  d.interface_ = "nvme";
  d.device_type = "NVMe";
  d.capacity_gb = 500.107;
  d.smart_passed = false;
  d.health_remaining_percent = 97.0;
  d.wear_percent = 3.0;
  d.available_spare_percent = 100.0;
  d.temperature_c = 38.5;
  d.power_on_hours = 12034;
  d.power_cycles = 1811;
  d.unsafe_shutdowns = 97;
  d.media_errors = 0;
  d.data_integrity_errors = 14;
  d.reallocated_sectors = 0;
  d.pending_sectors = 0;
  d.bytes_read = 9223372036854775807;  // counters keep every digit
  d.bytes_written = 61203472384000;
  d.source = "smartctl";
  return d;
}

TEST(StorageDeviceRecord, TravelsAsJsonWithItsKeysInOrder) {
  StorageDevice d;
  d.device = "/dev/sda";
  d.index = 0;
  d.interface_ = "ATA";
  d.capacity_gb = 128.036;
  d.smart_passed = true;
  d.media_errors = 0;
  EXPECT_EQ(common::dump(to_json(d)),
            R"({"device": "/dev/sda", "index": 0, "model": null, "serial": null, )"
            R"("firmware": null, "protocol": null, "interface": "ATA", "device_type": null, )"
            R"("capacity_gb": 128.036, "smart_passed": true, "health_remaining_percent": null, )"
            R"("wear_percent": null, "available_spare_percent": null, "temperature_c": null, )"
            R"("power_on_hours": null, "power_cycles": null, "unsafe_shutdowns": null, )"
            R"("media_errors": 0, "data_integrity_errors": null, "reallocated_sectors": null, )"
            R"("pending_sectors": null, "bytes_read": null, "bytes_written": null, )"
            R"("source": "unknown"})");
  records_test::expect_round_trip(d, storage_device_from_json);
  // The way smartctl reached the drive follows the source, and only when known.
  d.smartctl_type = "sat+megaraid,0";
  const auto j = to_json(d);
  EXPECT_EQ(j.size(), 25u);
  EXPECT_EQ((--j.end()).key(), "smartctl_type");
  records_test::expect_round_trip(d, storage_device_from_json);
  records_test::expect_round_trip(full_drive(), storage_device_from_json);
  records_test::expect_round_trip(StorageDevice{}, storage_device_from_json);
}

TEST(StorageDeviceRecord, ReadsOlderKeysAndIgnoresWrongTypes) {
  const struct {
    const char* json;
    std::optional<double> health;
    std::optional<double> spare;
  } cases[] = {
      {R"({"health_percent": 88.5, "available_spare": 40})", 88.5, 40.0},
      // The current key wins over the older one.
      {R"({"health_remaining_percent": 90, "health_percent": 10, "available_spare_percent": 7,
           "available_spare": 1})",
       90.0, 7.0},
      // A current key of the wrong type gives way to the older key.
      {R"({"health_remaining_percent": "90", "health_percent": 12})", 12.0, std::nullopt},
      {R"({"available_spare": "100%"})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto d = storage_device_from_json(Json::parse(c.json));
    EXPECT_EQ(d.health_remaining_percent, c.health) << c.json;
    EXPECT_EQ(d.available_spare_percent, c.spare) << c.json;
    // The older keys are never written.
    EXPECT_FALSE(to_json(d).contains("health_percent"));
    EXPECT_FALSE(to_json(d).contains("available_spare"));
  }

  const auto tolerant = storage_device_from_json(Json::parse(
      R"({"device": 7, "index": "x", "capacity_gb": "big", "smart_passed": 1, "source": null,
          "media_errors": 2.5, "extra": true})"));
  EXPECT_EQ(tolerant, StorageDevice{});
  for (const char* not_a_record : {"null", "[1, 2]", "\"drive\"", "3"}) {
    EXPECT_EQ(storage_device_from_json(Json::parse(not_a_record)), StorageDevice{});
  }
}

}  // namespace
}  // namespace orvo::diskevents
