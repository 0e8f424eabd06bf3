/*
 * Puts FakeSmiTool in place of nvidia-smi and checks both the telemetry record and the exact
 * command lines that produced it. A reading first finds the tool's index of the device, then sends
 * one combined query, falls back to smaller field groups when that is refused, and ends with the
 * ECC counts. The TelemetryDevice carries the index from one reading to the next, so tests that
 * read twice with the same object also check what is not asked again. Records are compared as
 * dumped JSON, which fixes key order, nulls and the Portuguese texts.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "engines/gpu_worker.h"
#include "engines/gpu_worker_test_util.h"

namespace orvo::engines {
namespace {

using testing_support::FakeSmiTool;

constexpr const char* k2080 = "NVIDIA GeForce RTX 2080 SUPER";
// Compared as a whole with the recorded calls, so a field added to or moved in the combined query
// must change here too.
constexpr const char* kMain =
    "--query-gpu=clocks.current.graphics,clocks.current.memory,power.draw,temperature.gpu,"
    "pcie.link.gen.current,pcie.link.width.current,clocks_throttle_reasons.active,memory.used,"
    "memory.total,utilization.gpu --format=csv,noheader,nounits";
constexpr const char* kEcc =
    "--query-gpu=ecc.errors.corrected.volatile.total,ecc.errors.uncorrected.volatile.total,"
    "retired_pages.single_bit_ecc.count,retired_pages.double_bit.count "
    "--format=csv,noheader,nounits";
constexpr const char* kList = "--query-gpu=index,name,pci.bus_id --format=csv,noheader,nounits";

// The recorded RTX 2080 SUPER under load, as the record writes it.
const std::string k2080Record =
    R"({"supported": true, "source": "nvidia-smi", "clock_graphics_mhz": 2055, )"
    R"("clock_memory_mhz": 7500, "power_w": 111.5, "temp_c": 45, "pcie_gen": 3, "pcie_width": 16, )"
    R"("throttle_reasons": "nenhum", "memory_used_mb": 819, "memory_total_mb": 8192, )"
    R"("util_gpu": 8, "ecc_corrected": null, "ecc_uncorrected": null, "retired_sbe": null, )"
    R"x("retired_dbe": null, "ecc": "não suportado (GeForce / consumer)", )x"
    R"("retired_pages": "não suportado"})";

// The device argument stands before the query, as in the recorded calls. The listing goes out
// without it, since the index is what it is meant to find.
std::string with_id(int id, const char* query) {
  return "--id=" + std::to_string(id) + " " + query;
}

TEST(GpuTelemetry, TheCombinedQueryOfTheDeviceFillsTheRecord) {
  FakeSmiTool smi;
  // Without a bus number the name alone has to pick out the device.
  TelemetryDevice dev(k2080, std::nullopt);
  EXPECT_EQ(common::dump(to_json(query_nvidia_telemetry(dev))), k2080Record);
  EXPECT_EQ(smi.calls(), (std::vector<std::string>{kList, with_id(0, kMain), with_id(0, kEcc)}));
  // The tool's index of the device is looked up once.
  smi.clear_calls();
  // The first reading settled the index inside `dev`, so this one goes straight to the combined
  // query. A fresh TelemetryDevice would list the cards again.
  query_nvidia_telemetry(dev);
  EXPECT_EQ(smi.calls(), (std::vector<std::string>{with_id(0, kMain), with_id(0, kEcc)}));
}

TEST(GpuTelemetry, EccCountsOfADataCentreCardAreKept) {
  FakeSmiTool smi("linux_h100-80gb-hbm3_590.48.01_query-gpu_load.csv");
  TelemetryDevice dev("NVIDIA H100 80GB HBM3", 0x00);
  const auto j = to_json(query_nvidia_telemetry(dev));
  EXPECT_EQ(common::dump(j["ecc"]), R"({"corrected": 0, "uncorrected": 0})");
  // ECC counts and retired pages are judged apart: zeros for the first are real counts, while the
  // second is still shown as unsupported.
  EXPECT_EQ(j["retired_pages"], "não suportado");
  EXPECT_EQ(j["temp_c"], 59);
  EXPECT_EQ(j["power_w"], 631.95);
}

TEST(GpuTelemetry, AnotherCardsFiguresAreNeverReadForTheDevice) {
  struct Case {
    const char* name;
    std::optional<unsigned> bus;
    common::Json temp;  // null: no telemetry for this device
  };
  // Both cards are in one listing. A bus number, when given, must agree with the name, so the 2080
  // is found on 0x0C and refused on 0x01 rather than given the figures of the card that sits
  // there.
  for (const Case& c : std::vector<Case>{
           {"NVIDIA GeForce RTX 4080 SUPER", 0x01, 46},
           {"GeForce RTX 4080 SUPER", std::nullopt, 46},  // older drivers leave the maker out
           {k2080, 0x0C, 45},
           {k2080, 0x01, nullptr},  // the right name on another bus
           {"Intel(R) UHD Graphics 630", std::nullopt, nullptr},
       }) {
    FakeSmiTool smi("two_gpus_load.csv");
    TelemetryDevice dev(c.name, c.bus);
    const auto t = query_nvidia_telemetry(dev);
    if (c.temp.is_null()) {
      EXPECT_EQ(common::dump(to_json(t)),
                R"({"supported": false, "reason": "nvidia-smi indisponível ou falhou"})")
          << c.name;
      // With no index there is nothing to ask about, so neither the combined nor the ECC query
      // goes out.
      EXPECT_EQ(smi.calls(), std::vector<std::string>{kList}) << c.name;
      // The listing was answered, which settles the lookup even without a match. A listing that
      // got no answer would be tried again.
      query_nvidia_telemetry(dev);
      EXPECT_EQ(smi.calls().size(), 1u) << "a device the tool does not list is not asked again";
    } else {
      EXPECT_EQ(t.temp_c, c.temp) << c.name;
    }
  }
}

TEST(GpuTelemetry, ARefusedFieldFallsBackToGroupsWithTheTemperatureFirst) {
  struct Case {
    std::vector<std::string> refused;
    std::vector<std::string> queries;  // after the listing and the combined query
    std::string record;
  };
  const std::string g6 = "name,utilization.gpu,temperature.gpu,memory.used,memory.total,power.draw";
  const std::string g5 = "name,utilization.gpu,temperature.gpu,memory.used,memory.total";
  const std::string clocks = "clocks.current.graphics,clocks.current.memory";
  const std::string pcie = "pcie.link.gen.current,pcie.link.width.current";
  const std::string ecc =
      "ecc.errors.corrected.volatile.total,ecc.errors.uncorrected.volatile.total,"
      "retired_pages.single_bit_ecc.count,retired_pages.double_bit.count";
  // In the first case the group with six fields answers, then the old name of the mask is refused
  // and the newer one accepted. In the second that group is refused for its power field and the
  // one with five answers, so power stays null while the temperature is kept.
  const std::vector<Case> cases = {
      // A driver that only knows the newer name of the throttle mask.
      {{"clocks_throttle_reasons.active"},
       {g6, clocks, "clocks_throttle_reasons.active", "clocks_event_reasons.active", pcie, ecc},
       k2080Record},
      // One that cannot read the power draw: the temperature still comes.
      {{"power.draw"},
       {g6, g5, clocks, "clocks_throttle_reasons.active", pcie, ecc},
       common::replace_all(k2080Record, R"("power_w": 111.5)", R"("power_w": null)")},
  };
  for (const auto& c : cases) {
    FakeSmiTool smi;
    // One refused field voids the whole combined query, which is what sends the reading to the
    // groups.
    smi.reject(c.refused);
    TelemetryDevice dev(k2080, std::nullopt);
    EXPECT_EQ(common::dump(to_json(query_nvidia_telemetry(dev))), c.record);
    const auto calls = smi.calls();
    // The 2 are the listing and the refused combined query, which come before the groups.
    ASSERT_EQ(calls.size(), c.queries.size() + 2);
    for (std::size_t i = 0; i < c.queries.size(); ++i) {
      EXPECT_EQ(calls[i + 2],
                "--id=0 --query-gpu=" + c.queries[i] + " --format=csv,noheader,nounits");
    }
  }
}

TEST(GpuTelemetry, AQuotedNameWithACommaStaysOneCell) {
  // The field groups the device is asked with after a refusal begin with its name.
  FakeSmiTool smi;
  // If the comma split the name in two, each later cell would move by one and the tail of the name
  // would be read as the GPU load.
  smi.rename("linux_rtx2080super_595.71.05_query-gpu_load.csv", k2080,
             "\"NVIDIA GeForce RTX 2080 SUPER,OC\"");
  // The combined query does not ask for the name, so it has to be refused for the quoted cell to
  // appear in a row of figures.
  smi.reject({"clocks_throttle_reasons.active"});
  TelemetryDevice dev("NVIDIA GeForce RTX 2080 SUPER,OC", 0x0C);
  EXPECT_EQ(common::dump(to_json(query_nvidia_telemetry(dev))), k2080Record);
  EXPECT_EQ(smi.calls().at(1), with_id(0, kMain));
}

TEST(GpuTelemetry, WithoutAnAnswerTheRecordSaysWhy) {
  const std::string failed =
      R"({"supported": false, "reason": "nvidia-smi indisponível ou falhou"})";
  {
    orvo::testing::TempDir empty;
    // With PATH pointing at an empty folder the tool cannot be found, which has its own reason,
    // apart from a tool that is there but fails.
    orvo::testing::ScopedEnv path("PATH", empty.path().string());
    TelemetryDevice dev(k2080, std::nullopt);
    EXPECT_EQ(common::dump(to_json(query_nvidia_telemetry(dev))),
              R"({"supported": false, "reason": "nvidia-smi não encontrado"})");
  }
  {
    FakeSmiTool smi;
    smi.driver_down();
    TelemetryDevice dev(k2080, std::nullopt);
    EXPECT_EQ(common::dump(to_json(query_nvidia_telemetry(dev))), failed);
  }
  {
    // A tool that hangs costs one time-out, not one per field group.
    FakeSmiTool smi;
    // The first 12 characters are "--query-gpu=", and the cut ends at the space before "--format",
    // which leaves the bare field list of the combined query.
    smi.hang(std::string(kMain).substr(12, std::string(kMain).find(' ') - 12));
    TelemetryDevice dev(k2080, std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(common::dump(to_json(query_nvidia_telemetry(dev))), failed);
    // A loose bound for slow machines, against a time-out of 2.5 s per query. The list of calls
    // below is the exact check: no group and no ECC query follows the hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(smi.calls(), (std::vector<std::string>{kList, with_id(0, kMain)}));
  }
  {
    // The ECC query refused: its four values are null and the rest stands.
    FakeSmiTool smi("linux_h100-80gb-hbm3_590.48.01_query-gpu_load.csv");
    // The ECC fields travel in a query of their own, sent after the main figures are in, so
    // refusing one of them cannot cost the temperature.
    smi.reject({"ecc.errors.corrected.volatile.total"});
    TelemetryDevice dev("NVIDIA H100 80GB HBM3", std::nullopt);
    const auto j = to_json(query_nvidia_telemetry(dev));
    EXPECT_EQ(j["ecc"], "não suportado (GeForce / consumer)");
    EXPECT_EQ(j["temp_c"], 59);
  }
}

TEST(GpuTelemetry, ACardTheDriverLostIsNamedNotLeftEmpty) {
  FakeSmiTool smi;
  TelemetryDevice dev(k2080, std::nullopt);
  // This reading settles the index while the card is still there, so the loss shows up in the
  // query of the device and not in the listing.
  ASSERT_TRUE(query_nvidia_telemetry(dev).supported);
  const std::string line =
      "Unable to determine the device handle for GPU0000:01:00.0: Unknown Error";
  smi.gpu_lost(line);
  const GpuTelemetry t = query_nvidia_telemetry(dev);
  EXPECT_FALSE(t.supported);
  EXPECT_EQ(t.reason, kTelemetryGpuLost);
  EXPECT_EQ(t.gpu_failure, line);
  // The reason and the tool's line must both survive the trip through JSON and back.
  EXPECT_EQ(gpu_telemetry_from_json(to_json(t)), t);
}

TEST(GpuTelemetry, ACardLostBeforeItWasEverLookedUpIsNamedToo) {
  FakeSmiTool smi;
  const std::string line =
      "Unable to determine the device handle for GPU0000:01:00.0: Unknown Error";
  // Lost before the first reading, so the listing itself has to bring the line: no listed GPU
  // matches, and the failure is taken from the same reply.
  smi.gpu_lost(line);
  TelemetryDevice dev(k2080, std::nullopt);
  const GpuTelemetry t = query_nvidia_telemetry(dev);
  EXPECT_FALSE(t.supported);
  EXPECT_EQ(t.reason, kTelemetryGpuLost);
  EXPECT_EQ(t.gpu_failure, line);
}

TEST(GpuTelemetry, CellsReadAsNullNumbersOrText) {
  struct Case {
    const char* cell;
    const char* json;
  };
  // A dot sends the cell to the decimal reader, so "0.5e1" becomes 5.0, while "1.2.3" and "nan."
  // fail there and stay text. Without a dot only a whole number counts: the twenty nines do not
  // fit and are kept as text rather than rounded or cut.
  for (const Case& c : std::vector<Case>{
           {"", "null"},
           {" N/A ", "null"},
           {"[N/A]", "null"},
           {"Not Supported", "null"},
           {"[Not Supported]", "null"},
           {"45", "45"},
           {"-3", "-3"},
           {"111.50", "111.5"},
           {"0.5e1", "5.0"},
           {"0x0000000000000004", R"("0x0000000000000004")"},
           {"P2", R"("P2")"},
           {"1.2.3", R"("1.2.3")"},
           {"99999999999999999999", R"("99999999999999999999")"},
           {"nan.", R"("nan.")"},
           {"[Requested functionality has been deprecated]",
            R"("[Requested functionality has been deprecated]")"},
       }) {
    EXPECT_EQ(common::dump(parse_telemetry_value(c.cell)), c.json) << c.cell;
  }
}

TEST(GpuTelemetry, TheTemperatureIsANumberOrAbsent) {
  FakeSmiTool smi;
  TelemetryDevice dev(k2080, std::nullopt);
  struct Case {
    const char* cell;
    std::optional<double> want;
  };
  // "quente" reaches the record as text, not null, so the reader has to check for a number and not
  // merely for a value. Whole numbers are widened, 72 to 72.0.
  for (const Case& c : std::vector<Case>{
           {"72", 72.0}, {"71.5", 71.5}, {"[N/A]", std::nullopt}, {"quente", std::nullopt}}) {
    smi.temperature(c.cell);
    EXPECT_EQ(detail::read_gpu_temp_c(dev), c.want) << c.cell;
  }
  // The index is already known here, so it is the query of the device that fails, and the
  // temperature is absent rather than the last one read.
  smi.driver_down();
  EXPECT_EQ(detail::read_gpu_temp_c(dev), std::nullopt);
}

}  // namespace
}  // namespace orvo::engines
