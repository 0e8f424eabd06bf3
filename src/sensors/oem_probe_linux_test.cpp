#include <gtest/gtest.h>

#include "sensors/oem_probe.h"
#include "testing/test_util.h"

namespace orvo::sensors::oem {
namespace {
namespace fs = std::filesystem;
using common::Json;

const fs::path kSys = fs::path(ORVO_TESTDATA) / "oem" / "linux_sys";

// Recorded chips (coretemp, a Super-I/O and an ASUS chip without fans) beside hand-made
// embedded-controller chips and thermal zones: only the makers' fan drivers give fans, in the
// makers' order whatever their hwmon numbers, and every readable zone keeps its kernel type.
TEST(OemLinuxProbe, FixtureTreeGivesTheVendorRows) {
  const auto r = probe_linux(kSys);
  EXPECT_EQ(r.manufacturer, "Dell Inc.");
  EXPECT_EQ(r.model, "Latitude 5420");
  EXPECT_EQ(r.system_sku, "0A01");

  Json fans = Json::array(), temps = Json::array();
  for (const auto& f : r.fans) fans.push_back(sensors::to_json(f));
  for (const auto& t : r.temps) temps.push_back(sensors::to_json(t));
  const auto row = [](const char* name, double v, const char* hw, const char* src) {
    return Json{{"name", name},
                {"value", v},
                {"rpm", v},
                {"hardware", hw},
                {"hardware_type", "EmbeddedController"},
                {"source", src}};
  };
  const auto dell = "Dell Embedded Controller (WMI)", lenovo = "Lenovo Gamezone (WMI)";
  EXPECT_EQ(fans, Json::array({row("Processor Fan", 2400, dell, "Dell WMI"),
                               row("Fan 10", 1850, dell, "Dell WMI"),
                               row("Fan 1", 2950, lenovo, "Lenovo WMI"),
                               row("Fan 2", 0, lenovo, "Lenovo WMI")}))
      << common::dump(fans);
  const auto zone = [](const char* name, double v, const char* kind) {
    return Json{{"name", name},
                {"value", v},
                {"hardware", "ACPI Thermal Zone"},
                {"hardware_type", kind},
                {"source", "Windows ACPI"}};
  };
  EXPECT_EQ(temps,
            Json::array({zone("acpitz", 47.0, "Motherboard"), zone("x86_pkg_temp", 52.5, "Cpu")}))
      << common::dump(temps);
  EXPECT_EQ(r.sources, (std::vector<std::string>{"Dell", "Lenovo", "ACPI"}));

  const auto res = make_result(r);
  EXPECT_EQ(res.source, "Dell+Lenovo+ACPI");
  EXPECT_EQ(res.model, "Latitude 5420");
}

// Which zone stands in for a package temperature the sensor chips did not give.
TEST(OemLinuxProbe, OnlyTheCpusZonesOrALoneFirmwareZoneGiveThePackage) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> zones;  // type, millidegrees
    std::optional<double> package;
  };
  const Case cases[] = {
      {"the recorded laptop's package zone beside its firmware zone",
       {{"acpitz", "47000"}, {"INT3400 Thermal", "8000"}, {"x86_pkg_temp", "52500"}},
       52.5},
      {"an ARM board's CPU zone", {{"gpu-thermal", "61000"}, {"cpu-thermal", "48000"}}, 48.0},
      {"a lone firmware zone", {{"acpitz", "45000"}}, 45.0},
      {"a lone Wi-Fi zone is not the CPU", {{"iwlwifi_1", "45000"}}, std::nullopt},
      {"nor the chipset's beside a firmware zone",
       {{"pch_cannonlake", "58000"}, {"acpitz", "44000"}},
       44.0},
      {"two zones of no telling", {{"acpitz", "44000"}, {"SEN1", "39000"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    for (std::size_t i = 0; i < c.zones.size(); ++i) {
      const auto z = dir / "class" / "thermal" / ("thermal_zone" + std::to_string(i));
      testing::write_text(z / "type", std::string(c.zones[i].first) + "\n");
      testing::write_text(z / "temp", std::string(c.zones[i].second) + "\n");
    }
    Json payload = Json::object();
    augment_payload(payload, make_result(probe_linux(dir.path())));
    const auto got = payload.contains("cpu_package_temperature_c")
                         ? std::optional<double>(payload["cpu_package_temperature_c"])
                         : std::nullopt;
    EXPECT_EQ(got, c.package) << common::dump(payload);
  }
}

TEST(OemLinuxProbe, MissingTreeGivesNothing) {
  testing::TempDir dir;
  EXPECT_EQ(probe_linux(dir / "no-sys"), ProbeReadings{});
  testing::write_text(dir / "sys" / "class" / "hwmon" / "hwmon0" / "name", "asus\n");
  testing::write_text(dir / "sys" / "class" / "hwmon" / "hwmon0" / "fan1_input", "");
  testing::write_text(dir / "sys" / "class" / "thermal" / "thermal_zone0" / "temp", "hot\n");
  testing::write_text(dir / "sys" / "class" / "dmi" / "id" / "sys_vendor", "  \n");
  EXPECT_EQ(probe_linux(dir / "sys"), ProbeReadings{});
}

}  // namespace
}  // namespace orvo::sensors::oem
