// Each kernel of the device program against a host reference, on the CPU OpenCL device.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <random>

#include "engines/gpu_engine_cl.h"
#include "engines/gpu_engine_test_util.h"

namespace orvo::engines {
namespace {

using testing::download;
using testing::upload;
using Words = std::vector<std::uint32_t>;

constexpr std::size_t kWords = 1000;
// The window covers words 37 to 936, which leaves 37 words before it and 63 after it to reveal
// stray writes. An offset other than 0 also tells absolute indices from window-relative ones.
constexpr std::uint64_t kOff = 37;
constexpr std::uint64_t kN = 900;       // words kOff..kOff+kN-1; the rest must stay untouched
constexpr std::size_t kSmallGrid = 64;  // fewer items than words: every item loops

// The fixed seed gives the same words on every run, so a failure can be repeated.
Words random_words(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Words w(n);
  for (auto& x : w) x = gen();
  return w;
}

// Host copy of the rule behind fill_prng_seg and verify_prng_seg. It depends on the absolute word
// index cut to 32 bits, not on the position in the window; seed 0 at index 0 gives 1013904223.
std::uint32_t prng(std::uint32_t seed, std::uint64_t index) {
  return (seed ^ static_cast<std::uint32_t>(index)) * 1664525u + 1013904223u;
}
std::uint32_t mod20(std::uint64_t index, std::uint32_t phase, std::uint32_t pattern) {
  // With phase 5, words 5, 25 and 45 hold the pattern and all the others its complement.
  return index % 20 == phase ? pattern : ~pattern;
}

TEST(GpuKernels, ProgramHoldsEveryKernelByName) {
  ORVO_OPEN_CL_SESSION(s);
  for (auto name : GPU_KERNEL_NAMES) EXPECT_NE(s->program.kernel(name), nullptr) << name;
  // A name that is not in the program must throw rather than return null.
  EXPECT_THROW(s->program.kernel("fill_everything"), OpenClError);
}

TEST(GpuKernels, BrokenTextFailsTheBuildWithItsLog) {
  ORVO_OPEN_CL_SESSION(s);
  // Caught by hand because the message is inspected as well: it must name the failing call and
  // carry the compiler's complaint.
  try {
    build_gpu_program(s->context.get(), s->device,
                      "__kernel void fill_seg(__global uint* d) { d[0] = ; }");
    FAIL() << "built";
  } catch (const OpenClError& e) {
    EXPECT_NE(std::string(e.what()).find("clBuildProgram"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("error"), std::string::npos) << e.what();
  }
  // A text that builds but lacks a kernel of the contract is refused too.
  EXPECT_THROW(build_gpu_program(s->context.get(), s->device,
                                 "__kernel void stress(__global float4* b, uint r) {}"),
               OpenClError);
}

// Kernels that only write: device result against the host applying the same rule to a copy.
TEST(GpuKernels, WritingKernelsMatchTheHostOnTheirWindowOnly) {
  ORVO_OPEN_CL_SESSION(s);
  const cl_uint seed = 0x1234ABCDu, pattern = 0xA5A5A5A5u ^ seed;
  // `run` starts the kernel on a buffer; `host` gives the word expected at an index, from the
  // index and the word that was there before.
  struct Case {
    const char* name;
    std::function<void(cl_mem)> run;
    std::function<std::uint32_t(std::uint64_t idx, std::uint32_t old)> host;
  };
  // An argument must have exactly the width of the kernel's parameter, so plain literals in the
  // cases are wrapped in cl_uint or cl_ulong. kOff and kN are 64 bits wide already.
  auto L = [&](const char* k, std::initializer_list<KernelArg> a) {
    launch(s->program, s->q(), k, kSmallGrid, a);
  };
  const Case cases[] = {
      {"fill_seg",
       [&](cl_mem d) {
         L("fill_seg", {d, cl_uint{0x55555555u}, kOff, kN});
       },
       [](auto, auto) { return 0x55555555u; }},
      {"fill_addr_seg",
       [&](cl_mem d) {
         // Each word gets its absolute index: the first word of the window holds 37, not 0.
         L("fill_addr_seg", {d, kOff, kN});
       },
       [](auto i, auto) { return static_cast<std::uint32_t>(i); }},
      {"invert_seg",
       [&](cl_mem d) {
         L("invert_seg", {d, kOff, kN});
       },
       [](auto, auto old) { return ~old; }},
      {"fill_walk1_seg bit 7",
       [&](cl_mem d) {
         L("fill_walk1_seg", {d, kOff, kN, cl_uint{7}});
       },
       [](auto, auto) { return 1u << 7; }},
      {"fill_walk1_seg bit 31",
       [&](cl_mem d) {
         L("fill_walk1_seg", {d, kOff, kN, cl_uint{31}});
       },
       [](auto, auto) { return 1u << 31; }},
      {"fill_walk1_seg bit 33",
       [&](cl_mem d) {
         // OpenCL takes the shift count modulo 32, so bit 33 lands on bit 1. The host writes 1u <<
         // 1 because shifting a 32-bit value by 33 is undefined in C++.
         L("fill_walk1_seg", {d, kOff, kN, cl_uint{33}});
       },
       [](auto, auto) { return 1u << 1; }},
      {"fill_prng_seg",
       [&](cl_mem d) {
         L("fill_prng_seg", {d, kOff, kN, seed});
       },
       [&](auto i, auto) { return prng(seed, i); }},
      {"fill_mod20_seg p5",
       [&](cl_mem d) {
         // Word 45 gets the pattern since 45 % 20 is 5; word 46 gets the complement.
         L("fill_mod20_seg", {d, kOff, kN, cl_uint{5}, pattern});
       },
       [&](auto i, auto) { return mod20(i, 5, pattern); }},
      {"block_move_seg",
       [&](cl_mem d) {
         // Each word is rotated left by one byte, for example 0x12345678 to 0x34567812.
         L("block_move_seg", {d, kOff, kN});
       },
       [](auto, auto old) { return std::rotl(old, 8); }},
      {"march_w0_tile",
       [&](cl_mem d) {
         L("march_w0_tile", {d, kOff, kN});
       },
       [](auto, auto) { return 0u; }},
      {"inject_fault_seg",
       [&](cl_mem d) {
         // One work-item is enough for one word. The index 5 counts from the window's start, so
         // only word 42 changes.
         launch(s->program, s->q(), "inject_fault_seg", 1,
                {d, kOff, cl_ulong{5}, cl_uint{0xDEADBEEFu}});
       },
       [](auto i, auto old) { return i == kOff + 5 ? 0xDEADBEEFu : old; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same words in a new buffer, so no case sees the output of
    // another.
    const Words before = random_words(kWords, 7);
    ClMem buf = upload(*s, before);
    c.run(buf.get());
    finish(s->q());
    const Words after = download(*s, buf.get(), kWords);
    for (std::size_t i = 0; i < kWords; ++i) {
      // Outside the window the old word is expected, so a write before word 37 or after word 936
      // fails too.
      const bool inside = i >= kOff && i < kOff + kN;
      const std::uint32_t want = inside ? c.host(i, before[i]) : before[i];
      ASSERT_EQ(after[i], want) << "word " << i;
    }
  }
  // fill_const starts at word 0 and ignores any window.
  ClMem buf = upload(*s, random_words(kWords, 8));
  // No offset among the arguments, only the value and the word count.
  launch(s->program, s->q(), "fill_const", kSmallGrid,
         {buf.get(), cl_uint{0xA5A5A5A5u}, cl_ulong{kN}});
  finish(s->q());
  const Words after = download(*s, buf.get(), kWords);
  EXPECT_EQ(std::count(after.begin(), after.begin() + kN, 0xA5A5A5A5u), static_cast<long>(kN));
  // Word 900 is the first past the count and must not have been filled.
  EXPECT_NE(after[kN], 0xA5A5A5A5u);
}

// Verify kernels: a window holding exactly what each expects, with planted mismatches at both
// ends and in the middle, and decoys just outside the window that must not count.
TEST(GpuKernels, VerifyKernelsCountExactlyTheMismatchesInTheirWindow) {
  ORVO_OPEN_CL_SESSION(s);
  const cl_uint seed = 99, pattern = 0xA5A5A5A5u ^ seed, base = 0x13579BDFu;
  // `expected` gives the word that the kernel accepts at an index; `count` runs it over n words
  // from kOff and returns the mismatches.
  struct Case {
    const char* name;
    std::function<std::uint32_t(std::uint64_t idx)> expected;
    std::function<std::uint32_t(cl_mem, std::uint64_t n)> count;
  };
  // The counter appears twice in each case: here for the helper that resets and reads it, and as
  // the last kernel argument, where the kernel adds to it.
  auto C = [&](const char* k, std::initializer_list<KernelArg> a) {
    return count_mismatches(s->program, s->q(), s->err(), k, kSmallGrid, a);
  };
  const Case cases[] = {
      {"verify_seg", [](auto) { return 0xAAAAAAAAu; },
       [&](cl_mem d, auto n) {
         return C("verify_seg", {d, cl_uint{0xAAAAAAAAu}, kOff, n, s->err()});
       }},
      {"verify_addr_seg plain", [](auto i) { return static_cast<std::uint32_t>(i); },
       [&](cl_mem d, auto n) {
         return C("verify_addr_seg", {d, kOff, n, cl_uint{0}, s->err()});
       }},
      {"verify_addr_seg inverted", [](auto i) { return ~static_cast<std::uint32_t>(i); },
       [&](cl_mem d, auto n) {
         // The flag 1 makes the kernel expect the complement of the index instead of the index.
         return C("verify_addr_seg", {d, kOff, n, cl_uint{1}, s->err()});
       }},
      {"verify_prng_seg", [&](auto i) { return prng(seed, i); },
       [&](cl_mem d, auto n) {
         return C("verify_prng_seg", {d, kOff, n, seed, s->err()});
       }},
      {"verify_mod20_seg", [&](auto i) { return mod20(i, 15, pattern); },
       [&](cl_mem d, auto n) {
         return C("verify_mod20_seg", {d, kOff, n, cl_uint{15}, pattern, s->err()});
       }},
      {"verify_block_move_seg", [&](auto) { return std::rotl(base, 8); },
       [&](cl_mem d, auto n) {
         // The kernel takes the word before the move and rotates it itself: 0x13579BDF is expected
         // in memory as 0x579BDF13.
         return C("verify_block_move_seg", {d, kOff, n, base, s->err()});
       }},
      {"march_r0_tile", [](auto) { return 0u; },
       [&](cl_mem d, auto n) {
         return C("march_r0_tile", {d, kOff, n, s->err()});
       }},
      {"march_r0w1_tile", [](auto) { return 0u; },
       [&](cl_mem d, auto n) {
         return C("march_r0w1_tile", {d, kOff, n, s->err()});
       }},
      {"march_r1w0_tile", [](auto) { return 0xFFFFFFFFu; },
       [&](cl_mem d, auto n) {
         return C("march_r1w0_tile", {d, kOff, n, s->err()});
       }},
      {"memstress_check_flip_seg", [](auto) { return 0x3C3C3C3Cu; },
       [&](cl_mem d, auto n) {
         return C("memstress_check_flip_seg",
                  {d, kOff, n, cl_uint{0x3C3C3C3Cu}, cl_uint{0xC3C3C3C3u}, s->err()});
       }},
  };
  // Words 37, 487 and 936: the first, a middle and the last word of the window.
  const std::uint64_t planted[] = {kOff, kOff + 450, kOff + kN - 1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Words words(kWords);
    for (std::size_t i = 0; i < kWords; ++i) words[i] = c.expected(i);
    // Flipping one bit makes a mismatch whatever value was expected there.
    for (auto i : planted) words[i] ^= 0x00010000u;
    // Words 36 and 937 are wrong as well, so a window that reaches one word too far on either side
    // counts more than 3.
    words[kOff - 1] ^= 1u;  // decoys outside the window
    words[kOff + kN] ^= 1u;
    ClMem buf = upload(*s, words);
    EXPECT_EQ(c.count(buf.get(), 0), 0u) << "n = 0 touches nothing";
    // Must come after the n = 0 call and can run only once per upload, because some of these
    // kernels overwrite the words they check.
    EXPECT_EQ(c.count(buf.get(), kN), 3u);
  }
  // verify_const looks at words 0..n-1.
  Words words(kWords, 0x5A5A5A5Au);
  // The first and the last word in range are wrong, which gives the count of 2 below.
  words[0] = words[kN - 1] = 0;
  words[kN] = 0;  // past n
  ClMem buf = upload(*s, words);
  EXPECT_EQ(C("verify_const", {buf.get(), cl_uint{0x5A5A5A5Au}, cl_ulong{kN}, s->err()}), 2u);
  EXPECT_EQ(C("verify_const", {buf.get(), cl_uint{0x5A5A5A5Au}, cl_ulong{0}, s->err()}), 0u);
}

TEST(GpuKernels, ReadWriteKernelsWriteEveryWordOfTheWindowWhateverTheyRead) {
  ORVO_OPEN_CL_SESSION(s);
  struct Case {
    const char* name;
    // The expected and the new value for the kernel that takes them; empty for the march kernels,
    // whose values are fixed.
    std::vector<KernelArg> extra;
    std::uint32_t written;
  };
  const Case cases[] = {
      {"march_r0w1_tile", {}, 0xFFFFFFFFu},
      {"march_r1w0_tile", {}, 0u},
      {"memstress_check_flip_seg", {cl_uint{0x3C3C3C3Cu}, cl_uint{0xC3C3C3C3u}}, 0xC3C3C3C3u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Words before = random_words(kWords, 3);
    ClMem buf = upload(*s, before);
    std::uint32_t count = 0;
    // Done by hand because launch, unlike count_mismatches, leaves the counter alone.
    reset_error(s->q(), s->err());
    // The argument list is an initializer list with a fixed length, so each number of arguments
    // needs its own call.
    if (c.extra.empty()) {
      launch(s->program, s->q(), c.name, kSmallGrid, {buf.get(), kOff, kN, s->err()});
    } else {
      launch(s->program, s->q(), c.name, kSmallGrid,
             {buf.get(), kOff, kN, c.extra[0], c.extra[1], s->err()});
    }
    count = read_error(s->q(), s->err());
    // The count also shows that a mismatch does not stop the kernel: it goes on to the end of the
    // window.
    EXPECT_EQ(count, kN);  // random words: all differ from the expected value
    const Words after = download(*s, buf.get(), kWords);
    for (std::size_t i = 0; i < kWords; ++i) {
      const bool inside = i >= kOff && i < kOff + kN;
      // The new value is required even where the word read was wrong.
      ASSERT_EQ(after[i], inside ? c.written : before[i]) << "word " << i;
    }
  }
}

TEST(GpuKernels, AllMismatchVerifyOfSixteenMebiwordsCountsEveryWord) {
  ORVO_OPEN_CL_SESSION(s);
  // 2^24 words, or 64 MiB. Every one mismatches in the first two counts, so an increment lost
  // between work-items would show as a total below n.
  constexpr cl_ulong n = 16777216;
  ClMem buf = create_buffer(s->context.get(), CL_MEM_READ_WRITE, n * 4);
  const std::size_t items = worker_work_items(device_compute_units(s->device));
  launch(s->program, s->q(), "fill_const", items, {buf.get(), cl_uint{0}, n});
  finish(s->q());
  EXPECT_EQ(count_mismatches(s->program, s->q(), s->err(), "verify_const", items,
                             {buf.get(), cl_uint{1}, n, s->err()}),
            n);
  // The windowed kernel must reach the same total as verify_const. launch_size keeps the items
  // from outnumbering the words.
  EXPECT_EQ(count_mismatches(s->program, s->q(), s->err(), "verify_seg", launch_size(items, n),
                             {buf.get(), cl_uint{0xFFFFFFFFu}, cl_ulong{0}, n, s->err()}),
            n);
  // The counter is zeroed before every launch, so a clean pass right after reads 0.
  EXPECT_EQ(count_mismatches(s->program, s->q(), s->err(), "verify_const", items,
                             {buf.get(), cl_uint{0}, n, s->err()}),
            0u);
}

TEST(GpuKernels, StressIntMatchesTheHostHash) {
  ORVO_OPEN_CL_SESSION(s);
  Words words(256);
  // The words differ from their indices, apart from word 0, so a kernel that hashed the index
  // instead of the buffer would fail.
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i * 977);
  ClMem buf = upload(*s, words);
  const cl_uint rounds = 32, seed = 0xC0FFEE;
  launch(s->program, s->q(), "stress_int", words.size(), {buf.get(), rounds, seed});
  const Words got = download(*s, buf.get(), words.size());
  for (std::size_t j = 0; j < words.size(); ++j) {
    // Word 1 starts as 977 ^ 0xC0FFEF = 0xC0FC3E. The rounds must then follow the kernel's steps
    // in the same order.
    std::uint32_t x = words[j] ^ (seed + static_cast<std::uint32_t>(j));
    for (cl_uint r = 0; r < rounds; ++r) {
      x = x * 1664525u + 1013904223u;
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
    }
    ASSERT_EQ(got[j], x) << "word " << j;
  }
}

TEST(GpuKernels, FmaReferenceAndFloatLoad) {
  ORVO_OPEN_CL_SESSION(s);
  constexpr cl_uint n = 1000;
  ClMem out = create_buffer(s->context.get(), CL_MEM_READ_WRITE, (n + 8) * 4);
  // Eight guard words behind the n results; the kernel must leave them as they are.
  write_words(*s, out.get(), n, Words(8, 0x7F7F7F7Fu));
  launch(s->program, s->q(), "stress_fma_ref", 128,
         {out.get(), n, cl_float{1.5f}, cl_float{-0.25f}});
  Words raw = download(*s, out.get(), n + 8);
  for (cl_uint i = 0; i < n; ++i) {
    const float want = (static_cast<float>(i) * 0.0001f) * 1.5f - 0.25f;
    // Not an exact comparison, because mad is free to round differently from the host's separate
    // multiply and add.
    ASSERT_NEAR(std::bit_cast<float>(raw[i]), want, 1e-6f) << "element " << i;
  }
  EXPECT_EQ(raw[n], 0x7F7F7F7Fu) << "wrote past n";

  // The float load: no rounds adds the fixed offsets exactly; 48 rounds stay finite.
  const float kOffsets[4] = {0.0001f, 0.0002f, 0.0003f, 0.0004f};
  // 64 vectors of four floats, one for each work-item of the launch.
  std::vector<cl_float> vec(4 * 64);
  for (std::size_t i = 0; i < vec.size(); ++i) vec[i] = 0.01f + 0.003f * static_cast<float>(i);
  for (cl_uint rounds : {0u, 48u}) {
    // A new buffer for each round count, since the kernel writes its result over its input.
    ClMem buf = create_buffer(s->context.get(), CL_MEM_READ_WRITE, vec.size() * 4, vec.data());
    launch(s->program, s->q(), "stress", 64, {buf.get(), rounds});
    const Words got = download(*s, buf.get(), vec.size());
    for (std::size_t i = 0; i < vec.size(); ++i) {
      const float x = std::bit_cast<float>(got[i]);
      ASSERT_TRUE(std::isfinite(x)) << i;
      if (rounds == 0) {
        // A single float addition rounds the same way on both sides, so exact equality holds. The
        // offset depends on the position within the vector of four.
        ASSERT_EQ(x, vec[i] + kOffsets[i % 4]) << i;
      }
    }
  }
}

TEST(GpuKernels, LocalBarrierSumWritesTheFirstWordOfEachGroup) {
  ORVO_OPEN_CL_SESSION(s);
  ClMem out = upload(*s, Words(1024, 0xEEEEEEEEu));
  // 1024 items in groups of 256 make four groups, which write to words 0, 256, 512 and 768.
  launch(s->program, s->q(), "local_barrier_sum", 1024, {out.get(), cl_uint{1024}}, 256);
  const Words got = download(*s, out.get(), 1024);
  // The sum of 3k + 1 for k = 0..255: 3 × 32640 + 256 = 98176.
  EXPECT_EQ(got[0], 98176u);
  for (std::uint32_t g : {256u, 512u, 768u}) {
    std::uint32_t sum = 0;
    // The sum uses global indices, so it grows from group to group: the one starting at 256 gives
    // 3 × 98176 + 256 = 294784.
    for (std::uint32_t k = g; k < g + 256; ++k) sum += 3 * k + 1;
    EXPECT_EQ(got[g], sum) << g;
  }
  // The other 1024 - 4 words keep the value uploaded at the start.
  EXPECT_EQ(std::count(got.begin(), got.end(), 0xEEEEEEEEu), 1020);
}

TEST(GpuKernels, LaunchSizes) {
  struct Case {
    std::uint32_t units;
    std::size_t worker, suite;
  };
  // The rows fit 4096 items per compute unit for the worker and 2048 for the suite, within limits.
  // 40 units give 163840 and 81920, 8 units are raised to 65536, and 1000 units are cut to 2097152
  // and 262144.
  for (const Case c : {Case{0, 65536, 65536}, Case{8, 65536, 65536}, Case{40, 163840, 81920},
                       Case{200, 819200, 262144}, Case{1000, 2097152, 262144}}) {
    EXPECT_EQ(worker_work_items(c.units), c.worker) << c.units;
    EXPECT_EQ(suite_work_items(c.units), c.suite) << c.units;
  }
  // No words still means one work-item, so a launch is never of size zero.
  EXPECT_EQ(launch_size(65536, 0), 1u);
  EXPECT_EQ(launch_size(65536, 1000), 1000u);
  // With more words than items the size stays at the item count, and each item loops over several
  // words.
  EXPECT_EQ(launch_size(65536, 1u << 30), 65536u);
}

}  // namespace
}  // namespace orvo::engines
