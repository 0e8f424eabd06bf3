// The bridge's in-process back-end over recorded hwmon trees and a powercap tree.
#include <gtest/gtest.h>

#include <atomic>

#include "sensors/oem_probe.h"
#include "sensors/sensor_bridge_detail.h"
#include "sensors/sensor_bridge_test_util.h"

namespace orvo::sensors {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing_support::wait_until;

const fs::path kHwmon = ORVO_TESTDATA "/hwmon";

SystemSensorRoots roots(const fs::path& hwmon, const fs::path& powercap = "/nonexistent") {
  return SystemSensorRoots{hwmon, powercap};
}

std::vector<std::string> names(const Json& rows, const char* key = "name") {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.value(key, "") + "@" + r.value("hardware", ""));
  return out;
}

TEST(SystemSensorReader, ADesktopTreeWithCpuSuperIoAndSmcChips) {
  detail::SystemSensorReader reader(roots(kHwmon / "node_exporter/sys/class/hwmon"),
                                    common::steady_seconds);
  const Json p = reader.read();
  EXPECT_EQ(p["available"], true);
  EXPECT_EQ(p["source"], "Linux hwmon (embutido)");
  EXPECT_FALSE(p.contains("error"));
  // The package ("Physical id") and the hottest core of the two coretemp chips.
  EXPECT_EQ(p["cpu_package_temperature_c"], 55.0);
  EXPECT_EQ(p["cpu_max_core_temperature_c"], 54.0);
  EXPECT_TRUE(p["cpu_package_power_w"].is_null());
  // The Apple SMC keeps its inputs and name in its device folder; a stopped fan reads 0.
  EXPECT_EQ(names(p["fans"]), (std::vector<std::string>{"Left side@applesmc", "Right side@applesmc",
                                                        "Fan 2@nct6779"}));
  EXPECT_EQ(p["fans"][0]["rpm"], 0.0);
  EXPECT_EQ(p["fans"][2]["rpm"], 1098.0);
  EXPECT_EQ(p["fans"][0]["hardware_type"], "EmbeddedController");
  EXPECT_EQ(names(p["voltages"]), (std::vector<std::string>{"in0@nct6779", "in1@nct6779"}));
  EXPECT_EQ(p["voltages"][0]["volts"], 0.792);
  EXPECT_EQ(p["voltages"][0]["hardware_type"], "SuperIO");
  // Chips with readings, a folder without a name file under its own name; the chips without
  // standard inputs (asus, bogus) are left out.
  EXPECT_EQ(names(p["hardware"]),
            (std::vector<std::string>{"coretemp@", "coretemp@", "applesmc@", "nct6779@", "hwmon4@",
                                      "mt7996_phy0_0@", "mt7996_phy0_1@", "mt7996_phy0_2@"}));
  EXPECT_EQ(p["hardware"][0]["type"], "Cpu");
  EXPECT_EQ(p["hardware"][0]["sensor_count"], 5);
  EXPECT_FALSE(p["hardware"][4].contains("type"));
  EXPECT_EQ(p["all_temperatures"].size(), 15u);
  EXPECT_EQ(p["cpu_sensors"].size(), 10u);
  EXPECT_EQ(p["cpu_sensors"][0]["name"], "Physical id 0");
  EXPECT_EQ(p["cpu_sensors"][0]["hardware_type"], "Cpu");
}

TEST(SystemSensorReader, RyzenTctlAndNvmeRows) {
  detail::SystemSensorReader reader(roots(kHwmon / "telegraf_nvme_k10temp/sys/class/hwmon"),
                                    common::steady_seconds);
  const Json p = reader.read();
  EXPECT_EQ(p["cpu_package_temperature_c"], 33.25);
  EXPECT_EQ(p["cpu_max_core_temperature_c"], 33.25);  // Tccd1
  EXPECT_EQ(names(p["all_temperatures"]),
            (std::vector<std::string>{"Composite@nvme", "Sensor 1@nvme", "Sensor 2@nvme",
                                      "Tctl@k10temp", "Tccd1@k10temp"}));
  EXPECT_EQ(p["all_temperatures"][0]["hardware_type"], "Storage");
  EXPECT_EQ(p["all_temperatures"][2]["value"], 38.85);
  EXPECT_TRUE(p["motherboard_temperatures"].empty());
}

TEST(SystemSensorReader, AGpuChipFillsTheSnapshotsGpuTemperature) {
  detail::SystemSensorReader reader(roots(kHwmon / "lact_amd_rx6900xt"), common::steady_seconds);
  const Json p = reader.read();
  EXPECT_TRUE(p["cpu_package_temperature_c"].is_null());
  EXPECT_EQ(names(p["voltages"]), std::vector<std::string>{"vddgfx@amdgpu"});
  const auto s = detail::derive_snapshot(p, 0.5, std::nullopt);
  EXPECT_EQ(s.gpu_temperature_c, 56.0);  // edge
  EXPECT_EQ(s.cpu_package_temperature_c, std::nullopt);
  EXPECT_TRUE(s.available);
  // The card's power channel (PPT) and its fan, stopped at idle.
  EXPECT_EQ(s.gpu_power_w, 36.0);
  EXPECT_EQ(names(p["fans"]), std::vector<std::string>{"Fan 1@amdgpu"});
  EXPECT_EQ(p["fans"][0]["rpm"], 0.0);
}

TEST(SystemSensorReader, GpuPowerChannels) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;  // of an amdgpu chip
    std::optional<double> watts;
  };
  const Case cases[] = {
      {"the average where the driver keeps one",
       {{"power1_average", "3103000"}, {"power1_input", "3142000"}, {"power1_label", "PPT"}},
       3.103},
      {"else the instant reading", {{"power1_input", "41045000"}}, 41.045},
      {"no power channel", {{"power2_max", "150000000"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    orvo::testing::TempDir t;
    orvo::testing::write_text(t / "hwmon0" / "name", "amdgpu\n");
    orvo::testing::write_text(t / "hwmon0" / "temp1_input", "44000\n");
    for (const auto& [file, text] : c.files) {
      orvo::testing::write_text(t / "hwmon0" / file, std::string(text) + "\n");
    }
    detail::SystemSensorReader reader(roots(t.path()), common::steady_seconds);
    EXPECT_EQ(detail::derive_snapshot(reader.read(), 0.5, std::nullopt).gpu_power_w, c.watts);
  }
}

TEST(SystemSensorReader, BoardTemperaturesComeFromBoardChipsOnly) {
  orvo::testing::TempDir t;
  auto chip = [&](const char* dir, const char* name, const char* label, const char* milli) {
    orvo::testing::write_text(t / dir / "name", std::string(name) + "\n");
    orvo::testing::write_text(t / dir / "temp1_input", std::string(milli) + "\n");
    if (label) orvo::testing::write_text(t / dir / "temp1_label", std::string(label) + "\n");
  };
  chip("hwmon0", "acpitz", nullptr, "41000");
  chip("hwmon1", "nct6798", "SYSTIN", "36000");
  chip("hwmon2", "nct6798", "CPUTIN", "52000");
  chip("hwmon3", "iwlwifi_1", nullptr, "44000");
  chip("hwmon4", "nvme", "Composite", "39000");
  detail::SystemSensorReader reader(roots(t.path()), common::steady_seconds);
  const Json p = reader.read();
  EXPECT_EQ(names(p["motherboard_temperatures"]),
            (std::vector<std::string>{"temp1@acpitz", "SYSTIN@nct6798", "CPUTIN@nct6798"}));
  const auto s = detail::derive_snapshot(p, 0.5, std::nullopt);
  EXPECT_TRUE(s.available);
}

TEST(SystemSensorReader, NothingReadable) {
  orvo::testing::TempDir t;
  detail::SystemSensorReader reader(roots(t.path(), t.path()), common::steady_seconds);
  const Json p = reader.read();
  EXPECT_EQ(p["available"], false);
  EXPECT_EQ(p["error"], bridge_text::kSystemSensorsNone);
  const auto s = detail::derive_snapshot(p, 0.5, std::nullopt);
  EXPECT_FALSE(s.available);
  EXPECT_EQ(s.error, bridge_text::kSystemSensorsNone);
}

TEST(SystemSensorReader, PackagePowerFromTheEnergyCounters) {
  orvo::testing::TempDir t;
  auto zone = [&](const char* dir, const char* name, std::optional<double> joules) {
    orvo::testing::write_text(t / dir / "name", std::string(name) + "\n");
    orvo::testing::write_text(t / dir / "max_energy_range_uj", "262143328850\n");
    if (joules) {
      orvo::testing::write_text(t / dir / "energy_uj",
                                std::to_string(static_cast<long long>(*joules * 1e6)) + "\n");
    }
  };
  // Two packages; a sub-zone, the MMIO copy of package 0 and the platform zone are not added.
  auto write_all = [&](double p0, double p1) {
    zone("intel-rapl:0", "package-0", p0);
    zone("intel-rapl:0:0", "core", p0 / 2);
    zone("intel-rapl:1", "package-1", p1);
    zone("intel-rapl-mmio:0", "package-0", p0);
    zone("intel-rapl:2", "psys", p0 * 3);
  };
  std::atomic<double> now{100.0};
  detail::SystemSensorReader reader(roots("/nonexistent", t.path()), [&] { return now.load(); });

  write_all(1000.0, 500.0);
  Json p = reader.read();
  EXPECT_TRUE(p["cpu_package_power_w"].is_null());  // one reading is no rate
  EXPECT_EQ(p["available"], false);

  write_all(1030.0, 510.0);
  now = 102.0;
  p = reader.read();
  EXPECT_DOUBLE_EQ(p["cpu_package_power_w"].get<double>(), 20.0);
  EXPECT_EQ(p["available"], true);

  // Package 0's counter wraps at 262143.32885 J.
  write_all(5.0, 520.0);
  now = 103.0;
  p = reader.read();
  EXPECT_NEAR(p["cpu_package_power_w"].get<double>(), (262143.32885 - 1030.0 + 5.0) + 10.0, 1e-6);

  // A counter that cannot be read (no administrator rights) gives no power.
  fs::remove(t / "intel-rapl:0" / "energy_uj");
  fs::remove(t / "intel-rapl:1" / "energy_uj");
  fs::remove(t / "intel-rapl-mmio:0" / "energy_uj");
  now = 104.0;
  EXPECT_TRUE(reader.read()["cpu_package_power_w"].is_null());

  // Without root that is the reason, and the hardware rows say it for each package.
  for (const bool root : {false, true}) {
    detail::SystemSensorReader unprivileged(
        roots("/nonexistent", t.path()), [&] { return now.load(); }, [root] { return root; });
    p = unprivileged.read();
    EXPECT_TRUE(p["cpu_package_power_w"].is_null());
    EXPECT_EQ(names(p["hardware"]),
              root ? std::vector<std::string>{}
                   : (std::vector<std::string>{"RAPL package-0 (potência requer root)@",
                                               "RAPL package-1 (potência requer root)@"}));
  }
}

TEST(SystemSensorReader, TheVendorProbesRowForAnEmbeddedControllerFanReplacesItsOwn) {
  orvo::testing::TempDir sys;
  orvo::testing::write_text(sys / "class/hwmon/hwmon0/name", "thinkpad\n");
  orvo::testing::write_text(sys / "class/hwmon/hwmon0/fan1_input", "2100\n");
  orvo::testing::write_text(sys / "class/hwmon/hwmon1/name", "coretemp\n");
  orvo::testing::write_text(sys / "class/hwmon/hwmon1/temp1_input", "47000\n");
  detail::SystemSensorReader reader(roots(sys / "class/hwmon"), common::steady_seconds);
  Json p = reader.read();
  EXPECT_EQ(names(p["fans"]), std::vector<std::string>{"Fan 1@thinkpad"});

  oem::augment_payload(p, oem::make_result(oem::probe_linux(sys.path())));
  ASSERT_EQ(p["fans"].size(), 1u);
  EXPECT_EQ(p["fans"][0]["rpm"], 2100);
  EXPECT_EQ(p["fans"][0]["source"], "Lenovo WMI");
  EXPECT_EQ(p["source"], "Linux hwmon (embutido) + Lenovo");
  EXPECT_EQ(p["oem_source"], "Lenovo");
}

TEST(SystemSensorReader, ChipKinds) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"coretemp", "Cpu"},
      {"k10temp", "Cpu"},
      {"amdgpu", "Gpu"},
      {"nvme", "Storage"},
      {"nct6798", "SuperIO"},
      {"it8728", "SuperIO"},
      {"thinkpad", "EmbeddedController"},
      {"acpitz", "Motherboard"},
      {"pch_cannonlake", "Motherboard"},
      {"iwlwifi_1", std::nullopt},
      {"xen", std::nullopt},
  };
  for (const auto& [chip, kind] : cases) EXPECT_EQ(detail::hwmon_chip_kind(chip), kind) << chip;
}

TEST(SystemSensorReader, TheBridgeReadsItOnItsOwnCadence) {
  BridgeConfig c = testing_support::quick_config();
  c.system_sensors = roots(kHwmon / "node_exporter/sys/class/hwmon");
  std::atomic<int> merges{0};
  c.vendor_merge = [&](const SensorPayload& p) {
    ++merges;
    return p;
  };
  LibreSensorBridge bridge(c);
  ASSERT_TRUE(wait_until([&] { return merges >= 3; }));
  const auto s = bridge.snapshot();
  EXPECT_TRUE(s.available);
  EXPECT_EQ(s.source, "Linux hwmon (embutido)");
  EXPECT_EQ(s.cpu_package_temperature_c, 55.0);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_TRUE(bridge.close());
}

}  // namespace
}  // namespace orvo::sensors
