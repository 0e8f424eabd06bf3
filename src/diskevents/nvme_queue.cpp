#include "diskevents/nvme_queue.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>

#include "common/numbers.h"
#include "diskevents/bench_file.h"
#include "diskevents/scratch.h"
#include "diskevents/volume_benchmark.h"
#include "platform/direct_file.h"
#include "platform/drives.h"

namespace orvo::diskevents {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMiB = 1048576;
constexpr std::size_t kPage = platform::kDirectAlign;

// Offsets and fill data need no secrecy, only spread: one seed from the system's source, then a
// generator that costs no system call per value.
std::uint64_t spread_random() {
  static thread_local std::mt19937_64 gen{[] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) | rd();
  }()};
  return gen();
}

std::vector<double> newest(const std::deque<double>& store, std::size_t n) {
  const std::size_t k = std::min(n, store.size());
  return std::vector<double>(store.end() - static_cast<std::ptrdiff_t>(k), store.end());
}

double mean(const std::vector<double>& v) {
  return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

}  // namespace

void push_latency(std::deque<double>& store, double ms) {
  store.push_back(ms);
  if (store.size() > 2048) store.erase(store.begin(), store.end() - 1024);
}

double percentile99(const std::deque<double>& store, std::size_t window) {
  auto v = newest(store, window);
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(0.99 * static_cast<double>(v.size() - 1))];
}

NvmeQueueResult nvme_queue_stress(const fs::path& root_in, const StopCheck& stop,
                                  std::int64_t size_mb, const ProgressFn& progress,
                                  const QueueReportFn& report,
                                  const std::optional<ScratchContext>& scratch) {
  const std::uint64_t size = std::max<std::uint64_t>(16 * kMiB, benchmark_size_bytes(size_mb));
  std::error_code ec;
  const fs::path root = fs::absolute(root_in, ec);
  if (ec || !fs::is_directory(root, ec)) {
    throw std::invalid_argument("benchmark root does not exist: " + root.string());
  }
  const auto free = platform::free_space(root);
  if (!free || *free < size + 32 * kMiB) {
    throw StorageError(std::make_error_code(std::errc::no_space_on_device),
                       "espa\xC3\xA7o insuficiente para fila NVMe");
  }

  const auto t0 = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  std::int64_t ops = 0;
  double peak = 0.0;
  std::deque<double> store;
  auto last_report = t0;

  const ScratchContext ctx = scratch ? *scratch : process_scratch_context();
  ScratchCleanup cleanup(&ctx);
  std::random_device name_source;  // the system's own source: a name nobody can guess
  cleanup.file = volume_scratch(root, ctx) /
                 fmt::format(".orvostress-nvme-{:08x}{:08x}.tmp", name_source(), name_source());
  // Straight to the drive: through the cache the latencies would be the memory's.
  auto file = platform::DirectFile::open(cleanup.file, true, ec);
  if (!file) {
    throw StorageError(ec,
                       VOLUME_NOT_WRITABLE + root.string() + " (" + storage_error_words(ec) + ")");
  }
  auto check = [](const std::error_code& e, std::string_view doing) {
    if (e) throw_storage_error(e, doing);
  };

  // Fill once.
  platform::AlignedBuffer chunk(static_cast<std::size_t>(std::min<std::uint64_t>(4 * kMiB, size)));
  for (std::size_t i = 0; i < chunk.size(); i += 8) {
    const auto r = spread_random();
    std::memcpy(chunk.data() + i, &r, 8);
  }
  std::uint64_t filled = 0;
  while (filled < size && !is_stopped(stop)) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - filled));
    file->write_at(filled, chunk.data(), n, ec);
    check(ec, "preenchimento da fila NVMe");
    filled += n;
  }
  check(file->sync(), "preenchimento da fila NVMe");

  const std::uint64_t blocks = std::max<std::uint64_t>(1, size / kPage);
  platform::AlignedBuffer payload(kPage), buf(kPage);
  std::memcpy(payload.data(), chunk.data(), kPage);
  notify(progress, "nvme_queue", 0.05);

  // Offsets are drawn in batches between operations, so the system's random source is not
  // timed as the drive's latency.
  std::vector<std::uint64_t> offsets;
  while (!is_stopped(stop)) {
    if (offsets.empty()) {
      offsets.resize(256);
      for (auto& off : offsets) off = (spread_random() % blocks) * kPage;
    }
    const std::uint64_t off = offsets.back();
    offsets.pop_back();
    const auto t = Clock::now();
    if (ops % 2 == 0) {
      file->write_at(off, payload.data(), kPage, ec);
      check(ec, "grava\xC3\xA7\xC3\xA3o da fila NVMe");
    } else {
      const std::size_t got = file->read_at(off, buf.data(), kPage, ec);
      check(ec, "leitura da fila NVMe");
      if (got < kPage) break;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    push_latency(store, ms);
    peak = std::max(peak, ms);
    ++ops;
    if (report && Clock::now() - last_report >= std::chrono::seconds(2)) {
      const auto w = newest(store, 256);
      NvmeQueueReport r;
      r.ops = ops;
      const double sum_s = std::max(1e-6, std::accumulate(w.begin(), w.end(), 0.0) / 1000.0);
      r.iops = common::round_half_even(static_cast<double>(w.size()) / sum_s, 1);
      r.latency_avg_ms = common::round_half_even(mean(w), 3);
      r.latency_p99_ms = common::round_half_even(percentile99(store, 256), 3);
      r.latency_peak_ms = common::round_half_even(peak, 3);
      r.bytes_tested = ops * static_cast<std::int64_t>(kPage);
      r.elapsed_s = common::round_half_even(elapsed(), 1);
      report(r);
      last_report = Clock::now();
      notify(progress, "nvme_queue", std::min(0.95, elapsed() / 600.0));
    }
  }
  const bool stopped = is_stopped(stop);
  if (ops > 0 && !stopped) file->sync();  // errors ignored: the load has ended anyway
  file.reset();

  NvmeQueueResult res;
  res.root = root.string();
  res.ops = ops;
  const double secs = elapsed();
  res.iops = secs > 0 ? common::round_half_even(static_cast<double>(ops) / secs, 1) : 0.0;
  res.latency_avg_ms = common::round_half_even(mean(newest(store, 512)), 3);
  res.latency_p99_ms = common::round_half_even(percentile99(store, 512), 3);
  res.latency_peak_ms = common::round_half_even(peak, 3);
  res.bytes_tested = ops * static_cast<std::int64_t>(kPage);
  res.elapsed_seconds = common::round_half_even(secs, 3);
  res.stopped = stopped;
  notify(progress, "nvme_queue_done", 1.0);
  return res;
}

}  // namespace orvo::diskevents
