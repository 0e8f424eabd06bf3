#include "diskevents/volume_benchmark.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/numbers.h"
#include "diskevents/bench_file.h"
#include "diskevents/mt19937.h"
#include "diskevents/scratch.h"
#include "platform/drives.h"

namespace orvo::diskevents {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::size_t kBlock = 4 * kMiB;
constexpr std::size_t kPage = 4096;
constexpr std::uint64_t kYieldEvery = 32 * kMiB;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::uint64_t os_random() {
  static thread_local std::random_device rd;
  return (static_cast<std::uint64_t>(rd()) << 32) | rd();
}

void fill_random(std::vector<std::uint8_t>& buf) {
  for (std::size_t i = 0; i < buf.size(); i += 8) {
    const auto r = os_random();
    std::memcpy(buf.data() + i, &r, std::min<std::size_t>(8, buf.size() - i));
  }
}

}  // namespace

void pattern_block(std::uint64_t seed, std::uint8_t* out, std::size_t size) {
  if (size == 0) return;
  const std::uint32_t key = static_cast<std::uint32_t>((seed ^ 0xA5A55A5Au) & 0xFFFFFFFFu);
  Mt19937 mt(&key, 1);
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    const std::uint32_t v = mt.next();
    out[i] = static_cast<std::uint8_t>(v);
    out[i + 1] = static_cast<std::uint8_t>(v >> 8);
    out[i + 2] = static_cast<std::uint8_t>(v >> 16);
    out[i + 3] = static_cast<std::uint8_t>(v >> 24);
  }
  if (i < size) {
    const std::uint32_t v = mt.next();
    for (std::size_t k = 0; i < size; ++i, ++k) out[i] = static_cast<std::uint8_t>(v >> (8 * k));
  }
}

double rate(double amount, double seconds, double unit) {
  if (amount == 0 || seconds <= 0) return 0.0;
  return amount / unit / seconds;
}

namespace {

// ---- Preconditions.

fs::path existing_root(const fs::path& root_in) {
  std::error_code ec;
  const fs::path root = fs::absolute(root_in, ec);
  if (ec || !fs::is_directory(root, ec)) {
    throw std::invalid_argument("benchmark root does not exist: " + root.string());
  }
  return root;
}

// The file plus a margin, so the run never fills the volume it measures.
void require_free_space(const fs::path& root, std::uint64_t size) {
  const std::uint64_t margin = std::max<std::uint64_t>(16 * kMiB, size / 20);
  const auto free = platform::free_space(root);
  if (!free || *free < size + margin) {
    throw std::system_error(std::make_error_code(std::errc::no_space_on_device),
                            fmt::format("insufficient free space: need at least {} bytes, have {}",
                                        size + margin, free.value_or(0)));
  }
}

std::int64_t random_sample_count(const BenchmarkOptions& o, std::uint64_t size) {
  return o.random_samples
             ? std::max<std::int64_t>(64, *o.random_samples)
             : std::min<std::int64_t>(4096, std::max<std::int64_t>(256, size / 262144));
}

// The name starts with a prefix the scratch purge knows, so a crash leaves nothing it misses.
std::unique_ptr<BenchFile> create_scratch_file(const fs::path& root, ScratchCleanup& cleanup) {
  const auto scratch = ensure_session_scratch(root);
  cleanup.file = scratch / fmt::format(".pelorin-{:016x}.tmp", os_random());
  return BenchFile::create(cleanup.file);
}

// ---- Sequential passes.

// Each pass writes its own pattern, so a read that returns an earlier pass's data is caught.
std::uint64_t pass_seed(int pass, std::uint64_t offset) {
  return (0xA5A5A5A5ull ^ static_cast<std::uint64_t>(pass)) + offset;
}

// Gives the scheduler a turn every kYieldEvery bytes, so a long pass does not starve the
// program's other threads.
struct Yielder {
  std::uint64_t since_yield = 0;
  void moved(std::uint64_t n) {
    since_yield += n;
    if (since_yield >= kYieldEvery) {
      std::this_thread::yield();
      since_yield = 0;
    }
  }
};

struct PassOutcome {
  std::uint64_t bytes = 0;
  double rate = 0;
};

struct SequentialOutcome {
  std::uint64_t bytes = 0;  // written and read over all passes
  double write_rate = 0, read_rate = 0;
};

PassOutcome write_pass(BenchFile& file, std::vector<std::uint8_t>& block, std::uint64_t size, int p,
                       int passes, const BenchmarkOptions& o) {
  if (!o.verify) fill_random(block);
  file.seek(0);
  std::uint64_t written = 0;
  Yielder yielder;
  const auto t = Clock::now();
  while (written < size && !is_stopped(o.stop)) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
    if (o.verify) pattern_block(pass_seed(p, written), block.data(), n);
    file.write(block.data(), n);
    written += n;
    yielder.moved(n);
    notify(o.progress, "sequential_write",
           static_cast<double>(p) / passes + static_cast<double>(written) / size / passes);
  }
  // Forcing to disk is part of writing: without it the figure is the cache's speed.
  file.sync();
  return {written, rate(static_cast<double>(written), seconds_since(t), kMiB)};
}

// Loops over short reads; stops early only at the end of the file.
std::size_t read_block(BenchFile& file, std::uint8_t* data, std::size_t want) {
  std::size_t got = 0;
  while (got < want) {
    const std::size_t r = file.read(data + got, want - got);
    if (r == 0) break;
    got += r;
  }
  return got;
}

// Pages of the block that differ from the expected bytes. A short read leaves pages unread: they
// count as divergent too.
std::int64_t divergent_pages(const std::uint8_t* got_data, const std::uint8_t* expect,
                             std::size_t want, std::size_t got) {
  if (got >= want && std::memcmp(got_data, expect, want) == 0) return 0;
  std::int64_t errors = 0;
  for (std::size_t off = 0; off < want; off += kPage) {
    const std::size_t len = std::min(kPage, want - off);
    if (off + len > got || std::memcmp(got_data + off, expect + off, len) != 0) ++errors;
  }
  return errors;
}

PassOutcome read_pass(BenchFile& file, std::vector<std::uint8_t>& block,
                      std::vector<std::uint8_t>& expect, std::uint64_t written, int p, int passes,
                      const BenchmarkOptions& o, std::int64_t& verify_errors) {
  // From the drive, not the cache.
  file.drop_cache();
  file.seek(0);
  std::uint64_t read = 0;
  Yielder yielder;
  const auto t = Clock::now();
  while (read < written && !is_stopped(o.stop)) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), written - read));
    const std::size_t got = read_block(file, block.data(), want);
    if (o.read_hook && got > 0) o.read_hook(read, block.data(), got);
    if (o.verify) {
      pattern_block(pass_seed(p, read), expect.data(), want);
      verify_errors += divergent_pages(block.data(), expect.data(), want, got);
    }
    read += got;
    yielder.moved(got);
    notify(o.progress, "sequential_read",
           static_cast<double>(p) / passes + static_cast<double>(read) / written / passes);
    if (got < want) break;
  }
  return {read, rate(static_cast<double>(read), seconds_since(t), kMiB)};
}

// One write and read-back per pass; the longer profiles repeat it to see sustained speed. The
// rates are those of the last pass that ran.
SequentialOutcome sequential_phase(BenchFile& file, std::uint64_t size, const BenchmarkOptions& o,
                                   BenchmarkResult& res) {
  const int passes = std::max(0, o.sustained_passes) + 1;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size)));
  std::vector<std::uint8_t> expect(o.verify ? block.size() : 0);
  SequentialOutcome out;
  bool read_ran = false;
  for (int p = 0; p < passes; ++p) {
    if (is_stopped(o.stop)) {
      res.stopped = true;
      break;
    }
    const auto w = write_pass(file, block, size, p, passes, o);
    out.write_rate = w.rate;
    out.bytes += w.bytes;
    if (is_stopped(o.stop)) res.stopped = true;
    if (res.stopped || w.bytes == 0) break;

    const auto r = read_pass(file, block, expect, w.bytes, p, passes, o, res.verify_errors);
    out.read_rate = r.rate;
    out.bytes += r.bytes;
    read_ran = true;
    res.stopped = is_stopped(o.stop);
    if (o.verify) res.verify_ok = res.verify_errors == 0;
    if (res.stopped) break;
  }
  if (!read_ran) res.verify_ok.reset();
  return out;
}

// ---- Random phases over aligned 4 KiB blocks of the file.

// The two directions differ only here: reads start from a cold cache and stop at a short read;
// writes send one random page and count the final flush to disk in their time.
struct RandomPhase {
  const char* name;
  bool writes;
};
constexpr RandomPhase kRandomRead{"random_read", false};
constexpr RandomPhase kRandomWrite{"random_write", true};

// Operations per second; adds the bytes moved to bytes_tested.
double random_phase(BenchFile& file, const RandomPhase& phase, std::uint64_t blocks,
                    std::int64_t samples, const BenchmarkOptions& o, bool& stopped,
                    std::uint64_t& bytes_tested) {
  std::vector<std::uint8_t> page(kPage);
  if (phase.writes) {
    fill_random(page);
  } else {
    file.sync();
    file.drop_cache();
  }
  std::int64_t done = 0;
  const auto t = Clock::now();
  for (std::int64_t i = 0; i < samples; ++i) {
    if (is_stopped(o.stop)) {
      stopped = true;
      break;
    }
    file.seek((os_random() % blocks) * kPage);
    if (phase.writes) {
      file.write(page.data(), kPage);
    } else if (file.read(page.data(), kPage) < kPage) {
      break;
    }
    ++done;
    notify(o.progress, phase.name, static_cast<double>(i + 1) / samples);
  }
  if (phase.writes) file.sync();
  const double iops = rate(static_cast<double>(done), seconds_since(t), 1);
  bytes_tested += static_cast<std::uint64_t>(done) * kPage;
  return iops;
}

void random_phases(BenchFile& file, std::uint64_t size, std::int64_t samples,
                   const BenchmarkOptions& o, BenchmarkResult& res, std::uint64_t& bytes_tested) {
  const std::uint64_t blocks = size / kPage;
  // A stopped sequential phase may have left the file short of the range the offsets cover.
  if (!res.stopped && file.size() < size) file.extend(size);
  if (!res.stopped && blocks > 0) {
    res.random_read_iops =
        random_phase(file, kRandomRead, blocks, samples, o, res.stopped, bytes_tested);
  }
  if (!res.stopped && blocks > 0) {
    res.random_write_iops =
        random_phase(file, kRandomWrite, blocks, samples, o, res.stopped, bytes_tested);
  }
}

// ---- Result.

void finish_result(BenchmarkResult& res, const SequentialOutcome& sequential,
                   std::uint64_t bytes_tested, Clock::time_point t_start,
                   const ProgressFn& progress) {
  notify(progress, res.stopped ? "stopped" : "complete", 1.0);
  res.sequential_write_mb_s = common::round_half_even(sequential.write_rate, 2);
  res.sequential_read_mb_s = common::round_half_even(sequential.read_rate, 2);
  res.random_read_iops = common::round_half_even(res.random_read_iops, 2);
  res.random_write_iops = common::round_half_even(res.random_write_iops, 2);
  res.elapsed_seconds = common::round_half_even(seconds_since(t_start), 3);
  res.bytes_tested = static_cast<std::int64_t>(bytes_tested);
}

}  // namespace

BenchmarkResult benchmark_volume(const fs::path& root_in, const BenchmarkOptions& o) {
  if (o.size_mb <= 0) throw std::invalid_argument("size_mb must be a positive integer");
  const fs::path root = existing_root(root_in);
  const std::uint64_t size = static_cast<std::uint64_t>(o.size_mb) * kMiB;
  require_free_space(root, size);

  BenchmarkResult res;
  res.root = root.string();
  res.profile = o.profile_name;
  res.stopped = is_stopped(o.stop);
  const auto t_start = Clock::now();

  ScratchCleanup cleanup;
  auto file = create_scratch_file(root, cleanup);
  const auto sequential = sequential_phase(*file, size, o, res);
  std::uint64_t bytes_tested = sequential.bytes;
  random_phases(*file, size, random_sample_count(o, size), o, res, bytes_tested);
  file.reset();

  finish_result(res, sequential, bytes_tested, t_start, o.progress);
  return res;
}

}  // namespace orvo::diskevents
