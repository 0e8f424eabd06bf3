#include <gtest/gtest.h>

#include "common/text.h"
#include "inventory/gpu_bus_width.h"
#include "inventory/system_inventory.h"
#include "platform/opencl.h"
#include "testing/companion_places.h"
#include "testing/fake_nvidia_smi_tables.h"
#include "testing/test_util.h"

namespace orvo::inventory {
namespace {

namespace fs = std::filesystem;
using common::Json;
using orvo::testing::slurp;
using orvo::testing::TempDir;
using orvo::testing::write_text;

// Root of the recorded fixtures, supplied by the build as a macro, so the tests don't depend on
// the directory they are started from.
const fs::path kData = ORVO_TESTDATA;

// A /proc and /sys pair holding a recorded cpuinfo and the cache and clock files the kernel
// writes for that processor.
struct CpuTree {
  // Has to stay declared before roots: members are initialised in declaration order, and roots is
  // built from this directory's path. The files live as long as the tree object does.
  TempDir dir;
  LinuxRoots roots{dir / "proc", dir / "sys"};

  // Writes only cpuinfo. Cache and clock files are added by the test, so a tree without them also
  // exercises the zero values expected when sysfs tells nothing.
  explicit CpuTree(const std::string& cpuinfo) { write_text(roots.proc / "cpuinfo", cpuinfo); }
  fs::path cpu(int n) const {
    return roots.sys / "devices/system/cpu" / ("cpu" + std::to_string(n));
  }
  // Writes one cache entry as a single processor sees it. A cache shared by several processors
  // must be written once under each of them with the same shared list, since that list is what
  // shows the entries to be one physical cache.
  void cache(int cpu_n, int index, int level, const char* type, const char* size,
             const std::string& shared) const {
    const fs::path d = cpu(cpu_n) / "cache" / ("index" + std::to_string(index));
    write_text(d / "level", std::to_string(level) + "\n");
    write_text(d / "type", std::string(type) + "\n");
    write_text(d / "size", std::string(size) + "\n");
    write_text(d / "shared_cpu_list", shared + "\n");
  }
  // SMT siblings n and n + cores share L1 and L2; every processor shares one L3.
  void smt_caches(int cores, const char* l2, const char* l3) const {
    // With 6 cores this makes 12 processors. Processor 7 is the sibling of core 1, so both list
    // "1,7" for L1 and L2, and all twelve list "0-11" for L3.
    for (int n = 0; n < 2 * cores; ++n) {
      const int core = n % cores;
      const std::string pair = std::to_string(core) + "," + std::to_string(core + cores);
      cache(n, 0, 1, "Data", "32K", pair);
      cache(n, 1, 1, "Instruction", "32K", pair);
      cache(n, 2, 2, "Unified", l2, pair);
      cache(n, 3, 3, "Unified", l3, "0-" + std::to_string(2 * cores - 1));
    }
  }
};

TEST(InventoryLinux, ProcessorFromRecordedCpuinfo) {
  CpuTree ryzen(testing::slurp(kData / "proc-cpuinfo/ksystemstats_amd64_ryzen5-7600x.txt"));
  // L2 is summed over distinct caches: 12 processors list one each, but in 6 sharing pairs, giving
  // 6 * 1024 = 6144 KB. The L3 is listed twelve times and counted once, as 32768 KB.
  ryzen.smt_caches(6, "1024K", "32768K");
  // Clock files are in kHz, so 5453000 becomes 5453.0 MHz. No scaling_cur_freq is written here,
  // which leaves the current clock to the figure in cpuinfo.
  write_text(ryzen.cpu(0) / "cpufreq/cpuinfo_max_freq", "5453000\n");
  EXPECT_EQ(common::dump(to_json(read_cpu_linux(ryzen.roots))),
            R"j({"name": "AMD Ryzen 5 7600X 6-Core Processor", "manufacturer": "AuthenticAMD", )j"
            R"j("cores": 6, "logical": 12, "max_clock_mhz": 5453.0, )j"
            R"j("current_clock_mhz": 4674.354, "l2_cache_kb": 6144, "l3_cache_kb": 32768, )j"
            R"j("socket": "N/D", "architecture": "x64", "virtualization": "Sim"})j");

  CpuTree intel(slurp(kData / "proc-cpuinfo/node_exporter_intel-i7-8650u.txt"));
  // The L3 size is given in megabytes this time, so the suffix has to be honoured: "8M" must come
  // out as 8192 KB. L2 is 4 * 256 = 1024 KB.
  intel.smt_caches(4, "256K", "8M");
  write_text(intel.cpu(0) / "cpufreq/cpuinfo_max_freq", "4200000\n");
  // When this file is present it supplies the current clock: 1900123 kHz gives 1900.123 MHz.
  write_text(intel.cpu(0) / "cpufreq/scaling_cur_freq", "1900123\n");
  const CpuInfo i7 = read_cpu_linux(intel.roots);
  EXPECT_EQ(i7.name, "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz");
  EXPECT_EQ(i7.manufacturer, "GenuineIntel");
  EXPECT_EQ(i7.cores, 4);
  EXPECT_EQ(i7.logical, 8);
  EXPECT_EQ(i7.max_clock_mhz, 4200.0);
  EXPECT_EQ(i7.current_clock_mhz, 1900.123);
  EXPECT_EQ(i7.l2_cache_kb, 1024);
  EXPECT_EQ(i7.l3_cache_kb, 8192);
  EXPECT_EQ(i7.virtualization, "Sim");

  // An ARM listing has no model name, vendor, package or flags.
  CpuTree arm(slurp(kData / "proc-cpuinfo/ksystemstats_arm64_biglittle-a55-a76.txt"));
  // Without package or core fields each listed processor counts as a core, hence 8 and 8. Text
  // that can't be found becomes "N/D" and missing clocks and caches become zero, so the record
  // still has every key.
  EXPECT_EQ(common::dump(to_json(read_cpu_linux(arm.roots))),
            R"j({"name": "N/D", "manufacturer": "N/D", "cores": 8, "logical": 8, )j"
            R"j("max_clock_mhz": 0.0, "current_clock_mhz": 0.0, "l2_cache_kb": 0, )j"
            R"j("l3_cache_kb": 0, "socket": "N/D", "architecture": "ARM", )j"
            R"j("virtualization": "Não"})j");

  // A listing cut to its first processor still tells the package's own counts.
  CpuTree hygon(slurp(kData / "proc-cpuinfo/gopsutil_hygon-c86.txt"));
  const CpuInfo h = read_cpu_linux(hygon.roots);
  EXPECT_EQ(h.cores, 16);
  EXPECT_EQ(h.logical, 32);
  EXPECT_EQ(h.current_clock_mhz, 2799.751);
  EXPECT_EQ(h.architecture, "x86");  // its recorded flags lack "lm"
}

// Builds two packages of four processors with two cores each and checks that the second adds
// nothing to counts or cache sizes.
TEST(InventoryLinux, OnlyTheFirstProcessorPackageIsDescribed) {
  std::string cpuinfo;
  for (int n = 0; n < 8; ++n) {
    // Processors 0 to 3 get physical id 0 and 4 to 7 get id 1. Core ids run 0, 1, 0, 1 and restart
    // in the second package, so a core id alone doesn't identify a core across packages.
    cpuinfo += "processor\t: " + std::to_string(n) +
               "\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU E5-2620 v4\n"
               "physical id\t: " +
               std::to_string(n / 4) + "\nsiblings\t: 4\ncore id\t\t: " + std::to_string(n % 2) +
               "\ncpu cores\t: 2\nflags\t\t: fpu lm vmx\n\n";
  }
  CpuTree tree(cpuinfo);
  for (int n = 0; n < 8; ++n) {
    // Integer division finds the first processor of the package: n = 6 gives 6 / 4 * 4 = 4, so its
    // L3 is shared by "4-7".
    const int first = n / 4 * 4;
    // Here each processor has an L2 of its own, unlike in smt_caches. The first package therefore
    // sums four of them to 1024 KB; counting both packages would give 2048 KB, and 40960 KB of L3.
    tree.cache(n, 0, 2, "Unified", "256K", std::to_string(n));
    tree.cache(n, 1, 3, "Unified", "20480K",
               std::to_string(first) + "-" + std::to_string(first + 3));
  }
  const CpuInfo cpu = read_cpu_linux(tree.roots);
  EXPECT_EQ(cpu.logical, 4);
  EXPECT_EQ(cpu.cores, 2);
  EXPECT_EQ(cpu.l2_cache_kb, 4 * 256);
  EXPECT_EQ(cpu.l3_cache_kb, 20480);

  // No listing at all: the empty record.
  EXPECT_EQ(read_cpu_linux({"/nonexistent/proc", "/nonexistent/sys"}), CpuInfo{});
  // Lines with no colon, blank lines and a colon with nothing on either side must all be passed
  // over, leaving a record equal to a default one rather than one partly filled.
  CpuTree garbage("\x01\x02 no colon here\n\n:\n");
  EXPECT_EQ(read_cpu_linux(garbage.roots), CpuInfo{});
}

// The machine's online processors, not those this process may run on (nproc follows the
// affinity mask, which a CI runner may narrow).
TEST(InventoryLinux, ThisMachineCountsAsManyProcessorsAsAreOnline) {
  const auto res = platform::run_process({"getconf", "_NPROCESSORS_ONLN"});
  ASSERT_TRUE(res.ok()) << res.error;
  const CpuInfo cpu = read_cpu();
  // Compared as text, with the newline that getconf prints trimmed off.
  EXPECT_EQ(std::to_string(cpu.logical), common::trim(res.out));
  EXPECT_GT(cpu.cores, 0);
  EXPECT_NE(cpu.virtualization, "N/D");
}

TEST(InventoryLinux, MemoryModulesFromRecordedDmidecode) {
  // Two filled slots out of four. The total is the sum of the modules, 2 * 24 = 48 GB, and empty
  // slots appear in slots_total but not in the module list. Voltages are held in whole millivolts,
  // so 1450 means 1.45 V.
  const RamSummary msi =
      ram_from_dmidecode(testing::slurp(kData / "dmidecode/linuxhw_msi-ms7d91_ddr5_desktop.txt"));
  EXPECT_EQ(
      common::dump(to_json(msi)),
      R"j({"total_gb": 48.0, "slots_total": 4, "slots_used": 2, "modules": [)j"
      R"j({"slot": "Controller0-DIMMA2", "bank": "BANK 0", )j"
      R"j("manufacturer": "Patriot Memory (PDP Systems)", "part_number": "7600 C36 Series", )j"
      R"j("serial": "--", "capacity_gb": 24.0, "speed_mhz": 6800, "configured_mhz": 6800, )j"
      R"j("form_factor": "DIMM", "memory_type": "DDR5", "voltage_mv": 1450, "data_width": 64}, )j"
      R"j({"slot": "Controller1-DIMMB2", "bank": "BANK 0", )j"
      R"j("manufacturer": "Patriot Memory (PDP Systems)", "part_number": "7600 C36 Series", )j"
      R"j("serial": "--", "capacity_gb": 24.0, "speed_mhz": 6800, "configured_mhz": 6800, )j"
      R"j("form_factor": "DIMM", "memory_type": "DDR5", "voltage_mv": 1450, "data_width": 64}]})j");

  const RamSummary asus =
      ram_from_dmidecode(slurp(kData / "dmidecode/linuxhw_asus-prime-b450m-a-ii_ddr4.txt"));
  // An ASSERT, because the lines below index into the list and must not run if it is empty.
  ASSERT_EQ(asus.modules.size(), 2u);
  EXPECT_EQ(asus.modules[0].manufacturer, "Undefined");
  EXPECT_EQ(asus.modules[0].part_number, "NMUD480E82-3200D");
  EXPECT_EQ(asus.modules[0].memory_type, "DDR4");
  EXPECT_EQ(asus.modules[0].voltage_mv, 1200);
  EXPECT_EQ(asus.slots_total, 4);

  // Soldered memory: eight 2 GB devices in rows of chips.
  const RamSummary honor =
      ram_from_dmidecode(slurp(kData / "dmidecode/linuxhw_honor-glo-fx6p_lpddr5_laptop.txt"));
  ASSERT_EQ(honor.modules.size(), 8u);
  EXPECT_EQ(honor.total_gb, 16.0);
  EXPECT_EQ(honor.modules[0].form_factor, "N/D");
  // A type with no display name of its own is reported as "Tipo" and a number instead of being
  // dropped. The rated speed (6400) and the configured one (4800) are kept apart.
  EXPECT_EQ(honor.modules[0].memory_type, "Tipo 35");
  EXPECT_EQ(honor.modules[0].speed_mhz, 6400);
  EXPECT_EQ(honor.modules[0].configured_mhz, 4800);
  EXPECT_EQ(honor.modules[0].data_width, 16);
  EXPECT_EQ(honor.modules[0].voltage_mv, 500);

  // An older dmidecode: sizes in MB, "Configured Clock Speed", two arrays of 12 slots.
  const RamSummary hp =
      ram_from_dmidecode(slurp(kData / "dmidecode/netbox-agent_hp-dl380p-gen8.txt"));
  ASSERT_EQ(hp.modules.size(), 10u);
  EXPECT_EQ(hp.modules[0].slot, "PROC  1 DIMM  1");
  EXPECT_EQ(hp.modules[0].bank, "N/D");
  EXPECT_EQ(hp.modules[0].manufacturer, "HP");
  EXPECT_EQ(hp.modules[0].capacity_gb, 4.0);
  EXPECT_EQ(hp.modules[0].configured_mhz, 1333);
  EXPECT_EQ(hp.modules[0].memory_type, "DDR3");
  EXPECT_EQ(hp.modules[0].voltage_mv, 1350);
  EXPECT_EQ(hp.slots_total, 24);
  // Eight 4 GB modules and two of 16 GB make 64 GB; the 14 empty slots contribute nothing.
  EXPECT_EQ(hp.total_gb, 8 * 4.0 + 2 * 16.0);

  // dmidecode 2.12 does not know DDR4: the type it prints out of spec is no type, and never the
  // module's package.
  const RamSummary dell =
      ram_from_dmidecode(slurp(kData / "dmidecode/netbox-agent_dell-poweredge-m630.txt"));
  ASSERT_FALSE(dell.modules.empty());
  EXPECT_EQ(dell.modules[0].form_factor, "DIMM");
  EXPECT_EQ(dell.modules[0].memory_type, "N/D");
  EXPECT_EQ(dell.modules[0].capacity_gb, 8.0);

  // A type-filtered run of other types holds no memory at all.
  EXPECT_EQ(ram_from_dmidecode(slurp(kData / "dmidecode/gpud_dell-xe9680_t-system.txt")),
            RamSummary{});

  // Arrays that claim absurd slot counts saturate the total instead of overflowing it.
  const std::string array =
      "Handle 0x0030, DMI type 16, 23 bytes\nPhysical Memory Array\n"
      "\tNumber Of Devices: 2147483647\n\n";
  // Two such arrays would add up to 4294967294, beyond a 32-bit int, so the sum stops at
  // 2147483647.
  EXPECT_EQ(ram_from_dmidecode(array + array).slots_total, 2147483647);
  // A module size past any real module counts as no module.
  const std::string huge =
      "Handle 0x0031, DMI type 17, 92 bytes\nMemory Device\n\tSize: 1e308 GB\n\n";
  const RamSummary none = ram_from_dmidecode(huge);
  EXPECT_TRUE(none.modules.empty());
  EXPECT_EQ(none.total_gb, 0.0);
}

// Runs one module record per case and checks form factor and type separately, since either may be
// unusable while the other is fine.
TEST(InventoryLinux, OlderMemoryTypesAndFormFactorsOutOfSpec) {
  struct Case {
    const char* form;
    const char* type;
    const char* form_name;
    const char* type_name;
  };
  // "<OUT OF SPEC>" carries no information and becomes "N/D" in either field, while the type
  // "Unknown" is an answer from the table and keeps a number, "Tipo 2".
  const Case cases[] = {
      {"DIMM", "DDR", "DIMM", "DDR"},
      {"DIMM", "DDR2", "DIMM", "DDR2"},
      {"DIMM", "DDR2 FB-DIMM", "DIMM", "DDR2 FB-DIMM"},
      {"<OUT OF SPEC>", "DDR2", "N/D", "DDR2"},
      {"<OUT OF SPEC>", "Unknown", "N/D", "Tipo 2"},
      {"DIMM", "<OUT OF SPEC>", "DIMM", "N/D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " / " + c.type);
    const std::string text = std::string("Handle 0x0011, DMI type 17, 27 bytes\nMemory Device\n") +
                             "\tSize: 1024 MB\n\tForm Factor: " + c.form +
                             "\n\tLocator: DIMM_A1\n\tType: " + c.type + "\n\n";
    const RamSummary ram = ram_from_dmidecode(text);
    ASSERT_EQ(ram.modules.size(), 1u);
    EXPECT_EQ(ram.modules[0].form_factor, c.form_name);
    EXPECT_EQ(ram.modules[0].memory_type, c.type_name);
  }
}

// The second device has a size of 0 MB, which marks an empty slot, so just one module is expected.
// The text also ends without a blank line, so the last record must be closed by the end of input.
TEST(InventoryLinux, BlankAndMissingModuleTexts) {
  const std::string text =
      "# dmidecode 3.4\n"
      "Handle 0x0011, DMI type 17, 40 bytes\n"
      "Memory Device\n"
      "\tSize: 8192 MB\n"
      "\tForm Factor: SODIMM\n"
      "\tLocator: ChannelA-DIMM0\n"
      "\tBank Locator: Not Specified\n"
      "\tType: Unknown\n"
      "\tManufacturer: \n"
      "\tPart Number:                     \n"
      "\tSerial Number: Not Specified\n"
      "\tSpeed: Unknown\n"
      "\n"
      "Handle 0x0012, DMI type 17, 40 bytes\n"
      "Memory Device\n"
      "\tSize: 0 MB\n"
      "\tLocator: ChannelB-DIMM0\n";
  const RamSummary ram = ram_from_dmidecode(text);
  ASSERT_EQ(ram.modules.size(), 1u);
  const RamModule& m = ram.modules[0];
  // A part number of nothing but spaces is trimmed to an empty string, whereas a blank
  // manufacturer turns into "N/D". Code that tests for a missing value must allow for both.
  EXPECT_EQ(m.part_number, "");
  EXPECT_EQ(m.manufacturer, "N/D");
  EXPECT_EQ(m.serial, "N/D");
  EXPECT_EQ(m.bank, "N/D");
  EXPECT_EQ(m.speed_mhz, 0);
  EXPECT_EQ(m.form_factor, "SODIMM");
  EXPECT_EQ(m.memory_type, "Tipo 2");
  // No array record: the slots are the modules.
  EXPECT_EQ(ram.slots_total, 1);
}

// dmidecode reads the firmware as root: an elevated process starts only a copy no user can
// replace, and an unelevated one that gets no table says that it needs root.
TEST(InventoryLinux, DmidecodeRunsAsAChildProcess) {
  if (!testing::may_set_owners()) GTEST_SKIP() << "needs root to set owners";
  const testing::CompanionPlaces places;
  const auto answer = [](const fs::path& exe, const std::string& fixture) {
    // The script answers only to the exact arguments "-t 16,17", the memory array and memory
    // device types. With others it exits with 9 and prints no table, so a changed command line
    // shows up as a wrong slot count.
    orvo::testing::write_script(exe, "[ \"$1 $2\" = '-t 16,17' ] || exit 9\ncat '" +
                                         (kData / "dmidecode" / fixture).string() + "'\n");
  };
  // The two copies print different tables, with 2 and 8 modules, so the slot count alone tells
  // which one was run.
  answer(places.system() / "bin" / "dmidecode", "linuxhw_asus-prime-b450m-a-ii_ddr4.txt");
  answer(places.world_writable() / "dmidecode", "linuxhw_honor-glo-fx6p_lpddr5_laptop.txt");
  // What dmidecode prints without root.
  orvo::testing::write_script(
      places.system() / "denied" / "dmidecode",
      "echo '# dmidecode 3.4'\necho '/sys/firmware/dmi/tables/smbios_entry_point: Permission "
      "denied' >&2\nexit 1\n");
  // The world-writable directory comes first, so an ordinary PATH search would find its copy
  // before the system one.
  const std::string planted_first =
      places.world_writable().string() + ":" + (places.system() / "bin").string();
  RamSummary denied;
  // The expected record for a refused read: default in all but this message, which lets a caller
  // tell "not permitted" from "no modules".
  denied.modules_unavailable = "requer root";

  struct Case {
    std::string path_var;
    bool elevated;
    int slots_used;  // 2: the system copy's table; 8: the planted copy's
    std::optional<RamSummary> whole;
    std::size_t passed_over;
  };
  // Unelevated, the first copy on PATH is used. Elevated, the planted copy is skipped with one
  // logged line and the search goes on to the next. The refused read asks for root only when
  // unelevated; an elevated process already has it, so the record stays empty.
  const Case cases[] = {
      {planted_first, false, 8, std::nullopt, 0},
      {planted_first, true, 2, std::nullopt, 1},
      {(places.system() / "denied").string(), false, 0, denied, 0},
      {(places.system() / "denied").string(), true, 0, RamSummary{}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path_var + (c.elevated ? " elevated" : ""));
    // The usual directories are kept at the end so that the scripts can still find cat.
    orvo::testing::ScopedEnv path("PATH", c.path_var + ":/usr/bin:/bin");
    std::vector<std::string> lines;
    const RamSummary ram = read_ram_linux(platform::default_runner(),
                                          orvo::testing::companion_policy(c.elevated, &lines));
    EXPECT_EQ(ram.slots_used, c.slots_used);
    if (c.whole) {
      EXPECT_EQ(ram, *c.whole);
    }
    EXPECT_EQ(lines.size(), c.passed_over);
  }
  // The modules_unavailable key is written only when it has a value; the desktop record dumped in
  // the memory test above has no such key. It must also survive the trip back from JSON.
  EXPECT_EQ(common::dump(to_json(denied)),
            R"({"total_gb": 0.0, "slots_total": 0, "slots_used": 0, "modules": [], )"
            R"("modules_unavailable": "requer root"})");
  EXPECT_EQ(ram_summary_from_json(to_json(denied)), denied);
}

// A PCI bus with a display adapter or several, as the kernel lays it out.
struct PciTree {
  TempDir dir;
  LinuxRoots roots{dir / "proc", dir / "sys"};
  // Adds one device directory. Without vram no memory file is written, and a null driver leaves
  // out the driver link, as for a device that no driver has claimed.
  void device(const std::string& addr, const char* cls, const char* vendor, const char* driver,
              std::optional<std::uint64_t> vram = std::nullopt) {
    const fs::path d = roots.sys / "bus/pci/devices" / addr;
    write_text(d / "class", std::string(cls) + "\n");
    write_text(d / "vendor", std::string(vendor) + "\n");
    if (vram) write_text(d / "mem_info_vram_total", std::to_string(*vram) + "\n");
    if (driver) {
      fs::create_directories(roots.sys / "bus/pci/drivers" / driver);
      fs::create_directory_symlink(fs::path("../../../bus/pci/drivers") / driver, d / "driver");
    }
  }
};

TEST(InventoryLinux, DisplayAdapterFromThePciBus) {
  PciTree pci;
  // Class codes starting with 0x03 are display devices, so the audio function at 00:1f.3 is
  // ignored. The Intel adapter comes first by address, yet the AMD one wins because it reports
  // memory: 8573157376 / 1048576 = 8176 MB.
  pci.device("0000:00:02.0", "0x030000", "0x8086", "i915");
  pci.device("0000:00:1f.3", "0x040300", "0x8086", "snd_hda_intel");
  pci.device("0000:03:00.0", "0x030000", "0x1002", "amdgpu", 8573157376ull);
  const GpuInfo amd = read_gpu_adapter_linux(pci.roots);
  EXPECT_EQ(amd.vendor, "Advanced Micro Devices, Inc.");
  EXPECT_EQ(amd.driver, "amdgpu");
  EXPECT_EQ(amd.vram_mb, 8176.0);
  EXPECT_EQ(amd.name, "N/D");  // the bus carries no product names

  PciTree nv;
  // Created before the adapter with the lower address, so a reader that took devices in creation
  // order would choose the wrong one.
  nv.device("0000:01:00.0", "0x030000", "0x10de", "nvidia");
  nv.device("0000:00:02.0", "0x038000", "0x8086", nullptr);
  // This version belongs to a driver of the adapter that isn't chosen, and must not leak into the
  // Intel record.
  write_text(nv.roots.sys / "module/nvidia/version", "535.183.01\n");
  const GpuInfo first = read_gpu_adapter_linux(nv.roots);
  EXPECT_EQ(first.vendor, "Intel Corporation");  // no VRAM figures: the first by address
  EXPECT_EQ(first.driver, "N/D");
  EXPECT_EQ(first.vram_mb, 0.0);

  PciTree only_nv;
  only_nv.device("0000:01:00.0", "0x030200", "0x10de", "nvidia");
  write_text(only_nv.roots.sys / "module/nvidia/version", "535.183.01\n");
  // For the nvidia driver the module's version replaces the driver name; the amdgpu case above,
  // with no version file, reports the name itself.
  EXPECT_EQ(read_gpu_adapter_linux(only_nv.roots).driver, "535.183.01");

  PciTree none;
  none.device("0000:00:03.0", "0x020000", "0x1af4", "virtio-pci");
  EXPECT_EQ(read_gpu_adapter_linux(none.roots), GpuInfo{});
}

// Checks compose_gpu on plain values, with no files or tools involved. The order matters: OpenCL
// may raise the memory, NVIDIA may replace it, and the bus width is estimated last from the final
// name and memory. The same RX 580 gets 256 bits at 8192 MB but 128 at 2048 MB.
TEST(InventoryLinux, GpuStepsOpenClThenNvidiaThenBusWidth) {
  struct Case {
    const char* what;
    GpuInfo adapter;
    std::optional<platform::OpenClDevice> cl;
    GpuMetrics nv;
    const char* json;
  };
  GpuInfo two_gb;
  two_gb.name = "AMD Radeon RX 580 2048SP";
  two_gb.vendor = "Advanced Micro Devices, Inc.";
  two_gb.vram_mb = 2048;
  platform::OpenClDevice eight_gb;
  // The padding is trimmed when this becomes the adapter's name, while the trailing space in the
  // OpenCL C version is passed through unchanged.
  eight_gb.name = "  Ellesmere  ";
  eight_gb.compute_units = 32;
  eight_gb.opencl_c_version = "OpenCL C 1.2 ";
  eight_gb.version = "OpenCL 2.0 AMD-APP (3444.0)";
  eight_gb.global_mem_bytes = 8ull << 30;
  platform::OpenClDevice no_c_version = eight_gb;
  // With no OpenCL C version the platform-style version string is used instead, and zero memory
  // leaves the adapter's figure as it was.
  no_c_version.opencl_c_version.clear();
  no_c_version.global_mem_bytes = 0;
  GpuMetrics nvidia;
  nvidia.telemetry_source = "nvidia-smi";
  nvidia.name = "NVIDIA GeForce RTX 3060";
  // NVIDIA figures are in GB and the record in MB: 12.0 * 1024 = 12288. That replaces the 8192 MB
  // that OpenCL reported.
  nvidia.memory_total_gb = 12.0;
  nvidia.temperature = 61.0;
  nvidia.power = 145.5;
  GpuMetrics nvidia_bare;
  // A source with no usable figures: the vendor still becomes "NVIDIA", but a total of 0.0 must
  // not wipe out the adapter's 2048 MB.
  nvidia_bare.telemetry_source = "nvidia-smi";
  nvidia_bare.memory_total_gb = 0.0;

  const Case cases[] = {
      {"OpenCL raises the VRAM, keeps the adapter's name",
       two_gb,
       eight_gb,
       {},
       R"j({"name": "AMD Radeon RX 580 2048SP", "vendor": "Advanced Micro Devices, Inc.", )j"
       R"j("driver": "N/D", "vram_mb": 8192.0, "bus_width": 256, "pci_bus": "N/D", )j"
       R"j("cuda_cores": 0, "opencl_units": 32, "opencl_version": "OpenCL C 1.2 ", )j"
       R"j("temperature_c": null, "power_w": null})j"},
      {"OpenCL names an unnamed adapter",
       {},
       no_c_version,
       {},
       R"j({"name": "Ellesmere", "vendor": "N/D", "driver": "N/D", "vram_mb": 0.0, )j"
       R"j("bus_width": 128, "pci_bus": "N/D", "cuda_cores": 0, "opencl_units": 32, )j"
       R"j("opencl_version": "OpenCL 2.0 AMD-APP (3444.0)", "temperature_c": null, )j"
       R"j("power_w": null})j"},
      {"NVIDIA replaces name and VRAM, fills temperature and power", two_gb, eight_gb, nvidia,
       R"j({"name": "NVIDIA GeForce RTX 3060", "vendor": "NVIDIA", "driver": "N/D", )j"
       R"j("vram_mb": 12288.0, "bus_width": 192, "pci_bus": "N/D", "cuda_cores": 0, )j"
       R"j("opencl_units": 32, "opencl_version": "OpenCL C 1.2 ", "temperature_c": 61.0, )j"
       R"j("power_w": 145.5})j"},
      {"NVIDIA without figures keeps name and VRAM", two_gb, std::nullopt, nvidia_bare,
       R"j({"name": "AMD Radeon RX 580 2048SP", "vendor": "NVIDIA", "driver": "N/D", )j"
       R"j("vram_mb": 2048.0, "bus_width": 128, "pci_bus": "N/D", "cuda_cores": 0, )j"
       R"j("opencl_units": 0, "opencl_version": "N/D", "temperature_c": null, )j"
       R"j("power_w": null})j"},
  };
  for (const auto& c : cases) {
    std::vector<platform::OpenClDevice> devices;
    if (c.cl) devices.push_back(*c.cl);
    EXPECT_EQ(common::dump(to_json(compose_gpu(c.adapter, devices, c.nv))), c.json) << c.what;
  }
}

TEST(InventoryLinux, GpuFromThePciBusOpenClAndTheNvidiaTool) {
  PciTree pci;
  pci.device("0000:01:00.0", "0x030000", "0x10de", "nvidia");
  write_text(pci.roots.sys / "module/nvidia/version", "595.71.05\n");
  // Has to be in place before the metrics are read below, and alive until then. The uncached call
  // is used so that an answer kept from an earlier query can't stand in for this one.
  orvo::testing::FakeSmi smi;
  const auto cl = platform::list_opencl_devices(platform::opencl(), true);
  ASSERT_FALSE(cl.devices.empty()) << cl.error;
  const GpuInfo gpu = compose_gpu(read_gpu_adapter_linux(pci.roots), cl.devices,
                                  inventory::detail::nvidia_metrics_uncached());
  EXPECT_EQ(gpu.name, "NVIDIA GeForce RTX 2080 SUPER");
  EXPECT_EQ(gpu.vendor, "NVIDIA");
  EXPECT_EQ(gpu.driver, "595.71.05");
  // The NVIDIA memory figure is final, so this holds however much memory the OpenCL device on the
  // test machine reports.
  EXPECT_EQ(gpu.vram_mb, 8192.0);
  EXPECT_EQ(gpu.bus_width, 256);
  EXPECT_EQ(gpu.opencl_units, static_cast<int>(cl.devices.front().compute_units));
  EXPECT_EQ(gpu.temperature_c, 45.0);
  EXPECT_EQ(gpu.power_w, 111.5);
}

TEST(InventoryLinux, ThisMachinesGpuThroughTheCpuOpenClDevice) {
  // PATH is replaced by an empty directory, so no nvidia-smi can be found even on a machine that
  // has one. That is why no temperature is expected at the end.
  TempDir no_tools;
  orvo::testing::ScopedEnv path("PATH", no_tools.path().string());
  orvo::testing::ScopedEnv cpu(std::string(platform::kOpenClCpuEnv), "1");
  const auto devices = platform::list_opencl_devices().devices;
  ASSERT_FALSE(devices.empty());
  const GpuInfo gpu = read_gpu_extended();
  // The adapter depends on the machine. The OpenCL name is used only if the PCI bus gave none, so
  // it can be checked only when no vendor was found.
  if (gpu.vendor == "N/D") {
    EXPECT_EQ(gpu.name, devices.front().name);
  }
  EXPECT_EQ(gpu.opencl_units, static_cast<int>(devices.front().compute_units));
  // At least, not equal: OpenCL memory only raises the adapter's own figure, which may be larger.
  // The shift by 20 turns bytes into whole megabytes.
  EXPECT_GE(gpu.vram_mb, static_cast<double>(devices.front().global_mem_bytes >> 20));
  EXPECT_EQ(gpu.bus_width, estimate_bus_width(gpu.name, gpu.vram_mb));
  EXPECT_FALSE(gpu.temperature_c);
}

TEST(InventoryLinux, BoardFromDmiFiles) {
  TempDir dir;
  const LinuxRoots roots{dir / "proc", dir / "sys"};
  const fs::path id = roots.sys / "class/dmi/id";
  const std::pair<const char*, const char*> files[] = {
      {"sys_vendor", "LENOVO"},
      {"product_name", "82XV"},
      {"product_version", "IdeaPad Slim 3 15ABR8"},
      {"product_sku", "LENOVO_MT_82XV_BU_idea_FM_IdeaPad Slim 3 15ABR8"},
      {"board_vendor", "LENOVO"},
      {"board_name", "LNVNB161216"},
      {"board_version", "SDK0T76463 WIN"},
      {"bios_vendor", "LENOVO"},
      {"bios_version", "KZCN35WW"},
      {"bios_date", "05/12/2023"},
      {"chassis_type", "10"},
      {"chassis_asset_tag", "No Asset Tag"},
      {"product_uuid", "00000000-0000-0000-0000-000000000000"},
      {"board_serial", "Default string"},
  };
  for (const auto& [name, value] : files) write_text(id / name, std::string(value) + "\n");
  // product_serial and chassis_serial stay unreadable, as for an ordinary user.
  const Json board = read_board_linux(roots);
  // The kernel gives month/day/year, so 05/12/2023 is the 12th of May and becomes 2023-05-12.
  EXPECT_EQ(board["BIOSDate"], "2023-05-12");
  EXPECT_EQ(board["CSPVersion"], "IdeaPad Slim 3 15ABR8");
  EXPECT_EQ(board["CSPName"], "82XV");
  // A file that can't be read gives a JSON null under its key, not an "N/D" text; the text form is
  // left to motherboard_from_board.
  EXPECT_EQ(board["BIOSSerial"], nullptr);
  EXPECT_EQ(board["ChassisTypes"], "10");
  // With neither product nor chassis serial to be had, the serial shown is the asset tag, and the
  // board serial "Default string" is not used. Once product_serial exists, below, it takes
  // precedence.
  EXPECT_EQ(
      common::dump(to_json(motherboard_from_board(board))),
      R"j({"manufacturer": "LENOVO", "product": "LNVNB161216", "version": "SDK0T76463 WIN", )j"
      R"j("serial": "No Asset Tag", "bios_vendor": "LENOVO", "bios_version": "KZCN35WW", )j"
      R"j("bios_date": "2023-05-12", "system_model": "82XV", )j"
      R"j("system_manufacturer": "LENOVO", "chassis": "10"})j");

  write_text(id / "product_serial", "PF3ABC12\n");
  EXPECT_EQ(motherboard_from_board(read_board_linux(roots)).serial, "PF3ABC12");

  // Only a full month/day/year date is converted. One already in year-first form, one with month
  // 13, an empty one and one without a year all give null instead of a half-parsed date.
  for (const char* bad : {"2023-05-12", "13/01/2020", "", "05/12"}) {
    write_text(id / "bios_date", std::string(bad) + "\n");
    EXPECT_EQ(read_board_linux(roots)["BIOSDate"], nullptr) << bad;
  }
  // With no DMI directory the whole result is null, not an object full of nulls.
  EXPECT_EQ(read_board_linux({dir / "p", dir / "nothing"}), nullptr);
}

}  // namespace
}  // namespace orvo::inventory
