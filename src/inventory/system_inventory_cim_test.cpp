#include <gtest/gtest.h>

#include <map>

#include "common/text.h"
#include "inventory/system_inventory.h"
#include "platform/powershell.h"
#include "testing/fake_nvidia_smi_tables.h"

namespace orvo::inventory {
namespace {

using common::Json;
using orvo::testing::slurp;
using platform::RunOptions;
using platform::RunResult;

const std::filesystem::path kCim = ORVO_TESTDATA "/cim";

// Answers each query script with a recorded output; anything else could not start.
struct FakePowerShell {
  std::map<std::string_view, RunResult> answers;
  std::vector<std::chrono::milliseconds> timeouts;

  void answer(std::string_view script, const std::string& fixture) {
    RunResult r;
    r.status = RunResult::Status::exited;
    r.exit_code = 0;
    r.out = testing::slurp(kCim / fixture);
    answers[script] = r;
  }
  platform::Runner runner() {
    return [this](const std::vector<std::string>& argv, const RunOptions& opts) {
      timeouts.push_back(opts.timeout);
      for (const auto& [script, result] : answers) {
        if (argv == platform::powershell_argv(script)) return result;
      }
      return RunResult{};
    };
  }
};

TEST(InventoryCim, ProcessorFromOneObjectOrTheFirstOfAList) {
  FakePowerShell ps;
  ps.answer(kCpuScript, "processor_single.json");
  EXPECT_EQ(common::dump(to_json(read_cpu_cim(ps.runner()))),
            R"({"name": "Intel(R) Core(TM) i5-10400F CPU @ 2.90GHz", )"
            R"("manufacturer": "GenuineIntel", "cores": 6, "logical": 12, )"
            R"("max_clock_mhz": 2904.0, "current_clock_mhz": 2904.0, "l2_cache_kb": 1536, )"
            R"("l3_cache_kb": 12288, "socket": "LGA1200", "architecture": "x64", )"
            R"("virtualization": "Sim"})");
  EXPECT_EQ(ps.timeouts, std::vector<std::chrono::milliseconds>{std::chrono::seconds(12)});

  ps.answer(kCpuScript, "processor_two_packages.json");
  const CpuInfo cpu = read_cpu_cim(ps.runner());
  EXPECT_EQ(cpu.name, "Snapdragon (TM) 8cx Gen 3 @ 3.0 GHz");
  EXPECT_EQ(cpu.cores, 8);
  EXPECT_EQ(cpu.l2_cache_kb, 0);
  EXPECT_EQ(cpu.socket, "N/D");
  EXPECT_EQ(cpu.architecture, "x64");  // code 12 is not in the table
  EXPECT_EQ(cpu.virtualization, "Não");
}

TEST(InventoryCim, ArchitectureCodes) {
  const std::pair<std::optional<std::int64_t>, const char*> cases[] = {
      {0, "x86"},  {1, "MIPS"}, {2, "Alpha"}, {3, "PowerPC"}, {5, "ARM"},
      {6, "ia64"}, {9, "x64"},  {12, "x64"},  {4, "x64"},     {std::nullopt, "x64"}};
  for (const auto& [code, name] : cases) EXPECT_EQ(architecture_name(code), name);
}

TEST(InventoryCim, MemoryModulesAndSlots) {
  FakePowerShell ps;
  ps.answer(kMemoryScript, "physical_memory.json");
  ps.answer(kMemoryArrayScript, "physical_memory_array_single.json");
  const RamSummary ram = read_ram_cim(ps.runner());
  ASSERT_EQ(ram.modules.size(), 5u);
  EXPECT_EQ(common::dump(to_json(ram.modules[0])),
            R"({"slot": "DIMM1", "bank": "P0 CHANNEL A", "manufacturer": "Kingston", )"
            R"("part_number": "KF432C16BB/16", "serial": "1A2B3C4D", "capacity_gb": 16.0, )"
            R"("speed_mhz": 3200, "configured_mhz": 3200, "form_factor": "DIMM", )"
            R"("memory_type": "DDR4", "voltage_mv": 1350, "data_width": 64})");
  // A part number of blanks is blank, not unknown; an empty serial is unknown.
  EXPECT_EQ(ram.modules[1].part_number, "");
  EXPECT_EQ(ram.modules[1].serial, "N/D");
  EXPECT_EQ(ram.modules[1].manufacturer, "Undefined");
  EXPECT_EQ(ram.modules[1].memory_type, "DDR5");
  // Missing keys keep their defaults; a capacity written as text still counts.
  EXPECT_EQ(ram.modules[2].serial, "N/D");
  EXPECT_EQ(ram.modules[2].speed_mhz, 0);
  EXPECT_EQ(ram.modules[2].voltage_mv, 0);
  EXPECT_EQ(ram.modules[2].capacity_gb, 4.0);
  EXPECT_EQ(ram.modules[2].memory_type, "DDR3");
  EXPECT_EQ(ram.modules[2].form_factor, "SODIMM");
  EXPECT_EQ(ram.modules[3].memory_type, "Tipo 30");
  EXPECT_EQ(ram.modules[3].capacity_gb, 2.5);
  // Type 0: the type is the form factor's name.
  EXPECT_EQ(ram.modules[4].memory_type, "SODIMM");
  EXPECT_EQ(ram.modules[4].form_factor, "SODIMM");
  EXPECT_EQ(ram.modules[4].bank, "N/D");
  EXPECT_DOUBLE_EQ(ram.total_gb, 16 + 8 + 4 + 2.5 + 3.5);
  EXPECT_EQ(ram.slots_used, 5);
  EXPECT_EQ(ram.slots_total, 4);
}

TEST(InventoryCim, SlotsWithOneArrayPerProcessorOrNone) {
  FakePowerShell ps;
  ps.answer(kMemoryScript, "physical_memory_single.json");
  ps.answer(kMemoryArrayScript, "physical_memory_arrays.json");
  RamSummary ram = read_ram_cim(ps.runner());
  ASSERT_EQ(ram.modules.size(), 1u);
  EXPECT_EQ(ram.modules[0].part_number, "9905734-062.A00G");
  EXPECT_EQ(ram.slots_total, 24);  // both processors' arrays

  ps.answers.erase(kMemoryArrayScript);  // the array query fails on its own
  ram = read_ram_cim(ps.runner());
  EXPECT_EQ(ram.slots_total, 1);
  EXPECT_EQ(ram.total_gb, 8.0);

  ps.answers.erase(kMemoryScript);
  EXPECT_EQ(read_ram_cim(ps.runner()), RamSummary{});
}

TEST(InventoryCim, ModuleTypeTable) {
  struct Case {
    std::optional<std::int64_t> smbios, form;
    const char* type;
    const char* form_name;
  };
  const Case cases[] = {
      {26, 8, "DDR4", "DIMM"},
      {34, 12, "DDR5", "SODIMM"},
      {24, 8, "DDR3", "DIMM"},
      {30, 12, "Tipo 30", "SODIMM"},
      {35, 12, "Tipo 35", "SODIMM"},
      {0, 12, "SODIMM", "SODIMM"},
      {std::nullopt, 6, "Proprietário", "Proprietário"},
      {std::nullopt, std::nullopt, "Desconhecido", "Desconhecido"},
      // Below 21 the table holds package names, not memory types (19 is DDR2, not "LCC").
      {18, 8, "DDR", "DIMM"},
      {19, 8, "DDR2", "DIMM"},
      {20, 8, "DDR2 FB-DIMM", "DIMM"},
      {17, 8, "Tipo 17", "DIMM"},
      {2, 8, "Tipo 2", "DIMM"},
      // A type the firmware states that no table names says nothing of the package.
      {-1, 8, "N/D", "DIMM"},
      // SMBIOS reserves 21 to 23; as form factors those codes are other packages.
      {21, 21, "Tipo 21", "N/D"},
      {23, 22, "Tipo 23", "N/D"},
      {0, 26, "N/D", "N/D"},
      {0, 99, "N/D", "N/D"},
      {0, -1, "N/D", "N/D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.smbios.value_or(-99) << "/" << c.form.value_or(-99));
    EXPECT_EQ(memory_type_text(c.smbios, c.form), c.type);
    EXPECT_EQ(form_factor_text(c.form), c.form_name);
  }
}

TEST(InventoryCim, LargestAdapterIsDescribed) {
  FakePowerShell ps;
  ps.answer(kVideoScript, "video_controllers.json");
  const GpuInfo gpu = read_gpu_adapter_cim(ps.runner());
  EXPECT_EQ(gpu.name, "AMD Radeon RX 580 2048SP");
  EXPECT_EQ(gpu.vendor, "Advanced Micro Devices, Inc.");
  EXPECT_EQ(gpu.driver, "31.0.21912.14");
  EXPECT_EQ(gpu.vram_mb, 2048.0);
  EXPECT_EQ(gpu.bus_width, 0);  // set once OpenCL and NVIDIA had their say

  EXPECT_EQ(gpu_adapter_from_cim({Json::parse(R"({"Name": "Basic", "AdapterRAM": 0})")}),
            GpuInfo{});
}

TEST(InventoryCim, BoardObjectIsCleanedAndResolved) {
  FakePowerShell ps;
  ps.answer(kBoardScript, "baseboard_desktop.json");
  EXPECT_EQ(
      common::dump(to_json(motherboard_from_board(read_board_cim(ps.runner())))),
      R"({"manufacturer": "ASUSTeK COMPUTER INC.", "product": "PRIME B450M-A II", )"
      R"("version": "Rev X.0x", "serial": "N/D", "bios_vendor": "American Megatrends Inc.", )"
      R"("bios_version": "3211", "bios_date": "2023-04-11", )"
      R"("system_model": "PRIME B450M-A II", "system_manufacturer": "ASUSTeK COMPUTER INC.", )"
      R"("chassis": "3"})");

  ps.answer(kBoardScript, "baseboard_laptop.json");
  const MotherboardInfo laptop = motherboard_from_board(read_board_cim(ps.runner()));
  EXPECT_EQ(laptop.manufacturer, "LENOVO");
  EXPECT_EQ(laptop.system_model, "82XV");
  EXPECT_EQ(laptop.product, "LNVNB161216");
  EXPECT_EQ(laptop.serial, "PF3ABC12");
  EXPECT_EQ(laptop.chassis, "10");

  // Product missing: the model stands in for it.
  const auto no_product = motherboard_from_board(
      Json::parse(R"({"SystemManufacturer": "HP", "SystemModel": "HP Laptop 15-dw1xxx"})"));
  EXPECT_EQ(no_product.product, "HP Laptop 15-dw1xxx");
  EXPECT_EQ(no_product.version, "N/D");

  ps.answers.clear();
  EXPECT_EQ(read_board_cim(ps.runner()), nullptr);
  EXPECT_EQ(motherboard_from_board(nullptr), MotherboardInfo{});
}

TEST(InventoryCim, OutputThatIsNotAnAnswerGivesNoRows) {
  struct Case {
    const char* what;
    RunResult::Status status;
    std::string out;
    std::size_t rows;
  };
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string(
                                                             "{\0\"\0a\0\"\0:\0 \0"
                                                             "1\0}\0",
                                                             16);
  const Case cases[] = {
      {"empty", RunResult::Status::exited, "  \r\n", 0},
      {"not JSON", RunResult::Status::exited, "Get-CimInstance : Access denied", 0},
      {"timed out", RunResult::Status::timed_out, "[{\"a\": 1}]", 0},
      {"could not start", RunResult::Status::could_not_start, "", 0},
      {"a scalar is one row", RunResult::Status::exited, "42", 1},
      {"UTF-16 with a mark", RunResult::Status::exited, utf16, 1},
      {"list", RunResult::Status::exited, "[{\"a\": 1}, {\"a\": 2}, 3]", 3},
  };
  for (const auto& c : cases) {
    const platform::Runner run = [&](const std::vector<std::string>&, const RunOptions&) {
      RunResult r;
      r.status = c.status;
      r.exit_code = 1;  // the exit code is not consulted
      r.out = c.out;
      return r;
    };
    EXPECT_EQ(cim_rows(run, kCpuScript).size(), c.rows) << c.what;
  }
  // Rows of the wrong shape keep every default.
  EXPECT_EQ(cpu_from_cim({Json(42)}).name, "N/D");
  EXPECT_EQ(cpu_from_cim({}), CpuInfo{});
}

}  // namespace
}  // namespace orvo::inventory
