// How close the RAM patterns come to the memory speed plain loops reach, in one run on one
// committed and locked buffer (default 1 GiB): for each pattern, its time against plain loops on
// 32-byte vectors doing the same passes over the same buffer (its fills, copies and compares),
// timed right beside it, both on the processor time of the thread; then the same with two workers
// at once, each on its own half of the buffer. A busy machine changes speed from one
// second to the next, so each pattern and its loops run as a pair, in alternating order, several
// times, and the median of the pair ratios is kept. Then the time of one default pattern cycle of
// the RAM test; then memtester beside the RAM patterns on equal work: memtester's stuck-address
// test (16 write-and-read passes) and its solid-bits test alone (64 write-and-read passes),
// against 16 runs of address and 64 runs of solid0/solid1 over a buffer of the same size. The load
// average is printed beside the figures.
// Usage: orvo_bench_ram [MiB] [--rounds N] [--no-memtester]  (default 1024 MiB, 5 rounds)
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "../machine_load.h"
#include "engines/memory_engine.h"
#include "engines/worker_kinds.h"
#include "engines/worker_runtime.h"
#include "platform/memory_lock.h"
#include "platform/process.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Processor time of this thread: on a machine loaded past its processor count the wall clock
// mostly measures the waits for a processor, which fall on a pattern or its peer by chance.
double thread_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Bytes a pattern writes plus bytes it reads over W words, as its loops touch them (generated
// expected words in a cache-sized chunk are not counted).
double traffic_bytes(std::string_view key, double w) {
  const double word = 4.0;
  if (key == "walk1" || key == "walk0") return 32 * 2 * w * word;
  if (key == "xor_compare") return (1 + 4 + 1) * w * word;
  if (key == "march") return 6 * w * word;
  if (key == "march_full") return 12 * w * word;
  if (key == "block_move") return 4 * (w / 4) * word;  // write, copy (read + write), verify
  if (key == "mirror") return 5 * (w / 2) * word;      // write, copy (read + write), two reads
  if (key == "stride") {
    double anchors = 0;
    for (double s : {512.0, 1024.0, 4096.0, 16384.0}) anchors += w / s * (3 + 2);
    return (5 * w + anchors) * word;  // five fills, anchor writes and reads, victim reads
  }
  return 2 * w * word;  // one fill, one compare
}

// The peer: plain loops on 32-byte vectors (the widest integer vectors the RAM test uses), the
// speed memory gives a plain loop, doing the same passes over the same buffer as a pattern.
using V = std::uint32_t __attribute__((vector_size(32)));
using M = std::int32_t __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 8;

[[gnu::target("avx2"), gnu::always_inline]] inline V load(const std::uint32_t* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::target("avx2")]] void plain_fill(std::uint32_t* p, std::size_t n, std::uint32_t v) {
  const V x = V{} + v;
  for (std::size_t i = 0; i + kLanes <= n; i += kLanes) std::memcpy(p + i, &x, sizeof x);
}

[[gnu::target("avx2")]] void plain_xor(std::uint32_t* p, std::size_t n, std::uint32_t m) {
  const V x = V{} + m;
  for (std::size_t i = 0; i + kLanes <= n; i += kLanes) {
    const V y = load(p + i) ^ x;
    std::memcpy(p + i, &y, sizeof y);
  }
}

// Words of p that differ from the words of `want`, or from `v` when `want` is null.
[[gnu::target("avx2")]] std::uint64_t plain_compare(const std::uint32_t* p,
                                                    const std::uint32_t* want, std::size_t n,
                                                    std::uint32_t v) {
  const V x = V{} + v;
  M acc{};
  if (want) {
    for (std::size_t i = 0; i + kLanes <= n; i += kLanes) acc -= (load(p + i) != load(want + i));
  } else {
    for (std::size_t i = 0; i + kLanes <= n; i += kLanes) acc -= (load(p + i) != x);
  }
  std::uint64_t bad = 0;
  for (std::size_t l = 0; l < kLanes; ++l) bad += static_cast<std::uint32_t>(acc[l]);
  return bad;
}

// Processor seconds of the plain loops doing the passes of pattern `key`: its fills, copies,
// read-modify-writes and compares over the same ranges; the words are plain values.
double plain_equal_work(std::string_view key, std::span<std::uint32_t> buf, std::uint32_t v) {
  std::uint32_t* p = buf.data();
  const std::size_t w = buf.size();
  std::uint64_t bad = 0;
  auto fill_compare = [&](int times) {
    for (int k = 0; k < times; ++k) {
      plain_fill(p, w, v + k);
      bad += plain_compare(p, nullptr, w, v + k);
    }
  };
  const double t0 = thread_seconds();
  if (key == "walk1" || key == "walk0") {
    fill_compare(32);
  } else if (key == "march") {
    fill_compare(3);
  } else if (key == "march_full") {
    fill_compare(6);
  } else if (key == "xor_compare") {
    plain_fill(p, w, v);
    plain_xor(p, w, v);
    plain_xor(p, w, v);
    bad += plain_compare(p, nullptr, w, v);
  } else if (key == "block_move" || key == "mirror") {
    const std::size_t part = key == "mirror" ? w / 2 : w / 4;
    std::uint32_t* to = p + (key == "mirror" ? part : 2 * part);
    plain_fill(p, part, v);
    std::memmove(to, p, part * sizeof(std::uint32_t));
    bad += key == "mirror" ? plain_compare(to, p, part, 0) : plain_compare(to, nullptr, part, v);
  } else if (key == "stride") {
    plain_fill(p, w, v);
    for (const std::size_t stride : {512u, 1024u, 4096u, 16384u}) {
      plain_fill(p, w, v);
      for (std::uint32_t pass = 0; pass < 3; ++pass) {
        for (std::size_t i = 0; i < w; i += stride) p[i] = static_cast<std::uint32_t>(i) ^ pass;
      }
      for (std::size_t i = 0; i + 1 < w; i += stride) {
        bad += (p[i] != (static_cast<std::uint32_t>(i) ^ 2u)) + (p[i + 1] != v);
      }
    }
  } else {
    fill_compare(1);
  }
  const double t = thread_seconds() - t0;
  if (bad) fmt::print("plain loops for {}: {} bad words\n", key, bad);
  return t;
}

using orvo::bench::load_average;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// memtester on equal work: its stuck-address passes and one chosen test (its bit in the test
// mask), against the RAM patterns doing the same passes over a buffer of the same size.
void equal_work_memtester(const std::filesystem::path& exe, std::size_t mib) {
  constexpr unsigned kSolidBitsTest = 8;  // memtester 4.x: the ninth test in its list
  platform::RunOptions ropts;
  ropts.timeout = std::chrono::hours(2);
  ropts.env = {{"MEMTESTER_TEST_MASK", std::to_string(1u << kSolidBitsTest)}};
  const auto m0 = Clock::now();
  const auto res = platform::run_process({exe.string(), fmt::format("{}M", mib), "1"}, ropts);
  const double mt = seconds_since(m0);
  const bool ran_solid = res.out.find("Solid Bits") != std::string::npos &&
                         res.out.find("Checkerboard") == std::string::npos;
  fmt::print("memtester {}M 1, stuck address + solid bits only: {:.2f} s ({}{})\n", mib, mt,
             res.ok() ? "ok" : "status " + std::to_string(res.exit_code) + " " + res.error,
             ran_solid ? "" : "; the test mask did not select solid bits alone");

  const std::size_t bytes = mib << 20;
  void* mem = platform::allocate_pages(bytes);
  if (!mem || !platform::commit_pages(mem, bytes)) return;
  platform::lock_pages(mem, bytes);
  std::span<std::uint32_t> buf(static_cast<std::uint32_t*>(mem), bytes / 4);
  const auto t0 = Clock::now();
  for (int k = 0; k < 16; ++k) engines::run_pattern(buf, "address");
  for (int k = 0; k < 64; ++k) engines::run_pattern(buf, k % 2 ? "solid1" : "solid0");
  const double ours = seconds_since(t0);
  platform::unlock_pages(mem, bytes);
  platform::free_pages(mem, bytes);
  fmt::print("RAM patterns, 16 x address + 64 x solid over {} MiB: {:.2f} s\n", mib, ours);
  fmt::print("ratio memtester / RAM patterns on equal work: {:.3f}  (load average {})\n", mt / ours,
             load_average());
}

// Each pattern against the plain loops doing its passes, with one worker per part of the buffer
// running at once (the two sides start together); the pair ratio is the peer's processor time
// over the pattern's, summed over the workers.
void compare_patterns(const std::vector<std::string_view>& keys,
                      const std::vector<std::span<std::uint32_t>>& parts, int rounds) {
  const std::size_t workers = parts.size();
  const double w = static_cast<double>(parts.front().size());
  const std::string load_before = load_average();
  fmt::print("\n{} worker(s), {} MiB each\n", workers, parts.front().size() * 4 >> 20);
  fmt::print("{:<12} {:>9} {:>9} {:>9} {:>8}\n", "pattern", "cpu s", "GB/s", "peer s", "ratio");
  double worst = 1e9;
  for (const auto key : keys) {
    std::vector<double> pattern_s, plain_s, ratios;
    for (int round = 0; round < rounds; ++round) {
      std::vector<double> ours(workers), plain(workers);
      std::barrier sync(static_cast<std::ptrdiff_t>(workers));
      auto work = [&](std::size_t k) {
        const auto seed = static_cast<std::uint32_t>(0xC0FFEEu + round + 977 * k);
        auto run_ours = [&] {
          sync.arrive_and_wait();
          const double t0 = thread_seconds();
          const auto fault = engines::run_pattern(parts[k], key, {.seed = seed, .bitfade_s = 0.0});
          ours[k] = thread_seconds() - t0;
          if (fault) fmt::print("{}: fault {}\n", key, fault->detail);
        };
        auto run_plain = [&] {
          sync.arrive_and_wait();
          plain[k] = plain_equal_work(key, parts[k], 0x5A5A5A5Au + seed);
        };
        if (round % 2 == 0) {
          run_plain();
          run_ours();
        } else {
          run_ours();
          run_plain();
        }
      };
      std::vector<std::thread> threads;
      for (std::size_t k = 1; k < workers; ++k) threads.emplace_back(work, k);
      work(0);
      for (auto& t : threads) t.join();
      double o = 0, p = 0;
      for (std::size_t k = 0; k < workers; ++k) {
        o += ours[k];
        p += plain[k];
      }
      pattern_s.push_back(o / static_cast<double>(workers));
      plain_s.push_back(p / static_cast<double>(workers));
      ratios.push_back(p / o);
    }
    const double s = median(pattern_s);
    const double r = median(ratios);
    if (key != "bitfade") worst = std::min(worst, r);
    fmt::print("{:<12} {:>9.3f} {:>9.2f} {:>9.3f} {:>8.3f}{}\n", key, s,
               traffic_bytes(key, w) / s / 1e9, median(plain_s), r,
               key == "bitfade" ? "  (its 0.2 s hold is no processor time)" : "");
  }
  fmt::print(
      "(processor time per worker, median of {} alternating pairs of a pattern and the plain "
      "32-byte loops doing its passes; lowest ratio but bitfade {:.3f}, aim >= 0.9; load average "
      "before {}, after {})\n",
      rounds, worst, load_before, load_average());
}
}  // namespace

int main(int argc, char** argv) {
  if (auto code = engines::dispatch_worker(engines::WORKBENCH_WORKER_KINDS, argc, argv)) {
    return *code;
  }
  std::size_t mib = 1024;
  bool memtester = true;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-memtester") == 0) {
      memtester = false;
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (const long v = std::atol(argv[i]); v >= 64) {
      mib = static_cast<std::size_t>(v);
    }
  }
  if (!__builtin_cpu_supports("avx2")) {
    fmt::print("this processor has no 32-byte integer vectors: the peer loops cannot run\n");
    return 1;
  }
  const std::size_t bytes = mib << 20;
  void* mem = platform::allocate_pages(bytes);
  if (!mem || !platform::commit_pages(mem, bytes)) {
    fmt::print("could not get {} MiB\n", mib);
    return 1;
  }
  const bool locked = platform::lock_pages(mem, bytes);
  std::span<std::uint32_t> buf(static_cast<std::uint32_t*>(mem), bytes / 4);
  fmt::print(
      "buffer {} MiB, {}; last-level cache {} MiB (a buffer several times larger measures "
      "the memory rather than the cache)\n",
      mib, locked ? "locked" : "not locked", ::sysconf(_SC_LEVEL3_CACHE_SIZE) >> 20);

  std::vector<std::string_view> keys(engines::DEFAULT_PATTERN_CYCLE.begin(),
                                     engines::DEFAULT_PATTERN_CYCLE.end());
  keys.insert(keys.begin() + 14, "march_full");
  compare_patterns(keys, {buf}, rounds);
  compare_patterns(keys, {buf.first(buf.size() / 2), buf.subspan(buf.size() / 2)}, rounds);
  platform::unlock_pages(mem, bytes);
  platform::free_pages(mem, bytes);

  // One default cycle as a worker runs it: allocation, commit, lock, sixteen patterns, 1 s hold.
  engines::RamRunOptions opts;
  opts.max_passes = 1;
  const auto t0 = Clock::now();
  const auto summary = engines::run_memory_stress(static_cast<std::int64_t>(bytes), opts);
  const double cycle = seconds_since(t0);
  fmt::print("\ndefault cycle (16 patterns, {} MiB): {:.2f} s, ok={}, pinned={}\n", mib, cycle,
             summary.ok, summary.pinned);
  if (!memtester) return 0;
  const auto exe = platform::find_program("memtester");
  if (!exe) {
    fmt::print("memtester not found: side-by-side run skipped\n");
    return 0;
  }
  equal_work_memtester(*exe, mib);
  return 0;
}
