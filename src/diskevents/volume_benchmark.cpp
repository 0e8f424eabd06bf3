#include "diskevents/volume_benchmark.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>

#include "common/numbers.h"
#include "diskevents/bench_file.h"
#include "diskevents/scratch.h"
#include "diskevents/volume_benchmark_pattern.h"
#include "platform/direct_file.h"
#include "platform/drives.h"

namespace orvo::diskevents {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::size_t kBlock = 4 * kMiB;
constexpr std::size_t kPage = platform::kDirectAlign;
constexpr std::uint64_t kYieldEvery = 32 * kMiB;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::uint64_t os_random() {
  static thread_local std::random_device rd;
  return (static_cast<std::uint64_t>(rd()) << 32) | rd();
}

void fill_random(std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 8) {
    const auto r = os_random();
    std::memcpy(data + i, &r, std::min<std::size_t>(8, n - i));
  }
}

}  // namespace

double rate(double amount, double seconds, double unit) {
  if (amount == 0 || seconds <= 0) return 0.0;
  return amount / unit / seconds;
}

std::uint64_t benchmark_size_bytes(std::int64_t size_mb) {
  if (size_mb <= 0) throw std::invalid_argument("size_mb must be a positive integer");
  // Offsets are signed 64-bit on every system; the margin on top must fit too.
  constexpr std::int64_t kMaxMb = std::numeric_limits<std::int64_t>::max() / 2 / kMiB;
  if (size_mb > kMaxMb) throw std::invalid_argument(fmt::format("size_mb too large: {}", size_mb));
  return static_cast<std::uint64_t>(size_mb) * kMiB;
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
    throw StorageError(std::make_error_code(std::errc::no_space_on_device),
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
// A volume that takes no file is named in the failure, like one that takes no scratch folder.
std::unique_ptr<BenchFile> create_scratch_file(const fs::path& root, const ScratchContext& ctx,
                                               ScratchCleanup& cleanup) {
  const auto scratch = volume_scratch(root, ctx);
  cleanup.file = scratch / fmt::format(".pelorin-{:016x}.tmp", os_random());
  try {
    return BenchFile::create(cleanup.file);
  } catch (const StorageError& e) {
    throw StorageError(
        e.code(), VOLUME_NOT_WRITABLE + root.string() + " (" + storage_error_words(e.code()) + ")");
  }
}

// ---- Sequential passes.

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

// Where the sequential passes take their blocks: one random block written again and again, or
// with verify the pattern, made and checked by the pipeline's helpers.
// The sequential passes go past the system's cache, as the random ones do: a read served from
// memory, or a write the cache absorbs, would give the cache's speed, not the drive's. The
// blocks are aligned for that and the file's size is a whole number of pages.
struct Blocks {
  explicit Blocks(std::size_t size) : size(size), plain(size) {}
  std::size_t size;
  platform::AlignedBuffer plain;
  std::unique_ptr<PatternPipeline> pattern;
};

PassOutcome write_pass(platform::DirectFile& file, Blocks& blocks, std::uint64_t size, int p,
                       int passes, const BenchmarkOptions& o) {
  if (blocks.pattern) {
    blocks.pattern->begin_write(p, size);  // the first blocks are made before the clock starts
  } else {
    fill_random(blocks.plain.data(), blocks.size);
  }
  std::uint64_t written = 0;
  Yielder yielder;
  std::error_code ec;
  const auto t = Clock::now();
  while (written < size && !is_stopped(o.stop)) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(blocks.size, size - written));
    if (blocks.pattern) {
      const auto block = blocks.pattern->next_write_block();
      file.write_at(written, block.data(), block.size(), ec);
      blocks.pattern->written();
    } else {
      file.write_at(written, blocks.plain.data(), n, ec);
    }
    if (ec) throw_storage_error(ec, "grava\xC3\xA7\xC3\xA3o sequencial");
    written += n;
    yielder.moved(n);
    notify(o.progress, "sequential_write",
           static_cast<double>(p) / passes + static_cast<double>(written) / size / passes);
  }
  // Forcing to disk is part of writing: the drive's own cache may still hold the last blocks.
  if (auto e = file.sync()) throw_storage_error(e, "descarga para o disco");
  const double r = rate(static_cast<double>(written), seconds_since(t), kMiB);
  if (blocks.pattern) blocks.pattern->finish();
  return {written, r};
}

// Loops over short reads; stops early only at the end of the file.
std::size_t read_block(platform::DirectFile& file, std::uint64_t offset, std::uint8_t* data,
                       std::size_t want) {
  std::size_t got = 0;
  std::error_code ec;
  while (got < want) {
    const std::size_t r = file.read_at(offset + got, data + got, want - got, ec);
    if (ec) throw_storage_error(ec, "leitura sequencial");
    if (r == 0) break;
    got += r;
  }
  return got;
}

PassOutcome read_pass(platform::DirectFile& file, Blocks& blocks, std::uint64_t written, int p,
                      int passes, const BenchmarkOptions& o, std::int64_t& verify_errors) {
  if (blocks.pattern) blocks.pattern->begin_read(p);
  std::uint64_t read = 0;
  Yielder yielder;
  const auto t = Clock::now();
  while (read < written && !is_stopped(o.stop)) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(blocks.size, written - read));
    std::uint8_t* buf = blocks.pattern ? blocks.pattern->read_buffer() : blocks.plain.data();
    const std::size_t got = read_block(file, read, buf, want);
    if (o.read_hook && got > 0) o.read_hook(read, buf, got);
    if (blocks.pattern) blocks.pattern->check(read, want, got);
    read += got;
    yielder.moved(got);
    notify(o.progress, "sequential_read",
           static_cast<double>(p) / passes + static_cast<double>(read) / written / passes);
    if (got < want) break;
  }
  const double r = rate(static_cast<double>(read), seconds_since(t), kMiB);
  // The comparisons still running finish off the clock.
  if (blocks.pattern) verify_errors += blocks.pattern->finish();
  return {read, r};
}

// One write and read-back per pass; the longer profiles repeat it to see sustained speed. The
// rates are those of the last pass that ran.
SequentialOutcome sequential_phase(const fs::path& path, std::uint64_t size,
                                   const BenchmarkOptions& o, BenchmarkResult& res) {
  const int passes = std::max(0, o.sustained_passes) + 1;
  const auto block_size = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size));
  Blocks blocks(block_size);
  if (o.verify) blocks.pattern = std::make_unique<PatternPipeline>(block_size);
  std::error_code ec;
  const auto direct = platform::DirectFile::open(path, false, ec);
  if (!direct) throw_storage_error(ec, "abertura para E/S direta");
  platform::DirectFile& file = *direct;
  SequentialOutcome out;
  bool read_ran = false;
  for (int p = 0; p < passes; ++p) {
    if (is_stopped(o.stop)) {
      res.stopped = true;
      break;
    }
    const auto w = write_pass(file, blocks, size, p, passes, o);
    out.write_rate = w.rate;
    out.bytes += w.bytes;
    if (is_stopped(o.stop)) res.stopped = true;
    if (res.stopped || w.bytes == 0) break;

    const auto r = read_pass(file, blocks, w.bytes, p, passes, o, res.verify_errors);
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

// ---- Random phases over aligned 4 KiB blocks of the file, straight to the drive: through the
// cache, the kernel would sort and merge the writes and serve the reads from memory, and a slow
// disk would look healthy.

// The two directions differ only here: reads stop at a short read; writes send one random page
// and count the final flush to disk in their time.
struct RandomPhase {
  const char* name;
  const char* doing;
  bool writes;
};
constexpr RandomPhase kRandomRead{"random_read", "leitura aleat\xC3\xB3ria", false};
constexpr RandomPhase kRandomWrite{"random_write", "grava\xC3\xA7\xC3\xA3o aleat\xC3\xB3ria", true};

// Operations per second; adds the bytes moved to bytes_tested.
double random_phase(platform::DirectFile& file, const RandomPhase& phase, std::uint64_t blocks,
                    std::int64_t samples, const BenchmarkOptions& o, bool& stopped,
                    std::uint64_t& bytes_tested) {
  platform::AlignedBuffer page(kPage);
  if (phase.writes) fill_random(page.data(), kPage);
  // Drawn before the clock starts: the system's random source costs a call of its own.
  std::vector<std::uint64_t> offsets(static_cast<std::size_t>(samples));
  for (auto& off : offsets) off = (os_random() % blocks) * kPage;
  std::int64_t done = 0;
  std::error_code ec;
  const auto t = Clock::now();
  for (std::int64_t i = 0; i < samples; ++i) {
    if (is_stopped(o.stop)) {
      stopped = true;
      break;
    }
    const auto off = offsets[static_cast<std::size_t>(i)];
    if (phase.writes) {
      file.write_at(off, page.data(), kPage, ec);
    } else if (file.read_at(off, page.data(), kPage, ec) < kPage && !ec) {
      break;
    }
    if (ec) throw_storage_error(ec, phase.doing);
    ++done;
    notify(o.progress, phase.name, static_cast<double>(i + 1) / samples);
  }
  if (phase.writes) {
    if (auto e = file.sync()) throw_storage_error(e, phase.doing);
  }
  const double iops = rate(static_cast<double>(done), seconds_since(t), 1);
  bytes_tested += static_cast<std::uint64_t>(done) * kPage;
  return iops;
}

void random_phases(const fs::path& path, std::uint64_t size, std::int64_t samples,
                   const BenchmarkOptions& o, BenchmarkResult& res, std::uint64_t& bytes_tested) {
  const std::uint64_t blocks = size / kPage;
  if (res.stopped || blocks == 0) return;
  std::error_code ec;
  auto file = platform::DirectFile::open(path, false, ec);
  if (!file) throw_storage_error(ec, "abertura para E/S direta");
  res.random_read_iops =
      random_phase(*file, kRandomRead, blocks, samples, o, res.stopped, bytes_tested);
  if (!res.stopped) {
    res.random_write_iops =
        random_phase(*file, kRandomWrite, blocks, samples, o, res.stopped, bytes_tested);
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
  const std::uint64_t size = benchmark_size_bytes(o.size_mb);
  const fs::path root = existing_root(root_in);
  require_free_space(root, size);

  BenchmarkResult res;
  res.root = root.string();
  res.profile = o.profile_name;
  res.stopped = is_stopped(o.stop);
  const auto t_start = Clock::now();

  const ScratchContext ctx = o.scratch ? *o.scratch : process_scratch_context();
  ScratchCleanup cleanup(&ctx);
  auto file = create_scratch_file(root, ctx, cleanup);
  // Room for the whole file before the first timed write, as a file copy would have it; the
  // random offsets cover it all even when a stop cut the writing short.
  file->preallocate(size);
  // The passes open it again for direct I/O, which Windows refuses beside another writer.
  file.reset();
  const auto sequential = sequential_phase(cleanup.file, size, o, res);
  std::uint64_t bytes_tested = sequential.bytes;
  random_phases(cleanup.file, size, random_sample_count(o, size), o, res, bytes_tested);

  finish_result(res, sequential, bytes_tested, t_start, o.progress);
  return res;
}

}  // namespace orvo::diskevents
