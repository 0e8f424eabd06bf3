#include "inventory/system_inventory.h"

#include <gtest/gtest.h>

#include <limits>

#include "inventory/system_fallbacks.h"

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

namespace orvo::inventory {
namespace {

// Firmware tables that told nothing leave the system's total and say the modules are unknown;
// a summary with modules is left as read.
TEST(RamSummaryTotal, UnreadableTablesFallBackToTheSystemsTotal) {
  const platform::MemoryStatus os{.total_bytes = 16ull << 30, .available_bytes = 8ull << 30};
  const RamSummary none = with_system_total({}, os);
  EXPECT_DOUBLE_EQ(none.total_gb, 16.0);
  EXPECT_TRUE(none.modules.empty());
  EXPECT_EQ(none.modules_unavailable, "tabelas de memória do firmware ilegíveis");

  RamSummary root;
  root.modules_unavailable = "requer root";
  EXPECT_EQ(with_system_total(root, os).modules_unavailable, "requer root");
  EXPECT_DOUBLE_EQ(with_system_total({}, std::nullopt).total_gb, 0.0);

  RamSummary read;
  read.total_gb = 32;
  read.modules.push_back(RamModule{});
  EXPECT_EQ(with_system_total(read, os), read);
}

// No processor row read (no management service answers): the threads are the system's count,
// the cores stay unknown; a count that was read is kept.
TEST(CpuInfoThreads, NoCountReadTakesTheSystems) {
  const CpuInfo none = with_system_threads(cpu_from_cim({}), 8);
  EXPECT_EQ(none.logical, 8);
  EXPECT_EQ(none.cores, 0);
  CpuInfo read;
  read.cores = 6;
  read.logical = 12;
  EXPECT_EQ(with_system_threads(read, 8), read);
}

}  // namespace
}  // namespace orvo::inventory
