#include "sensors/oem_vendor_rules.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/files.h"

namespace orvo::sensors::oem {
namespace {
using common::Json;
using Kind = FanReading::Kind;

std::optional<FanReading> rpm(double v) { return FanReading{Kind::rpm, v}; }
std::optional<FanReading> pct(double v) { return FanReading{Kind::percent, v}; }

void expect_near(std::optional<double> got, std::optional<double> want, const std::string& what) {
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (got) {
    EXPECT_NEAR(*got, *want, 1e-9) << what;
  }
}

TEST(OemDecode, AsusStatusWords) {
  const struct {
    std::int64_t status;
    std::optional<double> fan, temp;
  } cases[] = {
      {35, 3500, 35},          // a fan at 35 units, or a plain 35 °C
      {0x00010023, 3500, 35},  // only the low 16 bits count
      {121, std::nullopt, std::nullopt},
      {0, 0, std::nullopt},
      {3000, std::nullopt, 3000 / 10.0 - 273.15},  // tenths of a kelvin, about 26.85 °C
      {16, 1600, std::nullopt},                    // below 18 and not above 200
      {200, std::nullopt, std::nullopt},
      {3900, std::nullopt, std::nullopt},  // 116.85 °C is not plausible
      {4000, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = std::to_string(c.status);
    expect_near(asus_fan_rpm(c.status), c.fan, "fan " + s);
    expect_near(asus_temperature(c.status), c.temp, "temp " + s);
  }
}

TEST(OemDecode, AcerBitFields) {
  const struct {
    std::uint64_t word;
    std::optional<double> fan, temp;
    std::optional<FanReading> speed;
  } cases[] = {
      {2100u << 8, 2100, std::nullopt, pct(52)},  // bits 8..15 of 2100 read as a percentage
      {0x0708, 1800, std::nullopt, pct(7)},       // bits 8..23 are 7: bits 0..15 are the speed
      {150u << 8, std::nullopt, std::nullopt, pct(0)},  // 150 is no speed either
      {55u << 8, std::nullopt, 55, pct(55)},
      {40, std::nullopt, 40, pct(0)},
      {(300u << 8) | 10, 300, std::nullopt, pct(44)},
      {0x0CE4u << 8, 3300, std::nullopt, rpm(3300)},    // percentage above 100: a speed
      {200u << 8, std::nullopt, std::nullopt, pct(0)},  // 200 is no speed; bits 0..7 then
      {(0x3FFFu << 8) | 40, std::nullopt, 40, pct(40)},
      {(0x3FFFu << 8) | 140, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = std::to_string(c.word);
    expect_near(acer_fan_rpm(c.word), c.fan, "fan " + s);
    expect_near(acer_temperature(c.word), c.temp, "temp " + s);
    EXPECT_EQ(acer_fan_speed(c.word), c.speed) << "speed " + s;
  }
}

TEST(OemDecode, LenovoValues) {
  const struct {
    double value;
    std::optional<double> temp;
  } temps[] = {
      {45, 45},
      {115, 115},
      {3000, 3000 / 10.0 - 273.15},
      {0x1234, 0x34},         // the low byte
      {(52 << 8) | 200, 52},  // low byte implausible: the next byte
      {116, std::nullopt},
      {70000, std::nullopt},
      {0, std::nullopt},
      {-5, std::nullopt},
  };
  for (const auto& c : temps)
    expect_near(lenovo_temperature(c.value), c.temp, std::to_string(c.value));

  const struct {
    std::optional<double> value;
    std::optional<FanReading> fan;
  } fans[] = {
      {45, pct(45)},
      {3600, rpm(3600)},
      {150, std::nullopt},  // 15000 rpm
      {120, rpm(12000)},
      {100, pct(100)},
      {0, std::nullopt},
      {-1, std::nullopt},
      {std::nullopt, std::nullopt},
      {12001, std::nullopt},
      {201, rpm(201)},
  };
  for (const auto& c : fans) {
    EXPECT_EQ(lenovo_fan(c.value), c.fan) << (c.value ? std::to_string(*c.value) : "absent");
  }
}

TEST(OemDecode, ZonesAndHundreds) {
  expect_near(thermal_zone_celsius(2982), 2982 / 10.0 - 273.15, "25 °C");
  expect_near(thermal_zone_celsius(2912), 2912 / 10.0 - 273.15, "18.05 °C");
  expect_near(thermal_zone_celsius(2900), std::nullopt, "16.85 °C");
  expect_near(thermal_zone_celsius(3932), std::nullopt, "120.05 °C");
  expect_near(thermal_zone_celsius(3912), 3912 / 10.0 - 273.15, "118.05 °C");
  EXPECT_EQ(hundreds_to_rpm(35), 3500);
  EXPECT_EQ(hundreds_to_rpm(200), 20000);
  EXPECT_EQ(hundreds_to_rpm(201), 201);
  EXPECT_EQ(hundreds_to_rpm(0), 0);
}

TEST(OemRows, RangesRoundingAndShape) {
  const RowOrigin origin{"HP WMI", "HP WMI"};
  EXPECT_EQ(fan_row("f", 12001, origin), std::nullopt);
  EXPECT_EQ(fan_row("f", -1, origin), std::nullopt);
  EXPECT_EQ(fan_row("f", 2100.5, origin)->rpm, 2100);  // to the nearest even whole number
  EXPECT_EQ(fan_row("f", 2101.5, origin)->value, 2102);
  EXPECT_EQ(duty_row("d", 100.5, origin), std::nullopt);
  EXPECT_EQ(temp_row("t", 17.99, origin), std::nullopt);
  EXPECT_EQ(temp_row("t", 125.01, origin), std::nullopt);
  EXPECT_EQ(temp_row("t", 125.0, origin)->value, 125.0);
  EXPECT_EQ(temp_row("t", 3000 / 10.0 - 273.15, origin)->value, 26.9);

  const auto fan = Json::parse(
      "{\"name\": \"CPU Fan\", \"value\": 3500, \"rpm\": 3500, \"hardware\": "
      "\"ASUS Embedded Controller (WMI)\", \"hardware_type\": \"EmbeddedController\", "
      "\"source\": \"ASUS ATK WMI\"}");
  EXPECT_EQ(sensors::to_json(*fan_row("CPU Fan", 3500, ASUS_ROWS)), fan);
  const auto duty = Json::parse(
      "{\"name\": \"CPU Fan\", \"value\": 45, \"rpm\": 45, \"hardware\": "
      "\"Lenovo Gamezone (WMI)\", \"hardware_type\": \"EmbeddedController\", "
      "\"source\": \"Lenovo WMI\", \"_unit\": \"%\"}");
  EXPECT_EQ(sensors::to_json(*duty_row("CPU Fan", 45, LENOVO_ROWS)), duty);
  const auto temp = Json::parse(
      "{\"name\": \"Zona termica ACPI #0\", \"value\": 48.0, \"hardware\": "
      "\"ACPI Thermal Zone\", \"hardware_type\": \"Motherboard\", \"source\": "
      "\"Windows ACPI\"}");
  EXPECT_EQ(sensors::to_json(*temp_row("Zona termica ACPI #0", 48.04, ACPI_ZONE_ROWS)), temp);
}

// [name, value, source] or [name, value, source, "%"] for a duty row.
Json compact(const std::vector<SensorRow>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) {
    Json row = Json::array({r.name.value_or("?"), r.value.value_or(-999), r.source.value_or("?")});
    if (r.unit) row.push_back(*r.unit);
    out.push_back(row);
  }
  return out;
}

TEST(OemDecode, RawReadingsOfMachines) {
  const auto cases = common::parse_json(platform::read_file(std::filesystem::path(ORVO_TESTDATA) /
                                                            "oem" / "vendor_readings.json")
                                            .value())
                         .value();
  ASSERT_GE(cases.size(), 10u);
  for (const auto& c : cases) {
    const std::string name = c["case"];
    const auto r = decode_vendor_readings(c["raw"]);
    EXPECT_EQ(compact(r.fans), c["fans"]) << name;
    EXPECT_EQ(compact(r.temps), c["temps"]) << name;
    EXPECT_EQ(Json(r.sources), c["sources"]) << name;
  }
}

TEST(OemDecode, IdentityTextsPassThrough) {
  const auto r = decode_vendor_readings(Json::parse(
      R"({"manufacturer": "LENOVO", "model": "82XV", "system_sku": "LENOVO_MT_82XV", "asus": null})"));
  EXPECT_EQ(r.manufacturer, "LENOVO");
  EXPECT_EQ(r.model, "82XV");
  EXPECT_EQ(r.system_sku, "LENOVO_MT_82XV");
  EXPECT_EQ(decode_vendor_readings(Json::array()), ProbeReadings{});
}

}  // namespace
}  // namespace orvo::sensors::oem
