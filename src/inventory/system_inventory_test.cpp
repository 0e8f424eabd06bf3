#include "inventory/system_inventory.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvo::inventory {
namespace {

// Whatever a reader put in an int member (dmidecode can print absurd widths and voltages) must
// survive the record's JSON form, written out and read back.
TEST(InventoryRecords, WholeNumbersReadBackOverTheirWholeRange) {
  RamModule m;
  m.voltage_mv = std::numeric_limits<int>::max();
  m.data_width = std::numeric_limits<int>::min();
  m.speed_mhz = 2'100'000'000;
  RamSummary s;
  s.slots_total = 4;
  s.modules = {m};
  const auto text = common::dump(to_json(s));
  EXPECT_EQ(ram_summary_from_json(*common::parse_json(text)), s) << text;
}

TEST(InventoryRecords, NumbersAnIntCannotHoldKeepTheDefault) {
  for (const char* v : {"2147483648", "-2147483649", "1e300", "\"12\"", "null"}) {
    const auto j = common::parse_json(std::string(R"({"voltage_mv": )") + v + "}");
    ASSERT_TRUE(j) << v;
    EXPECT_EQ(ram_module_from_json(*j).voltage_mv, 0) << v;
  }
}

}  // namespace
}  // namespace orvo::inventory
