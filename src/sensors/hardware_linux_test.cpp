// The Linux sources of the live snapshot over recorded and small hand-made trees, and one real
// reading of this machine.
#include <gtest/gtest.h>

#include "common/numbers.h"
#include "common/text.h"
#include "sensors/hardware.h"
#include "sensors/sensor_bridge_test_util.h"
#include "testing/test_util.h"

namespace orvo::sensors {
namespace {

namespace fs = std::filesystem;
using orvo::testing::TempDir;
using orvo::testing::write_text;
using testing::slurp;

const fs::path kData = ORVO_TESTDATA;

struct Chip {
  std::string name;
  std::vector<std::string> milli;  // temp1_input, temp2_input ...
  std::string uevent{};            // its device's, when it has one
};

void write_tree(const fs::path& root, const std::vector<Chip>& chips) {
  for (std::size_t i = 0; i < chips.size(); ++i) {
    const fs::path dir = root / ("hwmon" + std::to_string(i));
    write_text(dir / "name", chips[i].name + "\n");
    if (!chips[i].uevent.empty()) write_text(dir / "device" / "uevent", chips[i].uevent);
    for (std::size_t t = 0; t < chips[i].milli.size(); ++t) {
      write_text(dir / ("temp" + std::to_string(t + 1) + "_input"), chips[i].milli[t] + "\n");
    }
  }
}

TEST(HwmonCpuTemperature, RecordedTrees) {
  EXPECT_EQ(detail::hwmon_cpu_temperature(kData / "hwmon/node_exporter/sys/class/hwmon"), 55.0);
  EXPECT_EQ(detail::hwmon_cpu_temperature(kData / "hwmon/telegraf_nvme_k10temp/sys/class/hwmon"),
            33.25);
  // A graphics card's chip alone: its junction's 59 °C is not the CPU's.
  EXPECT_EQ(detail::hwmon_cpu_temperature(kData / "hwmon/lact_amd_rx6900xt"), std::nullopt);
  EXPECT_EQ(detail::hwmon_cpu_temperature(kData / "no such folder"), std::nullopt);
}

TEST(HwmonCpuTemperature, TheFirstGroupWithAReadingWinsOverHigherOnes) {
  struct Case {
    const char* what;
    std::vector<Chip> chips;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"acpitz before amdgpu and any other chip",
       {{"nvme", {"70000"}}, {"amdgpu", {"60000"}}, {"acpitz", {"45000"}}},
       45.0},
      {"a group without a positive reading is passed over",
       {{"coretemp", {"0", "-5000"}}, {"k10temp", {"52125", "51000"}}},
       52.125},
      {"an unreadable input is no reading",
       {{"coretemp", {"n/a"}}, {"cpu_thermal", {"61000"}}},
       61.0},
      {"no listed group: the highest of the chips that are not another device's",
       {{"nvme", {"68850"}}, {"nct6798", {"36000", "52000"}}, {"iwlwifi_1", {"61000"}}},
       52.0},
      {"a drive and a radio are never the CPU",
       {{"nvme", {"38850", "35000"}}, {"iwlwifi_1", {"41000"}}},
       std::nullopt},
      {"nor a graphics card, the chipset or memory",
       {{"amdgpu", {"58000"}}, {"pch_cannonlake", {"50000"}}, {"spd5118", {"40000"}}},
       std::nullopt},
      {"nor a chip on a PCIe card, whatever its name",
       {{"mlx5", {"63000"}, "DRIVER=mlx5_core\nPCI_CLASS=20000\nPCI_SLOT_NAME=0000:41:00.0\n"}},
       std::nullopt},
      {"the CPU's chip on its PCI function still is",
       {{"k10temp", {"47500"}, "DRIVER=k10temp\nPCI_CLASS=60000\nPCI_SLOT_NAME=0000:00:18.3\n"}},
       47.5},
      {"nothing positive", {{"nvme", {"0"}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    write_tree(t.path(), c.chips);
    EXPECT_EQ(detail::hwmon_cpu_temperature(t.path()), c.expected);
  }
}

TEST(CpuClock, CpufreqPoliciesThenCpuFoldersThenNothing) {
  TempDir t;
  EXPECT_EQ(detail::cpufreq_mhz(t.path()), std::nullopt);
  write_text(t / "cpu0/cpufreq/scaling_cur_freq", "1800000\n");
  write_text(t / "cpu1/cpufreq/scaling_cur_freq", "2600000\n");
  write_text(t / "cpuidle/x", "");
  EXPECT_EQ(detail::cpufreq_mhz(t.path()), 2200.0);
  write_text(t / "cpufreq/policy0/scaling_cur_freq", "2000000\n");
  write_text(t / "cpufreq/policy4/scaling_cur_freq", "3000000\n");
  write_text(t / "cpufreq/policy5/scaling_cur_freq", "garbage\n");
  EXPECT_EQ(detail::cpufreq_mhz(t.path()), 2500.0);
}

TEST(CpuClock, CpuinfoMeanOfTheProcessorsClocks) {
  const auto ryzen = slurp(kData / "hardware/cpuinfo/ksystemstats_amd64_ryzen5-7600x.txt");
  ASSERT_FALSE(ryzen.empty());
  // The twelve "cpu MHz" lines of the recording.
  EXPECT_NEAR(*detail::cpuinfo_mhz(ryzen), 53500.2 / 12, 1e-9);
  // ARM kernels print no clock there.
  EXPECT_EQ(detail::cpuinfo_mhz(
                slurp(kData / "hardware/cpuinfo/ksystemstats_arm64_biglittle-a55-a76.txt")),
            std::nullopt);
}

TEST(CpuLoad, ProcStatCpuLine) {
  const auto t = detail::parse_proc_stat(
      "cpu  1691156 10 430727 1203195 3002 20 4595 7 100 5\n"
      "cpu0 212186 0 54748 148312 242 0 1401 0 0 0\n");
  ASSERT_TRUE(t);
  // Guest time is already counted in user time.
  EXPECT_EQ(t->total, 1691156.0 + 10 + 430727 + 1203195 + 3002 + 20 + 4595 + 7);
  EXPECT_EQ(t->idle, 1203195.0 + 3002);
  EXPECT_EQ(detail::parse_proc_stat("cpu0 1 2 3 4\n"), std::nullopt);
  EXPECT_EQ(detail::parse_proc_stat("cpu  1 2 x 4\n"), std::nullopt);
  EXPECT_EQ(detail::parse_proc_stat(""), std::nullopt);
}

TEST(BatteryState, PowerSupplyTrees) {
  struct Case {
    const char* tree;
    std::optional<double> percent;
    std::optional<bool> plugged;
  };
  const Case cases[] = {
      {"thinkpad", 98.0, false},  // its mains supply is offline
      {"hp", 21.0, false},        // no mains supply listed: the battery discharges
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    const auto b = detail::power_supply_battery(kData / "hardware/power_supply" / c.tree);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->percent, c.percent);
    EXPECT_EQ(b->plugged, c.plugged);
  }
  TempDir none;
  write_text(none / "AC/type", "Mains\n");
  write_text(none / "AC/online", "1\n");
  EXPECT_EQ(detail::power_supply_battery(none.path()), std::nullopt);
}

TEST(ReadSnapshotOnThisMachine, MemoryTotalIsTheKernelsMemTotal) {
  std::optional<double> kib;
  for (const auto& line : common::split_lines(slurp("/proc/meminfo"))) {
    if (!line.starts_with("MemTotal:")) continue;
    kib = common::parse_number(common::split(common::trim(line.substr(9)), ' ')[0]);
  }
  ASSERT_TRUE(kib);
  const auto s = read_snapshot({.start_bridge = false});
  EXPECT_DOUBLE_EQ(s.memory_total_gb, *kib / 1048576.0);
  EXPECT_GT(s.memory_used_gb, 0.0);
  EXPECT_LT(s.memory_used_gb, s.memory_total_gb);
  EXPECT_GE(s.cpu_percent, 0.0);
  EXPECT_LE(s.cpu_percent, 100.0);
}

}  // namespace
}  // namespace orvo::sensors
