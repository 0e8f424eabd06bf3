#include <gtest/gtest.h>

#include "common/text.h"
#include "sensors/sensor_probe.h"
#include "testing/test_util.h"

namespace orvo::sensors::sensor_probe {
namespace {

namespace fs = std::filesystem;
using common::Json;

// The probe's /sys tree (recorded chips beside hand-made ones, zones and identity), copied so
// that a graphics card, powercap zones and the firmware's serial number can be added to it.
struct SysTree {
  testing::TempDir dir;
  fs::path root = dir / "sys";
  SysTree() {
    fs::copy(fs::path(ORVO_TESTDATA) / "oem" / "linux_sys", root,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path gpu = root / "class" / "hwmon" / "hwmon7";
    testing::write_text(gpu / "name", "amdgpu\n");
    testing::write_text(gpu / "temp1_input", "56000\n");
    testing::write_text(gpu / "temp1_label", "edge\n");
    testing::write_text(gpu / "power1_average", "36000000\n");
    testing::write_text(gpu / "uevent", "");  // not a channel file
    testing::write_text(gpu / "device" / "uevent",
                        "DRIVER=amdgpu\nPCI_CLASS=30000\nPCI_SLOT_NAME=0000:09:00.0\n");
    const fs::path rapl = root / "class" / "powercap" / "intel-rapl:0";
    testing::write_text(rapl / "name", "package-0\n");
    testing::write_text(rapl / "energy_uj", "81238123\n");
    testing::write_text(rapl / "max_energy_range_uj", "262143328850\n");
    // A zone whose counter only the administrator may read.
    testing::write_text(root / "class" / "powercap" / "intel-rapl:1" / "name", "package-1\n");
    testing::write_text(root / "class" / "dmi" / "id" / "product_serial", "5CD1234XYZ\n");
  }
};

TEST(LinuxSources, WhatTheKernelPublishesForTheSensorReaders) {
  SysTree sys;
  const Json j = read_linux_sources(sys.root);
  EXPECT_EQ(j["dmi"], (Json{{"sys_vendor", "Dell Inc."},
                            {"product_name", "Latitude 5420"},
                            {"product_sku", "0A01"}}));

  std::vector<std::string> chips;
  for (const auto& c : j["hwmon"])
    chips.push_back(c["chip"].get<std::string>() + "=" + c["name"].get<std::string>());
  EXPECT_EQ(chips, (std::vector<std::string>{"hwmon0=coretemp", "hwmon2=thinkpad", "hwmon3=nct6779",
                                             "hwmon6=asus", "hwmon7=amdgpu", "hwmon12=dell_smm"}));
  const Json& gpu = j["hwmon"][4];
  EXPECT_EQ(gpu["driver"], "amdgpu");
  EXPECT_EQ(gpu["pci_slot"], "0000:09:00.0");
  EXPECT_EQ(
      gpu["files"],
      (Json{{"power1_average", "36000000"}, {"temp1_input", "56000"}, {"temp1_label", "edge"}}));
  EXPECT_EQ(j["hwmon"][3]["files"], (Json{{"pwm1_enable", "2"}})) << j["hwmon"][3].dump();
  EXPECT_TRUE(j["hwmon"][0]["driver"].is_null());

  // Zones in kernel order, each with its type; one without a reading says so.
  Json zones = Json::array();
  for (const auto& z : j["thermal_zones"]) {
    zones.push_back(Json::array({z["zone"], z["type"], z["temp"]}));
  }
  EXPECT_EQ(zones, Json::parse(R"([["thermal_zone0", "acpitz", "47000"],
                                   ["thermal_zone1", "INT3400 Thermal", "8000"],
                                   ["thermal_zone2", "B0D4", null],
                                   ["thermal_zone10", "x86_pkg_temp", "52500"],
                                   ["thermal_zone11", "iwlwifi_1", "-273200"]])"));

  EXPECT_EQ(j["powercap"], Json::parse(R"([
      {"zone": "intel-rapl:0", "name": "package-0", "energy_uj": "81238123",
       "max_energy_range_uj": "262143328850"},
      {"zone": "intel-rapl:1", "name": "package-1", "energy_uj": null,
       "max_energy_range_uj": null}])"));

  // A tree without any of it.
  testing::TempDir empty;
  EXPECT_EQ(read_linux_sources(empty / "sys"),
            Json::parse(R"({"dmi": {}, "hwmon": [], "thermal_zones": [], "powercap": []})"));
}

TEST(LinuxSources, ACaptureOnLinuxCarriesThemInItsFiles) {
  SysTree sys;
  CaptureEnv env;
  env.run_ps = [](std::string_view, double) { return PsOutput{"", "not windows", 1}; };
  env.oem_app_logic = [] { return Json{{"ok", true}, {"data", Json::object()}}; };
  env.sensor_helper = [] { return Json{{"ok", false}}; };
  env.is_admin = [] { return true; };
  env.exe_dir = [] { return std::string("/opt/orvo"); };
  env.local_now = [] { return std::tm{}; };
  env.linux_sources = [&] { return read_linux_sources(sys.root); };
  const auto report = run_capture({}, env);

  const Json j = to_json(report);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"application", "generated_at", "admin", "exe_dir",
                                            "powershell_exit", "powershell_stderr", "wmi_dump",
                                            "app_oem_probe", "sensor_helper", "linux_sources",
                                            "summary"}));
  const std::string txt = format_txt(report);
  for (const char* line :
       {"=== Linux (/sys) ===", "DMI: Dell Inc. / Latitude 5420 / SKU 0A01 / placa N/D",
        "  hwmon7 amdgpu: 3 arquivos, driver=amdgpu pci=0000:09:00.0",
        "  thermal_zone10 x86_pkg_temp = 52500", "  intel-rapl:1 package-1 energy_uj=N/D"}) {
    EXPECT_NE(txt.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << txt;
  }
  EXPECT_EQ(txt.find("5CD1234XYZ"), std::string::npos);
  EXPECT_EQ(j.dump().find("5CD1234XYZ"), std::string::npos);
}

}  // namespace
}  // namespace orvo::sensors::sensor_probe
