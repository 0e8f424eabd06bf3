// The RAM test run: the buffer's life (allocate, commit, lock, release on every way out), the
// optional memory-controller load phase, and the passes over the pattern cycle.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "common/numbers.h"
#include "engines/blas.h"
#include "engines/memory_engine.h"
#include "engines/normal_rng.h"
#include "platform/memory_lock.h"
#include "platform/powershell.h"

#if defined(__x86_64__) || defined(__i386__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

namespace orvo::engines {
namespace {

constexpr double kMiB = 1048576.0;

// Values shrink by about fifty times per product, so the matrices soon hold only subnormal
// numbers, on which the processor's arithmetic slows to a crawl. They are load, never looked at:
// flushing them to zero keeps the phase at full speed.
class FlushSubnormals {
 public:
#if defined(__x86_64__) || defined(__i386__)
  // Both modes are saved before either is changed. They belong to the calling thread's
  // floating-point control register, so other threads are not affected.
  FlushSubnormals() : ftz_(_MM_GET_FLUSH_ZERO_MODE()), daz_(_MM_GET_DENORMALS_ZERO_MODE()) {
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
  }
  // The caller's modes are put back even when the phase ends in an exception. Otherwise later
  // arithmetic on this thread would silently lose subnormal values.
  ~FlushSubnormals() {
    _MM_SET_FLUSH_ZERO_MODE(ftz_);
    _MM_SET_DENORMALS_ZERO_MODE(daz_);
  }

 private:
  unsigned ftz_, daz_;
#endif
};

// The numbers are drawn as doubles and then narrowed, so for a moment a cell takes twelve bytes
// instead of four. A failed allocation is thrown to the caller.
std::vector<float> normal_matrix(std::size_t cells, std::uint64_t seed) {
  std::vector<double> draw(cells);
  NormalGenerator gen(seed);
  gen.fill(draw);
  return {draw.begin(), draw.end()};
}

// The test buffer, released (and unlocked when it was locked) on every way out.
class TestBuffer {
 public:
  explicit TestBuffer(std::size_t bytes) : bytes_(bytes), p_(platform::allocate_pages(bytes)) {}
  // Unlocking comes first because it needs the pages still mapped.
  ~TestBuffer() {
    if (pinned_) detail::unpin_buffer(words());
    platform::free_pages(p_, bytes_);
  }
  // A copy would hold the same pointer, and the pages would be freed twice.
  TestBuffer(const TestBuffer&) = delete;
  TestBuffer& operator=(const TestBuffer&) = delete;

  explicit operator bool() const { return p_ != nullptr; }
  std::span<std::uint32_t> words() const {
    return {static_cast<std::uint32_t*>(p_), bytes_ / sizeof(std::uint32_t)};
  }
  // Meant for the time before pin(): it clears the pointer but neither unlocks nor resets pinned_.
  // words() must not be used afterwards, as it would give a null pointer with the old length.
  void release() {
    platform::free_pages(p_, bytes_);
    p_ = nullptr;
  }
  // If locking throws, pinned_ stays false and the destructor does not try to unlock.
  bool pin() { return pinned_ = detail::pin_buffer(words()); }
  bool pinned() const { return pinned_; }

 private:
  std::size_t bytes_;
  void* p_;
  bool pinned_ = false;
};

RamProgress record(std::string phase, std::optional<std::string> pattern = std::nullopt,
                   std::optional<std::string> label = std::nullopt) {
  RamProgress p;
  p.phase = std::move(phase);
  p.pattern = std::move(pattern);
  p.pattern_label = std::move(label);
  return p;
}

RamRunSummary early_failure(std::string error) {
  RamRunSummary s;
  s.error = std::move(error);
  return s;
}

}  // namespace

namespace detail {

bool commit_pages(std::span<std::uint32_t> buffer) {
  if (buffer.empty()) return true;
  if (!platform::commit_pages(buffer.data(), buffer.size_bytes())) return false;
  // Touching one word per 4 KiB page backs any page the system left to the first write.
  for (std::size_t i = 0; i < buffer.size(); i += 1024) {
    // Volatile makes both stores happen. Without it the compiler could drop the first, since the
    // second overwrites it at once. The touched word is left at zero.
    static_cast<volatile std::uint32_t&>(buffer[i]) = 0xC0FFEE00u;
    static_cast<volatile std::uint32_t&>(buffer[i]) = 0u;
  }
  return true;
}

bool pin_buffer(std::span<std::uint32_t> buffer) {
  // Nothing to lock counts as not locked, whereas commit_pages treats an empty buffer as success.
  if (buffer.empty()) return false;
  return platform::lock_pages(buffer.data(), buffer.size_bytes());
}

void unpin_buffer(std::span<std::uint32_t> buffer) {
  if (!buffer.empty()) platform::unlock_pages(buffer.data(), buffer.size_bytes());
}

std::string allocated_detail(bool pinned, bool refused_without_root) {
  if (pinned) return "páginas comitadas + pin";
  if (refused_without_root)
    return "páginas comitadas (pin indisponível, requer root — segue sem VirtualLock)";
  return "páginas comitadas (pin indisponível — segue sem VirtualLock)";
}

}  // namespace detail

ImcPhaseResult run_imc_bandwidth_stress(const ImcOptions& options) {
  const auto now = options.clock ? options.clock : common::MonotonicClock(common::steady_seconds);
  auto stopped = [&] { return options.stop && options.stop(); };
  auto progress = [&](const RamProgress& p) {
    if (options.on_progress) options.on_progress(p);
  };
  // The phase lasts at least one second, even when zero or a negative duration is asked for.
  const double duration = std::max(1.0, options.duration_s);
  constexpr int kSide = 384;
  constexpr std::size_t kCells = static_cast<std::size_t>(kSide) * kSide;
  const std::string label = pattern_label("imc_stress");

  ImcPhaseResult res;
  std::vector<float> a, b, c;
  try {
    a = normal_matrix(kCells, 0x1C0FFEE);
    b = normal_matrix(kCells, 0xBEEF);
    c.resize(kCells);
  } catch (const std::bad_alloc&) {
    res.skipped = true;
    res.reason = "memória insuficiente para fase IMC (não é falha de DIMM)";
    res.elapsed_s = 0.0;
    return res;
  }

  // The clock starts after the matrices are filled, so their preparation does not use up the load
  // time.
  const double start = now();
  auto elapsed = [&] { return common::round_half_even(now() - start, 2); };
  long ops = 0;
  try {
    RamProgress first = record("imc_stress", "imc_stress", label);
    first.detail = "saturando IMC/bandwidth (não prova módulo)";
    progress(first);
    FlushSubnormals flush;
    // The stop and the time are checked between products. One that has begun is finished, so the
    // phase can slightly overrun its duration.
    while (now() - start < duration && !stopped()) {
      blas().sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, kSide, kSide, kSide, 1.0f, a.data(),
                   kSide, b.data(), kSide, 0.0f, c.data(), kSide);
      // The product is fed back as the next left matrix. A sum of 384 products of normal values is
      // around 20 in size, and times 0.001 gives about 0.02, so the values cannot grow without
      // limit. NaN and infinity are replaced first because scaling would not remove them.
      for (std::size_t i = 0; i < kCells; ++i) {
        float v = c[i];
        if (std::isnan(v)) {
          v = 0.0f;
        } else if (std::isinf(v)) {
          v = v > 0 ? 1.0f : -1.0f;
        }
        a[i] = v * 0.001f;
      }
      ++ops;
      if (ops % 4 == 0) {
        RamProgress p = record("imc_stress", "imc_stress", label);
        p.detail = fmt::format("ops={} · não é FAIL de DIMM", ops);
        p.elapsed_s = elapsed();
        progress(p);
      }
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory here marks the phase as skipped, but the products already done are
    // still reported.
    res.skipped = true;
    res.reason = "memória insuficiente no meio da fase IMC (não é falha de DIMM)";
    res.elapsed_s = elapsed();
    res.ops = ops;
    return res;
  }
  res.ops = ops;
  res.elapsed_s = elapsed();
  res.note = "fase IMC/bandwidth concluída — stress térmico/throughput, não veredito escrito≠lido";
  return res;
}

RamRunSummary run_memory_stress(std::int64_t allocation_bytes, const RamRunOptions& o) {
  const auto now = o.clock ? o.clock : common::MonotonicClock(common::steady_seconds);
  auto stopped = [&] { return o.stop && o.stop(); };
  auto progress = [&](const RamProgress& p) {
    if (o.on_progress) o.on_progress(p);
  };

  // Negative sizes become zero before the cast, which would otherwise turn them into huge ones.
  // Clearing the low two bits leaves whole 32-bit words: 100000003 becomes 100000000.
  const std::uint64_t usable =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, allocation_bytes)) & ~std::uint64_t{3};
  if (usable < static_cast<std::uint64_t>(kRamMinimumBytes))
    return early_failure("alvo abaixo de 64 MB");

  TestBuffer buf(static_cast<std::size_t>(usable));
  if (!buf) return early_failure("memória insuficiente na alocação");
  try {
    // The test hook runs inside the try block, so a bad_alloc it throws takes the same path as a
    // real failure to commit.
    if (o.faults && o.faults->at_commit) o.faults->at_commit();
    if (!detail::commit_pages(buf.words())) throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    buf.release();
    return early_failure("memória insuficiente ao comitar páginas");
  }
  if (o.pin_pages) {
    try {
      buf.pin();
    } catch (...) {
      // Locking is a bonus: the test runs unlocked.
    }
  }

  std::vector<std::string> sequence = o.patterns;
  if (sequence.empty()) sequence.assign(DEFAULT_PATTERN_CYCLE.begin(), DEFAULT_PATTERN_CYCLE.end());
  const std::uint64_t seed = ram_seed(o.worker_id);
  const double allocated_mb = static_cast<double>(usable) / kMiB;

  RamRunSummary res;
  // The fault list exists from here on, even when empty. The early failures above return before it
  // is created.
  res.faults.emplace();
  res.pinned = buf.pinned();
  auto& faults = *res.faults;
  auto errors = [&] { return static_cast<int>(faults.size()); };

  RamProgress allocated = record("allocated", "alloc", "Alocação");
  allocated.allocated_mb = allocated_mb;
  allocated.pinned = buf.pinned();
  // Missing root is given as the reason only when locking was asked for, the system is not Windows
  // and the process is not elevated.
  allocated.detail =
      detail::allocated_detail(buf.pinned(), o.pin_pages && !platform::kIsWindows && !o.elevated);
  progress(allocated);

  // The load runs while the buffer is already held. Its result is stored beside the pattern
  // results and does not affect ok or the fault list. A stop during it makes the pass loop below
  // end at once.
  if (o.imc_stress && !stopped()) {
    res.imc_stress = run_imc_bandwidth_stress({o.stop, o.imc_stress_s, o.on_progress, o.clock});
  }

  auto counters = [&](std::string phase, std::optional<std::string> key) {
    RamProgress p = record(std::move(phase));
    if (key) {
      p.pattern = *key;
      p.pattern_label = pattern_label(*key);
    }
    p.coverage_percent = res.coverage_percent;
    // The current pass is numbered from one, while passes counts the finished ones: during the
    // first pass they are 1 and 0.
    p.pass = res.passes + 1;
    p.passes = res.passes;
    p.errors = errors();
    return p;
  };
  // Used for a stop request and for reaching the pass limit alike, and stopped is set in both
  // cases. Faults collected under continue_on_error turn the result into a failure here.
  auto normal_end = [&] {
    res.ok = faults.empty();
    if (!faults.empty()) res.error = "falha de verificação";
    res.stopped = true;
    return res;
  };

  // Without a limit the passes repeat until a stop. A limit of zero runs none and ends normally.
  while (!stopped() && (!o.max_passes || res.passes < *o.max_passes)) {
    for (const std::string& key : sequence) {
      if (stopped()) return normal_end();
      auto running = counters("running", key);
      running.allocated_mb = allocated_mb;
      progress(running);

      const double t0 = now();
      std::optional<RamFault> fault;
      try {
        fault = run_pattern(
            buf.words(), key,
            {seed ^ static_cast<std::uint64_t>(res.passes), o.stop, o.bitfade_s, o.faults});
      } catch (const std::bad_alloc& e) {
        // Lack of memory inside a pattern ends the run as an error and not as a fault. Faults
        // found earlier remain in the summary.
        res.error = fmt::format("memória insuficiente no padrão {}", key);
        res.last_pattern = key;
        res.detail = e.what();
        return res;
      }
      const double took = now() - t0;

      // The fault is looked at before the stop, so one found just as a stop arrives is still
      // recorded.
      if (fault) {
        faults.push_back(fault->to_record());
        auto rec = counters("fault", key);
        rec.fault = faults.back();
        rec.elapsed_s = took;
        progress(rec);
        if (!o.continue_on_error) {
          res.error = "falha de verificação";
          res.last_pattern = key;
          return res;
        }
      } else if (stopped()) {
        return normal_end();  // cut short: it counts as not run
      }
      auto done = counters(fault ? "fault_continue" : "pass_ok", key);
      // Coverage grows by 100 per completed pattern, so one pass over five patterns ends at 500.
      // The record was built before this addition, hence the new value is copied into it.
      res.coverage_percent += 100.0;
      done.coverage_percent = res.coverage_percent;
      done.elapsed_s = took;
      done.allocated_mb = allocated_mb;
      progress(done);
    }
    ++res.passes;
    auto cycle = counters("cycle_ok", std::nullopt);
    // passes has just been raised, so the helper would already name the next pass. The record must
    // name the one that ended: 1 after the first.
    cycle.pass = res.passes;
    progress(cycle);
  }
  return normal_end();
}

}  // namespace orvo::engines
