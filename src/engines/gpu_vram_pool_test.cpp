/*
 * Checks the pool's sizing arithmetic, its allocation and shrinking, the matching of nvidia-smi's
 * GPUs to a device, and a real pool on an OpenCL runtime. The sizing tests compare exact byte
 * counts, so a change to a percentage, a cap or the order of rounding shows at once. Allocation is
 * driven through detail::allocate_pool with FakeBuffers, which refuses sizes on demand, and the
 * tool is replaced by FakeSmi, a script put first on PATH that logs its calls. The last test goes
 * through the public allocate_vram_pool with real buffers and reads a word back.
 */
#include "engines/gpu_vram_pool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/text.h"
#include "inventory/nvidia_smi.h"
#include "testing/test_util.h"

namespace orvo::engines {
namespace {
using testing::slurp;

namespace fs = std::filesystem;
using orvo::testing::PathPrepend;
using orvo::testing::ScopedEnv;
using orvo::testing::TempDir;

constexpr std::int64_t GiB = 1024 * kMiB;

// The stand-in query tool first on PATH, answering from the GPU rows it is given.
class FakeSmi {
 public:
  // The script and its data must be in place before a test queries the tool. The rows are written
  // as given, so a test can also supply a malformed or empty listing.
  explicit FakeSmi(const std::string& gpus) : path_(tmp_.path()) {
    orvo::testing::write_script(tmp_ / "nvidia-smi",
                                slurp(ORVO_TESTDATA "/vram_pool/fake-nvidia-smi.sh"));
    orvo::testing::write_text(tmp_ / "gpus.csv", gpus);
  }
  // Chooses how the script behaves from the next call on; called after construction, since the
  // file lies in this object's directory.
  void mode(const std::string& m) { orvo::testing::write_text(tmp_ / "mode", m); }
  // The command lines the script was run with, in order. An empty list means the tool was not
  // asked.
  std::vector<std::string> calls() const { return common::split_lines(slurp(tmp_ / "calls.log")); }

 private:
  // Declared before path_ because members are built in this order: the directory has to exist when
  // it goes onto PATH, and it is removed only after path_ is gone.
  TempDir tmp_;
  PathPrepend path_;
};

// Rows recorded from real cards (see testdata/vram_pool/SOURCE.md).
constexpr const char* k2080 =
    "0, NVIDIA GeForce RTX 2080 SUPER, 00000000:0C:00.0, 8192, 7571, 214\n";
// The columns are index, name, bus address, then total, free and used memory in MiB. The two
// models differ in every figure, so a result shows which row it came from.
constexpr const char* kTwoModels =
    "0, NVIDIA GeForce RTX 2080 SUPER, 00000000:0C:00.0, 8192, 7571, 214\n"
    "1, NVIDIA GeForce RTX 4080 SUPER, 00000000:01:00.0, 16376, 15348, 596\n";
// Same model and same total on two buses. Only the address can tell them apart, and the free
// figure, 7571 or 2048, shows which one was picked.
constexpr const char* kTwins =
    "0, NVIDIA GeForce RTX 2080 SUPER, 00000000:0C:00.0, 8192, 7571, 214\n"
    "1, NVIDIA GeForce RTX 2080 SUPER, 00000000:0D:00.0, 8192, 2048, 5737\n";

TEST(VramPool, ReserveLeavesAShareOrABaseWithinAThird) {
  struct Case {
    std::int64_t physical;
    bool notebook;
    std::int64_t reserve;
  };
  // The cases cross the rule's turning points. For 2 GiB, 12 % is about 246 MiB, so the 512 MiB
  // base wins; for 4 GiB on a desktop, 8 % is about 328 MiB and the 384 MiB base wins. A negative
  // size is taken as 0.
  const Case cases[] = {
      {8 * GiB, true, 1030792151},  // 12 % of 8 GiB
      {2 * GiB, true, 512 * kMiB},  // the base
      {1 * GiB, true, 357913941},   // held to a third
      {0, true, 256 * kMiB},        // no reading
      {8 * GiB, false, 687194767},  // 8 %
      {4 * GiB, false, 384 * kMiB}, {-5, true, 256 * kMiB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compute_reserve_bytes(c.physical, c.notebook), c.reserve)
        << c.physical << (c.notebook ? " notebook" : " desktop");
  }
}

TEST(VramPool, TargetFromFreeVramManualShareAndAllocationCap) {
  struct Case {
    const char* what;
    TargetInput in;
    std::int64_t target;
    std::optional<std::string> reason;
  };
  // No free reading, and adaptive and notebook by default. The target is 8589934592 − 2 ×
  // 1030792151 − 67108864 = 6461241426, cut to 6461241424.
  const TargetInput base{.physical_vram_bytes = 8 * GiB,
                         .max_alloc_bytes = 2 * GiB,
                         .compute_overhead_bytes = 64 * kMiB};
  // Returns a changed copy, so that no case alters the base for the ones after it.
  auto with = [&](auto change) {
    TargetInput in = base;
    change(in);
    return in;
  };
  // With 3 GiB free the reserve is taken once: 3221225472 − 1030792151 − 67108864 = 2123324457,
  // aligned to 2123324456. The cap of 24 × 256 MiB is 6442450944, just below the uncapped target,
  // so that case fails if the cap is not applied.
  const Case cases[] = {
      {"no free reading: the reserve is taken twice", base, 6461241424, std::nullopt},
      {"3 GiB free", with([](TargetInput& i) { i.free_bytes = 3 * GiB; }), 2123324456,
       "VRAM parcialmente ocupada — meta adaptativa reduzida"},
      {"5 GiB free is not below half", with([](TargetInput& i) { i.free_bytes = 5 * GiB; }),
       4270808104, std::nullopt},
      {"manual 95 % taken as 90 and held to the usable size", with([](TargetInput& i) {
         i.adaptive = false;
         i.manual_percent = 95;
         i.free_bytes = 7 * GiB;
       }),
       6418291752, "meta manual 90% limitada pela VRAM livre/reserva"},
      {"manual 10 % taken as 20", with([](TargetInput& i) {
         // 20 % of 8 GiB is 1717986918, aligned to 1717986916. That lies below the usable size,
         // hence no reason is given although the percentage itself was raised.
         i.adaptive = false;
         i.manual_percent = 10;
       }),
       1717986916, std::nullopt},
      {"a manual share is ignored while adaptive",
       with([](TargetInput& i) { i.manual_percent = 20; }), 6461241424, std::nullopt},
      {"not adaptive without a share", with([](TargetInput& i) { i.adaptive = false; }), 6461241424,
       std::nullopt},
      {"cap of 24 largest allocations",
       with([](TargetInput& i) { i.max_alloc_bytes = 256 * kMiB; }), 6442450944,
       "limitado a 24× max_mem_alloc"},
      {"both reasons", with([](TargetInput& i) {
         // Both limits act here: the free VRAM brings the target to 2123324456 and 24 × 64 MiB =
         // 1610612736 cuts it further. The reasons must appear in that order.
         i.free_bytes = 3 * GiB;
         i.max_alloc_bytes = 64 * kMiB;
       }),
       1610612736,
       "VRAM parcialmente ocupada — meta adaptativa reduzida; limitado a 24× max_mem_alloc"},
      {"overhead beyond the free VRAM",
       with([](TargetInput& i) { i.compute_overhead_bytes = 9 * GiB; }), 0, std::nullopt},
      {"no physical size", TargetInput{}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plan = compute_adaptive_target(c.in);
    EXPECT_EQ(plan.target_bytes, c.target);
    // Relies on the cases leaving notebook at its default, which is the default of
    // compute_reserve_bytes as well.
    EXPECT_EQ(plan.reserve_bytes, compute_reserve_bytes(c.in.physical_vram_bytes));
    EXPECT_EQ(plan.reduction_reason, c.reason);
  }
}

TEST(VramPool, PlanSplitsTheTargetIntoBuffersOf95PercentOfTheLargestAllocation) {
  struct Case {
    std::int64_t target, max_alloc;
    std::vector<std::int64_t> sizes;
  };
  // 95 % of 2 GiB aligns to 2040109464; three of those leave 340913032 of the first target for a
  // fourth buffer. With a largest allocation of 12, 95 % is 11, cut to 8, so 100 bytes take twelve
  // buffers of 8 and one of 4.
  const Case cases[] = {
      {6461241424, 2 * GiB, {2040109464, 2040109464, 2040109464, 340913032}},
      {2123324456, 2 * GiB, {2040109464, 83214992}},
      {100, 12, {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 4}},
      // The largest allocation is cut to 8 before its 95 % is taken.
      {40, 10, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4}},
      {10, 1000, {8}},
      {0, 2 * GiB, {}},
      {3, 2 * GiB, {}},
      {2 * GiB, 3, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_buffer_sizes(c.target, c.max_alloc), c.sizes) << c.target << " " << c.max_alloc;
  }
  // Never more than 32 buffers, and never below one word each.
  EXPECT_EQ(plan_buffer_sizes(1000, 4), std::vector<std::int64_t>(32, 4));
  // At 3984588 bytes per buffer the target would need 270 of them, so the limit ends the plan well
  // short of it.
  EXPECT_EQ(plan_buffer_sizes(1 * GiB, 4 * kMiB).size(), 32u);
}

// Buffers that cost nothing, with a count of how many were released.
struct FakeBuffers {
  // Counts successful requests; refused ones appear in asked alone.
  int made = 0;
  int released = 0;
  std::vector<std::int64_t> asked;
  std::function<bool(std::int64_t)> succeeds = [](std::int64_t) { return true; };

  // The factory and the deleters it hands out point back to this object, so it must outlive the
  // pools made with it. The tests declare it before the pool for that reason.
  BufferFactory factory() {
    return [this](std::int64_t size) -> BufferAttempt {
      // Recorded before the outcome is known, so the list shows the whole course of shrinking,
      // refused sizes included.
      asked.push_back(size);
      if (!succeeds(size)) return {{}, "CL_MEM_OBJECT_ALLOCATION_FAILURE"};
      ++made;
      // A single char stands for the buffer whatever size was asked. The handle holds it as void*,
      // so the deleter casts it back before deleting.
      return {BufferHandle(new char,
                           [this](void* p) {
                             ++released;
                             delete static_cast<char*>(p);
                           }),
              {}};
    };
  }
};

std::vector<std::int64_t> sizes_of(const VramPool& pool) {
  std::vector<std::int64_t> out;
  for (const auto& b : pool.buffers) out.push_back(b.size_bytes);
  return out;
}

// With the 64 MiB overhead below, this device gives the plan worked out above: a target of
// 6461241424 bytes in four buffers. Several tests build on those numbers.
const DeviceMemoryInfo k8GiBDevice{.global_mem_bytes = 8 * GiB, .max_alloc_bytes = 2 * GiB};
const PoolOptions kOverhead64{.compute_overhead_bytes = 64 * kMiB};

TEST(VramPool, AllocatesThePlanAndTellsItsFigures) {
  FakeBuffers fake;
  std::vector<std::string> notes;
  PoolOptions opts = kOverhead64;
  opts.notify = [&](const std::string& t) { notes.push_back(t); };
  // The empty tool reading makes the pool use the device's own size, which is why the record has
  // source "OpenCL" and null free figures.
  const auto pool = detail::allocate_pool(k8GiBDevice, {}, opts, fake.factory());
  EXPECT_EQ(sizes_of(pool),
            (std::vector<std::int64_t>{2040109464, 2040109464, 2040109464, 340913032}));
  EXPECT_EQ(pool.total_bytes, 6461241424);
  EXPECT_EQ(pool.target_bytes, 6461241424);
  EXPECT_TRUE(notes.empty());
  // Compared as text, so key order, number format and nulls are fixed too. The MiB integers are
  // cut down, 6161.9 to 6161, while buffer sizes and percentages keep one decimal: 6461241424 of
  // 8589934592 bytes is 75.2.
  const common::Json record = to_json(allocation_record(pool));
  EXPECT_EQ(
      common::dump(record),
      R"({"buffer_count": 4, "buffer_sizes_mb": [1945.6, 1945.6, 1945.6, 325.1], )"
      R"("allocated_bytes": 6461241424, "allocated_mb": 6161, "physical_vram_bytes": 8589934592, )"
      R"("physical_vram_mb": 8192, "free_at_start_bytes": null, "free_at_start_mb": null, )"
      R"("target_bytes": 6461241424, "target_mb": 6161, "max_alloc_bytes": 2147483648, )"
      R"("max_alloc_mb": 2048, "reserve_bytes": 1030792151, "reserve_mb": 983, )"
      R"("adaptive": true, "coverage_of_target_pct": 100.0, "coverage_of_physical_pct": 75.2, )"
      R"("reduction_reason": null, "source": "OpenCL"})");
  // Read back, the record writes the same text, nulls included.
  EXPECT_EQ(common::dump(to_json(vram_allocation_from_json(record))), common::dump(record));
}

TEST(VramPool, ToolFiguresAndFreeVramOfZero) {
  FakeBuffers fake;
  // The tool's total stands for the physical size; a free reading of 0 leaves nothing to take.
  const NvidiaMemory smi{8192 * kMiB, 0, 8192 * kMiB};
  EXPECT_THROW(detail::allocate_pool(k8GiBDevice, smi, kOverhead64, fake.factory()),
               VramOutOfMemory);

  // An otherwise default pool shows the two sides of a zero reading, bytes kept and MiB null, and
  // its target of 0 gives a coverage of 0.
  VramPool pool;
  pool.free_at_start_bytes = 0;
  const auto zero = to_json(allocation_record(pool));
  EXPECT_TRUE(zero["free_at_start_mb"].is_null());
  EXPECT_EQ(zero["free_at_start_bytes"], 0);
  EXPECT_EQ(zero["coverage_of_target_pct"], 0.0);

  const NvidiaMemory busy{8192 * kMiB, 7571 * kMiB, 214 * kMiB};
  // The device claims 7 GiB and the tool 8192 MiB, so the assertions tell which of the two was
  // used as the physical size.
  const auto p = detail::allocate_pool({.global_mem_bytes = 7 * GiB, .max_alloc_bytes = 2 * GiB},
                                       busy, kOverhead64, fake.factory());
  const auto j = to_json(allocation_record(p));
  EXPECT_EQ(j["source"], "nvidia-smi+OpenCL");
  EXPECT_EQ(j["physical_vram_mb"], 8192);
  EXPECT_EQ(j["free_at_start_mb"], 7571);
  // The reserve is 12 % of the tool's 8 GiB, not of the device's 7, and is subtracted once because
  // there is a free reading.
  EXPECT_EQ(p.target_bytes, align4(7571 * kMiB - 1030792151 - 64 * kMiB));
}

TEST(VramPool, RefusedBuffersShrinkBy15PercentAndTheReasonSaysWhatWasMade) {
  FakeBuffers fake;
  // The limit of 1610612736 bytes lies between the second and the third size tried, so a full-size
  // buffer needs two reductions: 2040109464 and 1734093044 are refused, 1473979084 is accepted.
  // The fourth planned buffer fits at once and causes no note.
  fake.succeeds = [](std::int64_t size) { return size <= 1536 * kMiB; };
  std::vector<std::string> notes;
  PoolOptions opts = kOverhead64;
  opts.notify = [&](const std::string& t) { notes.push_back(t); };
  const auto pool = detail::allocate_pool(k8GiBDevice, {}, opts, fake.factory());
  EXPECT_EQ(sizes_of(pool),
            (std::vector<std::int64_t>{1473979084, 1473979084, 1473979084, 340913032}));
  for (int i = 0; i < pool.buffer_count(); ++i) EXPECT_EQ(pool.buffers[i].index, i);
  // 3 × 1473979084 + 340913032. The lost bytes are not made up by an additional buffer.
  EXPECT_EQ(pool.total_bytes, 4762850284);
  // These texts round to the nearest MiB, so the target of 6161.9 reads 6162 here and 6161 in the
  // record.
  EXPECT_EQ(pool.reduction_reason, "alocado 4542 MB de meta 6162 MB");
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "buffer 0: reduzido para 1654 MB", "buffer 0: reduzido para 1406 MB",
                       "buffer 1: reduzido para 1654 MB", "buffer 1: reduzido para 1406 MB",
                       "buffer 2: reduzido para 1654 MB", "buffer 2: reduzido para 1406 MB"}));
  EXPECT_EQ(fake.asked.front(), 2040109464);
  EXPECT_EQ(fake.asked[1], 1734093044);
}

TEST(VramPool, ABufferRefusedAtEverySizeIsSkippedUnlessItIsTheFirst) {
  // The device refuses the second planned buffer at any size: refusals start with the second
  // request and last until the size goes back up for the next planned buffer.
  FakeBuffers fake;
  int requests = 0;
  bool refusing = false;
  std::int64_t last = 0;
  fake.succeeds = [&](std::int64_t size) {
    // The first planned buffer succeeds at once, so request 2 is the first try of the second one.
    if (++requests == 2) {
      refusing = true;
    } else if (refusing && size > last) {
      refusing = false;
    }
    // Retries for one buffer only get smaller. A size larger than the last therefore marks the
    // next planned buffer, and refusing ends there.
    last = size;
    return !refusing;
  };
  std::vector<std::string> notes;
  PoolOptions opts = kOverhead64;
  opts.notify = [&](const std::string& t) { notes.push_back(t); };
  const auto pool = detail::allocate_pool(k8GiBDevice, {}, opts, fake.factory());
  // Three of the four planned buffers remain, and the two after the refused one keep their planned
  // sizes.
  EXPECT_EQ(sizes_of(pool), (std::vector<std::int64_t>{2040109464, 2040109464, 340913032}));
  EXPECT_EQ(pool.buffers[2].index, 2);  // the next free index, not the planned one
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front(), "buffer 1: reduzido para 1654 MB");
  EXPECT_EQ(notes.back(), "buffer 1: falha definitiva (CL_MEM_OBJECT_ALLOCATION_FAILURE)");
  // Each refusal gives one note, so the second buffer was requested 115 times: once at the planned
  // size and 114 times smaller.
  EXPECT_EQ(notes.size(), 115u);  // 114 ever smaller retries down to one word, then the end
  EXPECT_EQ(pool.reduction_reason, "alocado 4216 MB de meta 6162 MB");

  // The first buffer refused at every size ends the allocation, whatever could follow.
  FakeBuffers never;
  never.succeeds = [](std::int64_t) { return false; };
  try {
    detail::allocate_pool(k8GiBDevice, {}, kOverhead64, never.factory());
    FAIL() << "no error";
  } catch (const VramOutOfMemory& e) {
    EXPECT_STREQ(e.what(), "falha ao alocar VRAM OpenCL: CL_MEM_OBJECT_ALLOCATION_FAILURE");
  }
  // The last request is for a single word: giving up comes only after the smallest possible size
  // was refused.
  EXPECT_EQ(never.asked.back(), 4);
}

TEST(VramPool, NothingToAllocateAndFactoryErrorsAreOutOfMemory) {
  FakeBuffers fake;
  try {
    // A device without figures has a target of 0, so the plan is empty and the error comes before
    // the factory is called; asked stays empty.
    detail::allocate_pool({}, {}, {}, fake.factory());
    FAIL() << "no error";
  } catch (const VramOutOfMemory& e) {
    EXPECT_STREQ(e.what(), "meta VRAM abaixo do mínimo alocável");
  }
  EXPECT_TRUE(fake.asked.empty());

  // A factory that throws counts as a refusal with the exception's text.
  auto throwing = [](std::int64_t) -> BufferAttempt { throw std::runtime_error("sem memória"); };
  try {
    // The exception is caught at each size, so shrinking goes on as after a plain refusal, and the
    // text of the last one ends up in the error.
    detail::allocate_pool(k8GiBDevice, {}, kOverhead64, throwing);
    FAIL() << "no error";
  } catch (const VramOutOfMemory& e) {
    EXPECT_STREQ(e.what(), "falha ao alocar VRAM OpenCL: sem memória");
  }
}

TEST(VramPool, ReleaseDropsEveryBufferAndKeepsTheFigures) {
  FakeBuffers fake;
  {
    auto pool = detail::allocate_pool(k8GiBDevice, {}, kOverhead64, fake.factory());
    EXPECT_EQ(fake.made, 4);
    release_pool(&pool);
    // Checked while the pool object still exists, which shows that the release came from
    // release_pool and not from the destructor.
    EXPECT_EQ(fake.released, 4);
    EXPECT_TRUE(pool.buffers.empty());
    EXPECT_EQ(pool.total_bytes, 0);
    EXPECT_EQ(pool.target_bytes, 6461241424);
    EXPECT_EQ(pool.physical_vram_bytes, 8 * GiB);
    // Releasing an emptied pool, or none at all, must do nothing; the count after the block is
    // still 4, so no buffer was released twice.
    release_pool(&pool);
    release_pool(nullptr);
  }
  EXPECT_EQ(fake.released, 4);
  { auto pool = detail::allocate_pool(k8GiBDevice, {}, kOverhead64, fake.factory()); }
  EXPECT_EQ(fake.released, 8);  // a pool that goes away frees its buffers too
}

TEST(VramPool, QueryOfTheFirstGpuAndEveryWayTheToolFails) {
  struct Case {
    const char* mode;
    const char* gpus;
    NvidiaMemory expected;
  };
  const NvidiaMemory none{};
  // In the first case two GPUs are listed and the first one's figures are expected, as no index is
  // given. In the others one faulty reply leaves all three figures absent: a partial reading is
  // never returned.
  const Case cases[] = {
      {"normal", kTwoModels, {8192 * kMiB, 7571 * kMiB, 214 * kMiB}},
      {"two_fields", k2080, none},
      {"exit1", k2080, none},
      {"normal", "0, NVIDIA GeForce RTX 2080 SUPER, 00000000:0C:00.0, 8192, [N/A], 214\n", none},
      {"normal", "", none},  // the tool finds no device
      {"sleep", k2080, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.gpus);
    FakeSmi smi(c.gpus);
    smi.mode(c.mode);
    const auto m = query_nvidia_memory();
    EXPECT_EQ(m.total, c.expected.total);
    EXPECT_EQ(m.free, c.expected.free);
    EXPECT_EQ(m.used, c.expected.used);
    // Exactly one run without an --id, in the failing cases as well, so a failure is not followed
    // by another try.
    EXPECT_EQ(smi.calls(), std::vector<std::string>{"--query-gpu=memory.total,memory.free,"
                                                    "memory.used --format=csv,noheader,nounits"});
  }
}

TEST(VramPool, WithoutTheToolEveryFigureIsAbsent) {
  TempDir empty;
  // Both variables point at an empty directory so that a tool installed on the test machine is not
  // found; the first assertion confirms this before the queries are checked.
  ScopedEnv path("PATH", empty.path().string());
  ScopedEnv program_files("ProgramFiles", empty.path().string());
  EXPECT_FALSE(inventory::nvidia_smi_path());
  const auto m = query_nvidia_memory();
  EXPECT_FALSE(m.total || m.free || m.used);
  EXPECT_FALSE(query_nvidia_memory_for("NVIDIA GeForce RTX 2080 SUPER", std::nullopt).total);
}

TEST(VramPool, DeviceFiguresComeFromTheToolsGpuOfTheSameNameAndBus) {
  struct Case {
    const char* what;
    const char* gpus;
    const char* device;
    std::optional<unsigned> bus;
    std::optional<std::int64_t> free_mb;  // absent: the tool's figures are not used
    // The argument the second run must start with, or null when no second run may happen.
    const char* id;
  };
  // The expected free figure identifies the chosen row. The name with two blanks and no maker must
  // still match, the twins need the bus to be told apart, and the comma inside quotes must not
  // split the name into two cells, which would shift the bus address.
  const Case cases[] = {
      {"the second model", kTwoModels, "NVIDIA GeForce RTX 4080 SUPER", std::nullopt, 15348,
       "--id=1"},
      {"older driver without the maker", kTwoModels, "GeForce RTX 2080  SUPER", 0x0C, 7571,
       "--id=0"},
      {"a device the tool does not list", kTwoModels, "NVIDIA GeForce RTX 3060", std::nullopt,
       std::nullopt, nullptr},
      {"the name matches but not the bus", kTwoModels, "NVIDIA GeForce RTX 4080 SUPER", 0x0C,
       std::nullopt, nullptr},
      {"twins told apart by bus", kTwins, "NVIDIA GeForce RTX 2080 SUPER", 0x0D, 2048, "--id=1"},
      {"twins without a bus", kTwins, "NVIDIA GeForce RTX 2080 SUPER", std::nullopt, std::nullopt,
       nullptr},
      {"a quoted name with a comma",
       "0, NVIDIA GeForce RTX 2080 SUPER, 00000000:0C:00.0, 8192, 7571, 214\n"
       "1, \"NVIDIA RTX A6000,Ada\", 00000000:01:00.0, 49140, 48000, 1140\n",
       "NVIDIA RTX A6000,Ada", 0x01, 48000, "--id=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSmi smi(c.gpus);
    const auto m = query_nvidia_memory_for(c.device, c.bus);
    EXPECT_EQ(m.free, c.free_mb ? std::optional<std::int64_t>(*c.free_mb * kMiB) : std::nullopt);
    const auto calls = smi.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "--query-gpu=index,name,pci.bus_id --format=csv,noheader,nounits");
    // A match leads to two runs, the listing and the memory query by index. Without one the tool
    // must not be asked for memory, since its answer would belong to another card.
    if (c.id) {
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[1], std::string(c.id) +
                              " --query-gpu=memory.total,memory.free,memory.used "
                              "--format=csv,noheader,nounits");
    } else {
      EXPECT_EQ(calls.size(), 1u);
    }
  }
}

TEST(VramPool, PciBusOfTheToolsAddresses) {
  // Covers addresses with and without a domain, both letter cases, and three unreadable ones: no
  // colon, an empty text and digits that are not hexadecimal.
  const std::pair<const char*, std::optional<unsigned>> cases[] = {
      {"00000000:0C:00.0", 0x0C},    {"00000000:01:00.0", 0x01},
      {"0000:AF:00.0", 0xAF},        {"0c:00.0", 0x0C},
      {"[N/A]", std::nullopt},       {"", std::nullopt},
      {"0000:zz:00.0", std::nullopt}};
  for (const auto& [text, bus] : cases) EXPECT_EQ(detail::parse_pci_bus(text), bus) << text;
}

// The CPU runtime stands in for a GPU: a real pool of real buffers, then released.
class PoolOnOpenCl : public ::testing::Test {
 protected:
  // The ASSERT macros leave this method at the first failure, so later members can still be null
  // when TearDown runs.
  void SetUp() override {
    const auto& rt = platform::opencl();
    ASSERT_NE(rt.api, nullptr) << rt.error;
    cl_ = rt.api;
    const auto listing = platform::list_opencl_devices(rt, true);
    ASSERT_FALSE(listing.devices.empty()) << listing.error;
    device_ = listing.devices.front().device;
    cl_int err = CL_SUCCESS;
    context_ = cl_->CreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    queue_ = cl_->CreateCommandQueue(context_, device_, 0, &err);
    ASSERT_EQ(err, CL_SUCCESS);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, hence the null checks. The
    // queue goes before the context it was created in.
    if (queue_) cl_->ReleaseCommandQueue(queue_);
    if (context_) cl_->ReleaseContext(context_);
  }

  const platform::OpenClApi* cl_ = nullptr;
  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
};

TEST_F(PoolOnOpenCl, RealPoolOfSeveralBuffersIsAllocatedUsedAndReleased) {
  const auto info = read_device_memory(*cl_, device_);
  ASSERT_GT(info.global_mem_bytes, 0);
  ASSERT_TRUE(info.max_alloc_bytes);
  // Bounds the memory this test takes: the pool is made one and a quarter times this figure.
  ASSERT_LE(*info.max_alloc_bytes, 1 * GiB) << "run with POCL_MEMORY_LIMIT=1, as scripts/test does";
  EXPECT_FALSE(info.nvidia);
  EXPECT_FALSE(info.name.empty());

  // Hold the pool to one and a quarter largest allocations (two buffers) through the overhead,
  // so the test takes little memory whatever the runtime reports.
  const auto open = compute_adaptive_target(
      {.physical_vram_bytes = info.global_mem_bytes, .max_alloc_bytes = *info.max_alloc_bytes});
  // The first buffer takes 95 % of the largest allocation and the second the remaining 30 %. For 1
  // GiB that is 1020054732 + 322122548 = 1342177280 bytes.
  const std::int64_t wanted = align4(*info.max_alloc_bytes * 5 / 4);
  // Also keeps the overhead computed below positive.
  ASSERT_GT(open.target_bytes, wanted) << "runtime too small for a two-buffer pool";

  // A tool on PATH must not be asked about a device that is not NVIDIA's.
  FakeSmi smi(k2080);
  std::vector<std::string> notes;
  // The overhead is subtracted in the target formula, so giving it the difference between the open
  // target and the wanted one brings the target down to exactly the wanted size.
  PoolOptions opts{.compute_overhead_bytes = open.target_bytes - wanted,
                   .notify = [&](const std::string& t) { notes.push_back(t); }};
  auto pool = allocate_vram_pool(*cl_, context_, device_, opts);
  // FakeSmi would have logged a call, so an empty log proves that the vendor check came before the
  // tool.
  EXPECT_TRUE(smi.calls().empty());
  EXPECT_EQ(pool.source, "OpenCL");
  EXPECT_EQ(pool.physical_vram_bytes, info.global_mem_bytes);
  EXPECT_EQ(pool.target_bytes, wanted);
  EXPECT_EQ(pool.total_bytes, wanted) << common::join(notes, "\n");
  ASSERT_EQ(pool.buffer_count(), 2);
  EXPECT_LE(pool.buffers[0].size_bytes, *info.max_alloc_bytes);

  // The last word of the last buffer takes a write and reads it back.
  const auto& last = pool.buffers.back();
  cl_mem mem = static_cast<cl_mem>(last.handle.get());
  const cl_uint word = 0xA5A5A5A5u;
  cl_uint back = 0;
  // The offset of the last word. Sizes are multiples of 4, so it is aligned, and reaching it shows
  // that the buffer really has its full recorded size.
  const size_t at = static_cast<size_t>(last.size_bytes) - sizeof word;
  // CL_TRUE makes both transfers blocking: the word has been copied when the write returns, and
  // back is filled before it is compared.
  ASSERT_EQ(
      cl_->EnqueueWriteBuffer(queue_, mem, CL_TRUE, at, sizeof word, &word, 0, nullptr, nullptr),
      CL_SUCCESS);
  ASSERT_EQ(
      cl_->EnqueueReadBuffer(queue_, mem, CL_TRUE, at, sizeof back, &back, 0, nullptr, nullptr),
      CL_SUCCESS);
  EXPECT_EQ(back, word);

  // Done while the context still exists; TearDown releases that afterwards. From here on last and
  // mem refer to a buffer that is gone and must not be used.
  release_pool(&pool);
  EXPECT_TRUE(pool.buffers.empty());
  EXPECT_EQ(pool.total_bytes, 0);
  EXPECT_EQ(pool.target_bytes, wanted);
}

}  // namespace
}  // namespace orvo::engines
