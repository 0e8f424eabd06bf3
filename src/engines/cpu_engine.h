// The CPU stress engine: cycles of a complex FFT with its inverse and dense matrix products, each
// result checked (finite values, the FFT round trip and, in the stability profile, residuals
// against an independent evaluation), until the stop test says so. A failed check is a CPU fault;
// running out of memory is reported as such. One engine per thread: the FFT planner is not
// re-entrant, and the matrix library is meant to run single-threaded in a worker.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "engines/normal_rng.h"
#include "engines/records/cpu_progress.h"

namespace orvo::engines {

struct CpuProfile {
  std::string key;
  std::string label;
  std::string summary;
  std::string mode;
  int duration_min = 0;  // the run duration the profile raises a shorter one to
  int matrix_n = 0;      // side of the square matrices
  int fft_n = 0;         // length of the FFT vector
  bool verify = false;   // the residual checks of the stability profile
};

inline constexpr std::array<std::string_view, 2> CPU_PROFILE_ORDER = {"thermal", "stability"};
extern const std::array<CpuProfile, 2> CPU_PROFILES;  // in CPU_PROFILE_ORDER

// A copy of the profile a key or alias names; stability for anything else.
CpuProfile cpu_profile_config(std::string_view profile);

struct CpuRunResult {
  bool ok = false;
  std::optional<std::string> error;  // absent when ok
  std::string mode;
  long rounds = 0;
  double elapsed_s = 0.0;
  std::optional<bool> verify;  // absent in the results of caught exceptions
  bool stopped = false;        // true only when ok
  bool oom = false;            // the failure was running out of memory
};

// Where the fault seam may look at (and tamper with) a result before it is checked.
enum class CpuCheckPoint {
  fft_forward,    // the forward transform, as interleaved re/im pairs
  fft_inverse,    // the inverse transform, divided by n
  gemm_product,   // C = A·B
  gemm_residual,  // L = C·v
  gemm_repeat,    // L2 = (A·B again)·v
  cycle_end,      // between cycles, outside both blocks (no data)
};

// Lets tests inject faults into real results; it may also throw (std::bad_alloc to play out of
// memory). Unset in a real run.
struct CpuFaultSeam {
  std::function<void(CpuCheckPoint, std::span<double>)> at;
};

struct CpuRunOptions {
  std::string mode = "stability";
  std::function<bool()> stop;
  std::function<void(const CpuProgress&)> on_progress;
  int worker_id = 0;
  std::optional<int> matrix_n;
  std::optional<int> fft_n;
  common::MonotonicClock clock;  // unset: the steady clock
  const CpuFaultSeam* faults = nullptr;
};

CpuRunResult run_cpu_stress(const CpuRunOptions& options = {});

// The seed of a worker's generator: (0xC0FFEE XOR (worker_id × 0x9E3779B9)) cut to 32 bits.
std::uint64_t cpu_seed(int worker_id);

// One FFT round trip of length n; the failure text, or nothing.
std::optional<std::string> run_fft_block(int n, NormalGenerator& gen,
                                         const std::function<bool()>& stop,
                                         const CpuFaultSeam* faults = nullptr);
// One checked matrix product of side n; the failure text, or nothing.
std::optional<std::string> run_gemm_block(int n, NormalGenerator& gen, bool verify,
                                          const std::function<bool()>& stop,
                                          const CpuFaultSeam* faults = nullptr);
// Integer and hashing load between the floating-point blocks; its result is not used.
void burn_hash_light(int count = 800);

}  // namespace orvo::engines
