/*
 * Checks a scan cycle's report as text, as payload and as saved files, on three hand-built cycles:
 * one clean, one with all its errors in one region, one with errors in two. The builders take
 * their regions from build_pool_regions or build_partitions, then set counts, faults and a fixed
 * finish time, so the texts can be compared byte for byte with golden files. Each builder returns
 * a fresh report, which matters because to_payload and sync_total_errors change the one they are
 * given.
 */
#include "engines/mats_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "engines/gpu_topology.h"
#include "engines/gpu_vram_pool.h"
#include "testing/test_util.h"

namespace orvo::engines {
namespace {
using testing::local_tm;
using testing::slurp;

namespace fs = std::filesystem;
using common::Json;

// ORVO_TESTDATA has to be a string literal, since it is joined to the subfolder name at compile
// time.
std::string golden(const std::string& name) {
  return slurp(fs::path(ORVO_TESTDATA "/mats_report") / name);
}

const std::vector<std::string> kOpenClNotes = {
    "Faixas lógicas do pool OpenCL — não chips físicos.",
    "Pool multi-buffer supera o limite de um único max_mem_alloc."};

// The allocation record of a pool that got all it aimed at.
VramAllocation full_pool(const std::vector<std::int64_t>& sizes) {
  VramPool pool;
  for (const auto size : sizes) {
    // buffer_count() is evaluated before the push, so it counts only the buffers already in the
    // pool.
    pool.buffers.push_back({pool.buffer_count(), size, {}});
    pool.total_bytes += size;
  }
  // Target equal to total means no shortfall; the total is final only after the loop.
  pool.target_bytes = pool.total_bytes;
  return allocation_record(pool);
}

// Marks every region as scanned in full and sets no error counts; the builders add failures and
// smaller windows afterwards.
std::vector<MatsPartitionResult> clean_partitions(const std::vector<VramRegion>& regions) {
  std::vector<MatsPartitionResult> out;
  for (const auto& r : regions) {
    out.push_back({.label = r.label,
                   .buffer_index = r.buffer_index,
                   .offset_bytes = r.offset_bytes,
                   .size_bytes = r.size_bytes,
                   .tested_bytes = r.size_bytes});
  }
  return out;
}

// A healthy 12 GB card, pool of four buffers, nine regions (some split over two buffers).
MatsReport clean_cycle() {
  // These add up to 9725416572 bytes, 9274 whole MiB, which is the figure vram_mb and tested_mb
  // repeat below. Changing a size means changing those too.
  const std::vector<std::int64_t> sizes = {3060164196, 3060164196, 3060164196, 544923984};
  std::vector<std::pair<int, std::int64_t>> buffers;
  for (int i = 0; i < 4; ++i) buffers.emplace_back(i, sizes[i]);
  MatsReport r;
  r.gpu_name = "NVIDIA GeForce RTX 3060";
  r.vram_mb = 9274;
  r.bus_width = 192;
  // Needs bus_width set first, and chip_count is then taken from the result, because a region
  // split over two buffers counts twice.
  r.partitions = clean_partitions(build_pool_regions(buffers, r.bus_width));
  r.chip_count = static_cast<int>(r.partitions.size());
  r.tested_mb = 9274;
  r.patterns_run = {"solid 0x00000000",        "solid 0xFFFFFFFF",       "checkerboard 0x55555555",
                    "checkerboard 0xAAAAAAAA", "address walk (+invert)", "March OpenCL tileado",
                    "walking 1/0 bits",        "PRNG sequence (seeded)", "modulo-20 pattern",
                    "memstress bandwidth",     "bit-fade hold"};
  r.finished_at = local_tm(2025, 3, 7, 14, 5, 9);
  r.cycle = 1;
  r.duration_s = 187.46;
  r.notes = kOpenClNotes;
  r.allocation = full_pool(sizes);
  r.allocation.tested_mb = 9274;
  // Above 2147483647, so it fits the 64-bit seed field but not a signed 32-bit one.
  r.seed = 3735928559;
  return r;
}

// 26 errors, all in R03_B0; no seed; an allocation record without its target.
MatsReport one_failing_region() {
  const std::vector<std::int64_t> sizes = {2040109464, 2040109464, 2040109464, 340913032};
  std::vector<std::pair<int, std::int64_t>> buffers;
  for (int i = 0; i < 4; ++i) buffers.emplace_back(i, sizes[i]);
  MatsReport r;
  r.gpu_name = "NVIDIA GeForce GTX 1080";
  r.vram_mb = 6161;
  r.bus_width = 256;
  r.partitions = clean_partitions(build_pool_regions(buffers, r.bus_width));
  r.chip_count = static_cast<int>(r.partitions.size());
  for (auto& p : r.partitions) {
    // The errors hang on this label: if the region builder stopped producing it, the report would
    // be clean and the expected total of 26 would fail.
    if (p.label != "R03_B0") continue;
    p.read_errors = 16;
    p.write_errors = 8;
    p.unknown_errors = 2;
    // Three faults stand beside 16 + 8 + 2 = 26 errors. The total comes from the regions' counts
    // and not from the length of this list.
    for (const char* pattern : {"solid 0xFFFFFFFF", "prng", "march"}) {
      r.faults.push_back({p.label, p.buffer_index, p.offset_bytes, pattern});
    }
    r.faults.back().reproductions = 2;  // found again by the re-test
  }
  r.tested_mb = 6161;
  r.patterns_run = {"solid 0x00000000",        "solid 0xFFFFFFFF",       "checkerboard 0x55555555",
                    "checkerboard 0xAAAAAAAA", "address walk (+invert)", "March OpenCL tileado",
                    "walking 1/0 bits",        "PRNG sequence (seeded)", "modulo-20 pattern",
                    "block move / rotate",     "memstress bandwidth",    "bit-fade hold"};
  r.finished_at = local_tm(2025, 11, 30, 23, 59, 58);
  r.cycle = 3;
  r.profile = "hunt";
  r.duration_s = 95.04;
  r.notes = kOpenClNotes;
  r.allocation = full_pool(sizes);
  // full_pool sets a target, so it is removed here to cover the texts for an unknown one.
  r.allocation.target_mb.reset();
  return r;
}

// Errors in two regions with a quarter window; an intermittent fault with recorded words.
MatsReport two_failing_regions() {
  MatsReport r;
  r.gpu_name = "AMD Radeon RX 580 Series";
  r.vram_mb = 3072;
  r.bus_width = 192;
  r.partitions = clean_partitions(build_partitions(3072 * kMiB, r.bus_width));
  r.chip_count = 6;
  // Each region is 536870912 bytes, so a quarter is 134217728, and six of them make the 768 MB in
  // tested_mb.
  for (auto& p : r.partitions) p.tested_bytes = p.size_bytes / 4;
  r.partitions[1].read_errors = 1;
  r.partitions[5].write_errors = 3;
  // Fault offsets count from the start of the buffer, not of the region: 671088640 is 640 MiB,
  // inside the second 512 MiB region. The second fault has no recorded words, which covers the
  // empty case.
  r.faults = {{"R01_A0", 0, 671088640, "address", 1234, 1238, 1, true},
              {"R05_C0", 0, 2818572288, "walk1 bit31", std::nullopt, std::nullopt, 2, false}};
  r.tested_mb = 768;
  r.patterns_run = {"address walk (+invert)", "walking 1/0 bits"};
  r.finished_at = local_tm(2026, 1, 2, 3, 4, 5);
  r.cycle = 2;
  r.coverage_percent = 25.0;
  r.duration_s = 41.25;  // prints 41.2: half to even
  // 3072 of 3100 is 99.097 percent, hence 99.1. tested_mb stays unset, and the payload test relies
  // on that to see it filled in.
  r.allocation = {
      .buffer_count = 2,
      .allocated_mb = 3072,
      .target_mb = 3100,
      .coverage_of_target_pct = 99.1,
      .reduction_reason = std::optional<std::string>("alocado 3072 MB de meta 3100 MB")};
  // Zero is a real seed and must not be treated like a missing one; the payload test expects 0
  // here, not null.
  r.seed = 0;
  return r;
}

TEST(MatsReport, TextsMatchTheGoldenFiles) {
  const std::pair<const char*, MatsReport> cases[] = {
      {"clean", clean_cycle()},
      {"one_region", one_failing_region()},
      {"two_regions", two_failing_regions()},
  };
  for (const auto& [name, report] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(to_report_txt(report), golden(std::string(name) + "_report.txt"));
    EXPECT_EQ(to_nanoreport_txt(report), golden(std::string(name) + "_nanoreport.txt"));
  }
}

TEST(MatsReport, TotalIsTheSumUnlessSetUntilSynchronised) {
  auto r = one_failing_region();
  EXPECT_EQ(r.total_errors(), 26);
  EXPECT_FALSE(r.passed());
  // The regions still hold 26 errors, but a set count wins, so the report passes and its text says
  // OK until the sync drops the count.
  r.set_total_errors(0);
  EXPECT_TRUE(r.passed());
  EXPECT_NE(to_report_txt(r).find("Error Code = 00000000 (OK)"), std::string::npos);
  EXPECT_EQ(r.sync_total_errors(), 26);
  EXPECT_EQ(r.total_errors(), 26);
  EXPECT_EQ(r.segment_count(), 11);

  // The payload always carries the sum, even over a count set by hand.
  r.set_total_errors(3);
  const auto payload = to_json(to_payload(r));
  EXPECT_EQ(payload["total_errors"], 26);
  EXPECT_EQ(payload["passed"], false);
  EXPECT_EQ(r.total_errors(), 26);
  // Both texts are made after the total is synchronised, so the 3 set above leaves no trace in
  // them.
  EXPECT_EQ(payload["report_txt"], golden("one_region_report.txt"));
  EXPECT_EQ(payload["nanoreport_txt"], golden("one_region_nanoreport.txt"));
}

TEST(MatsReport, PayloadKeysValuesAndAllocationCopy) {
  auto r = two_failing_regions();
  r.duration_s = 41.2346;
  r.coverage_percent = 33.3333;
  const auto p = to_json(to_payload(r, 1234.56789));
  // Collected into a vector so that the order of the keys is checked as well as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"cycle", "elapsed_s", "duration_s", "profile",
                                            "coverage_percent", "tested_mb", "patterns", "passed",
                                            "total_errors", "seed", "allocation", "faults",
                                            "partitions", "report_txt", "nanoreport_txt"}));
  // Comparing the dumped text shows the exact rounding without a float tolerance: three decimals
  // for the times, two for the coverage.
  EXPECT_EQ(common::dump(p["elapsed_s"]), "1234.568");
  EXPECT_EQ(common::dump(p["duration_s"]), "41.235");
  EXPECT_EQ(common::dump(p["coverage_percent"]), "33.33");
  EXPECT_EQ(p["seed"], 0);
  // tested_mb is added to the copy when missing, and the report's own record is left alone.
  EXPECT_EQ(p["allocation"]["tested_mb"], 768);
  EXPECT_FALSE(r.allocation.tested_mb);
  EXPECT_EQ(common::dump(p["faults"][0]),
            R"({"region": "R01_A0", "buffer_index": 0, "offset_bytes": 671088640, )"
            R"("pattern": "address", "expected": 1234, "actual": 1238, "reproductions": 1, )"
            R"("intermittent": true})");
  EXPECT_EQ(common::dump(p["partitions"][5]),
            R"({"label": "R05_C0", "read": 0, "write": 3, "unknown": 0, "buffer_index": 0, )"
            R"("offset_bytes": 2684354560, "size_bytes": 536870912, "tested_bytes": 134217728})");

  // An allocation that already has tested_mb keeps its own.
  auto clean = clean_cycle();
  // Differs from the report's own 9274, so the result shows which of the two values was used.
  clean.allocation.tested_mb = 1;
  clean.seed.reset();
  const auto q = to_json(to_payload(clean));
  EXPECT_EQ(q["allocation"]["tested_mb"], 1);
  EXPECT_TRUE(q["seed"].is_null());
  EXPECT_EQ(q["allocation"].size(), 20u);  // the pool's 19 keys and tested_mb

  // Both payloads read back into records that write the same text.
  for (const auto& payload : {p, q}) {
    // Between them the payloads cover a seed of 0 and a null seed, faults with and without words,
    // and an empty fault list.
    EXPECT_EQ(common::dump(to_json(mats_cycle_from_json(payload))), common::dump(payload));
  }
}

// With an empty allocation the texts fall back to vram_mb and one buffer. Unknown targets show as
// question marks in the report and as empty values in the nanoreport.
TEST(MatsReport, EmptyAllocationAndNoFinishTime) {
  MatsReport r;
  r.gpu_name = "GPU";
  r.vram_mb = 512;
  const auto text = to_report_txt(r);
  EXPECT_NE(text.find("\nPool: 512 MB alocados em 1 buffer(s) · meta ? MB (?% da meta)\n"),
            std::string::npos);
  // Without a finish time the current time is printed, so only its shape can be tested.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(
                "^Orvo Vantrex — Varredura VRAM  —  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n")));
  EXPECT_EQ(text.back(), '.');  // no final line break
  const auto nano = to_nanoreport_txt(r);
  EXPECT_TRUE(std::regex_search(nano, std::regex("^NANOREPORT \\d{8}_\\d{6}\nSTATUS=PASS\n")));
  EXPECT_NE(nano.find("\nALLOC_MB=512\nTARGET_MB=\nBUFFER_COUNT=1\nCOVERAGE_TARGET_PCT=\n"),
            std::string::npos);
  EXPECT_NE(nano.find("\n\nSUMMARY=ALL_REGIONS_OK\n"), std::string::npos);
}

TEST(MatsReport, SaveWritesBothTextsUnderTheFinishStamp) {
  orvo::testing::TempDir tmp;
  const auto r = two_failing_regions();
  // Two levels that do not exist yet, so save has to make the parents too.
  const auto folder = tmp / "deep/reports";
  const auto saved = save(r, folder);
  ASSERT_TRUE(saved.ok()) << saved.error;
  EXPECT_EQ(saved.report, folder / "mats_report_20260102_030405_c2.txt");
  EXPECT_EQ(saved.nanoreport, folder / "mats_nanoreport_20260102_030405_c2.txt");
  EXPECT_EQ(slurp(saved.report), golden("two_regions_report.txt"));
  EXPECT_EQ(slurp(saved.nanoreport), golden("two_regions_nanoreport.txt"));

  const auto other = save(r, folder, "gpu1");
  EXPECT_EQ(other.report.filename(), "gpu1_report_20260102_030405_c2.txt");

  // A folder that cannot be made is an error value, not an exception.
  orvo::testing::write_text(tmp / "file", "x");
  // A regular file stands where the parent folder would be, so making the folder fails whatever
  // the permissions.
  const auto refused = save(r, tmp / "file" / "sub");
  EXPECT_FALSE(refused.ok());
  EXPECT_FALSE(fs::exists(tmp / "file" / "sub"));
}

}  // namespace
}  // namespace orvo::engines
