/*
 * Checks the JSON form of a sensor row from both sides: how forgiving the reader is with odd
 * values, which list elements become rows, and the exact text the writer produces.
 */
#include "sensors/sensor_types.h"

#include <gtest/gtest.h>

namespace orvo::sensors {
namespace {

TEST(SensorRow, ReadsNumbersFromTextAndDropsWrongTypes) {
  // One object mixes accepted and refused forms: "38,5" with a decimal comma reads as 38.5 and
  // "4660" as a whole number, while "min" has no matching member and is ignored.
  const auto j = common::parse_json(R"({
      "name": "CPU Fan", "value": "38,5", "rpm": "abc", "volts": true,
      "hardware": "nct6798", "hardware_type": 7, "type": "SuperIO", "source": null,
      "_unit": "%", "raw": "4660", "device_id": "0x00110013", "sensor_count": 3.0,
      "temperature_c": 41, "_fallback": true, "min": 12})");
  ASSERT_TRUE(j);
  const auto r = sensor_row_from_json(*j);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "CPU Fan");
  EXPECT_EQ(r->value, 38.5);
  EXPECT_FALSE(r->rpm);            // not a number
  EXPECT_FALSE(r->volts);          // a boolean is no reading
  EXPECT_FALSE(r->hardware_type);  // not text
  EXPECT_FALSE(r->source);
  EXPECT_EQ(r->hardware, "nct6798");
  EXPECT_EQ(r->type, "SuperIO");
  EXPECT_EQ(r->unit, "%");
  EXPECT_EQ(r->raw, 4660);
  EXPECT_EQ(r->device_id, "0x00110013");
  // A number written with a fraction part of zero is still whole: 3.0 gives 3.
  EXPECT_EQ(r->sensor_count, 3);
  EXPECT_EQ(r->temperature_c, 41.0);
  EXPECT_EQ(r->fallback, true);
}

TEST(SensorRow, ListKeepsOnlyObjects) {
  const auto j = common::parse_json(R"([1, "x", null, {"name": "A"}, [], {}, {"value": 2}])");
  ASSERT_TRUE(j);
  const auto rows = sensor_rows_from_json(*j);
  // Three of the seven elements are objects. The empty one is kept as a row equal to a default
  // one.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "A");
  EXPECT_EQ(rows[1], SensorRow{});
  EXPECT_EQ(rows[2].value, 2.0);
  EXPECT_TRUE(sensor_rows_from_json(common::Json::object()).empty());
  EXPECT_FALSE(sensor_row_from_json(common::Json("row")));
}

TEST(SensorRow, JsonFormKeepsKeyOrderAndLeavesOutAbsentMembers) {
  SensorRow r;
  // The members are set in the reverse of the expected order, so the order of the text can only
  // come from to_json.
  r.fallback = true;
  r.temperature_c = 71.0;
  r.unit = "RPM";
  r.hardware = "CPU";
  r.value = 71.0;
  r.name = "CPU / SoC (pacote)";
  // The raw strings need the "j" delimiter because the name ends in a parenthesis and a quote,
  // which would close a plain raw string.
  EXPECT_EQ(common::dump(to_json(r)),
            R"j({"name": "CPU / SoC (pacote)", "value": 71.0, "hardware": "CPU", "_unit": "RPM", )j"
            R"j("temperature_c": 71.0, "_fallback": true})j");
  EXPECT_EQ(sensor_row_from_json(to_json(r)), r);
}

}  // namespace
}  // namespace orvo::sensors
