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
// makers' order whatever their hwmon numbers, and every readable zone is an ACPI zone.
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
  const auto zone = [](const char* name, double v) {
    return Json{{"name", name},
                {"value", v},
                {"hardware", "ACPI Thermal Zone"},
                {"hardware_type", "Motherboard"},
                {"source", "Windows ACPI"}};
  };
  EXPECT_EQ(temps,
            Json::array({zone("Zona termica ACPI #0", 47.0), zone("Zona termica ACPI #1", 52.5)}))
      << common::dump(temps);
  EXPECT_EQ(r.sources, (std::vector<std::string>{"Dell", "Lenovo", "ACPI"}));

  const auto res = make_result(r);
  EXPECT_EQ(res.source, "Dell+Lenovo+ACPI");
  EXPECT_EQ(res.model, "Latitude 5420");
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
