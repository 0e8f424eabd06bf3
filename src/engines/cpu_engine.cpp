#include "engines/cpu_engine.h"

#include <fftw3.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "common/numbers.h"
#include "common/text.h"
#include "engines/blas.h"

namespace orvo::engines {

const std::array<CpuProfile, 2> CPU_PROFILES = {{
    {"thermal", "Térmico", "", "thermal", 10, 384, 65536, false},
    {"stability", "Estabilidade", "", "stability", 15, 512, 16384, true},
}};

namespace {

const CpuProfile& profile_by_key(std::string_view key) {
  for (const auto& p : CPU_PROFILES) {
    if (p.key == key) return p;
  }
  return CPU_PROFILES[1];
}

bool says_out_of_memory(std::string_view text) {
  return text.find("memória insuficiente") != std::string_view::npos ||
         text.find("memoria insuficiente") != std::string_view::npos;
}

void look(const CpuFaultSeam* faults, CpuCheckPoint at, std::span<double> data) {
  if (faults && faults->at) faults->at(at, data);
}

// n doubles, uninitialised; std::bad_alloc when memory runs out.
std::unique_ptr<double[]> doubles(std::size_t n) {
  return std::make_unique_for_overwrite<double[]>(n);
}

struct FftwFree {
  void operator()(fftw_complex* p) const { fftw_free(p); }
};
using ComplexBuffer = std::unique_ptr<fftw_complex[], FftwFree>;

ComplexBuffer complex_buffer(std::size_t n) {
  auto* p = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
  if (!p) throw std::bad_alloc();
  return ComplexBuffer(p);
}

// The blocks' buffers and FFT plans, kept from cycle to cycle: allocating them afresh every cycle
// costs page faults and planning that would otherwise take a good share of each cycle. They are
// (re)made inside the blocks, so running out of memory there still reads as the block's failure.
// A cycle touches as few of them as it can: what it touches beyond the cache is read back from
// memory every cycle, time the matrix products do not get.
struct Workspace {
  std::size_t side = 0;
  std::unique_ptr<double[]> a, b, c, d, v, l, bv, r, l2;  // d: the discarded product, thermal only
  std::size_t fft_len = 0;
  ComplexBuffer in, out, back;
  fftw_plan forward = nullptr, inverse = nullptr;

  ~Workspace() { drop_plans(); }
  void drop_plans() {
    if (forward) fftw_destroy_plan(forward);
    if (inverse) fftw_destroy_plan(inverse);
    forward = inverse = nullptr;
  }
  void ensure_gemm(std::size_t n) {
    if (side == n) return;
    side = 0;
    for (auto* p : {&a, &b, &c, &d, &v, &l, &bv, &r, &l2}) p->reset();  // before the new ones
    const std::size_t cells = n * n;
    a = doubles(cells);
    b = doubles(cells);
    c = doubles(cells);
    d = doubles(cells);
    v = doubles(n);
    l = doubles(n);
    bv = doubles(n);
    r = doubles(n);
    l2 = doubles(n);
    side = n;
  }
  void ensure_fft(int n) {
    const auto len = static_cast<std::size_t>(n);
    if (fft_len == len) return;
    fft_len = 0;
    drop_plans();
    in.reset();
    out.reset();
    back.reset();
    in = complex_buffer(len);
    out = complex_buffer(len);
    back = complex_buffer(len);
    // Planning with FFTW_ESTIMATE leaves the arrays alone; the plans are bound to these buffers.
    forward = fftw_plan_dft_1d(n, in.get(), out.get(), FFTW_FORWARD, FFTW_ESTIMATE);
    inverse = fftw_plan_dft_1d(n, out.get(), back.get(), FFTW_BACKWARD, FFTW_ESTIMATE);
    if (!forward || !inverse) {
      drop_plans();
      throw std::bad_alloc();
    }
    fft_len = len;
  }
};

Workspace& workspace() {
  thread_local Workspace ws;
  return ws;
}

std::span<double> as_doubles(fftw_complex* p, std::size_t n) {
  return {reinterpret_cast<double*>(p), 2 * n};
}

// By the bits, with no branch per value, so the pass over a product runs as fast as memory gives
// it: a value is infinite or NaN exactly when its exponent field is all ones, and only then does
// adding one to that field carry into the sign bit.
bool all_finite(const double* p, std::size_t n) {
  // Register-sized words, two at a time: wider vectors than the baseline's end up on the stack.
  using Words = std::uint64_t __attribute__((vector_size(16)));
  constexpr std::uint64_t kExponent = 0x7FF0000000000000ull, kExponentOne = 1ull << 52;
  Words carry0{}, carry1{};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Words w0, w1;
    std::memcpy(&w0, p + i, sizeof w0);
    std::memcpy(&w1, p + i + 2, sizeof w1);
    carry0 |= (w0 & kExponent) + kExponentOne;
    carry1 |= (w1 & kExponent) + kExponentOne;
  }
  const Words carry = carry0 | carry1;
  std::uint64_t any = carry[0] | carry[1];
  for (; i < n; ++i) any |= (std::bit_cast<std::uint64_t>(p[i]) & kExponent) + kExponentOne;
  return (any >> 63) == 0;
}

using Pair = double __attribute__((vector_size(16)));
using Mask = std::int64_t __attribute__((vector_size(16)));

// Both square roots, correctly rounded like std::sqrt.
Pair sqrt2(Pair x) {
#ifdef __SSE2__
  return _mm_sqrt_pd(x);
#else
  return Pair{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}

// Whether every element of the scaled inverse keeps |inverse − input| ≤ 1e-6 + 1e-5·|input|.
// Magnitudes by plain square roots: hypot's care for overflow is not needed for these values and
// costs more than the transforms. Two elements at a time and no branch per element, so the square
// roots run side by side; a NaN anywhere fails the comparison and so the check.
bool round_trip_holds(const fftw_complex* in, const fftw_complex* back, std::size_t n,
                      double scale) {
  Mask broken{};
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    Pair x0, x1, y0, y1;
    std::memcpy(&x0, in[i], sizeof x0);
    std::memcpy(&x1, in[i + 1], sizeof x1);
    std::memcpy(&y0, back[i], sizeof y0);
    std::memcpy(&y1, back[i + 1], sizeof y1);
    const Pair d0 = y0 * scale - x0, d1 = y1 * scale - x1;
    const Pair re_d{d0[0], d1[0]}, im_d{d0[1], d1[1]};
    const Pair re_x{x0[0], x1[0]}, im_x{x0[1], x1[1]};
    const Pair err_sq = re_d * re_d + im_d * im_d;
    const Pair mag_sq = re_x * re_x + im_x * im_x;
    broken |= ~(sqrt2(err_sq) <= 1e-6 + 1e-5 * sqrt2(mag_sq));
  }
  bool ok = (broken[0] | broken[1]) == 0;
  for (; i < n; ++i) {
    const double dr = back[i][0] * scale - in[i][0], di = back[i][1] * scale - in[i][1];
    const double err = std::sqrt(dr * dr + di * di);
    const double mag = std::sqrt(in[i][0] * in[i][0] + in[i][1] * in[i][1]);
    ok = ok && err <= 1e-6 + 1e-5 * mag;
  }
  return ok;
}

// Largest |a − b| and whether every element keeps |a − b| ≤ atol + rtol·|ref|. A NaN difference
// breaks the tolerance: a comparison that NaN slips through would pass a broken result.
struct Agreement {
  double max_err = 0.0;
  bool ok = true;
};
Agreement agree(const double* a, const double* b, const double* ref, std::size_t n, double atol,
                double rtol) {
  Agreement r;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = std::fabs(a[i] - b[i]);
    if (!(d <= atol + rtol * std::fabs(ref[i]))) r.ok = false;
    if (std::isnan(d) || (!std::isnan(r.max_err) && d > r.max_err)) r.max_err = d;
  }
  return r;
}

void gemm(int n, const double* a, const double* b, double* c) {
  blas().dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a, n, b, n, 0.0, c, n);
}

void gemv(int n, const double* m, const double* v, double* out) {
  blas().dgemv(CblasRowMajor, CblasNoTrans, n, n, 1.0, m, n, v, 1, 0.0, out, 1);
}

}  // namespace

CpuProfile cpu_profile_config(std::string_view profile) {
  const std::string key = common::to_lower(common::trim(profile));
  if (key.empty()) return profile_by_key("stability");
  for (std::string_view alias : {"hunt", "complete", "completo", "estabilidade", "caça"}) {
    if (key == alias) return profile_by_key("stability");
  }
  for (std::string_view alias : {"quick", "rapido", "rápido", "termico", "térmico"}) {
    if (key == alias) return profile_by_key("thermal");
  }
  return profile_by_key(key);
}

std::uint64_t cpu_seed(int worker_id) {
  const auto id = static_cast<std::uint64_t>(static_cast<std::int64_t>(worker_id));
  return (0xC0FFEEull ^ (id * 0x9E3779B9ull)) & 0xFFFFFFFFull;
}

std::optional<std::string> run_fft_block(int n, NormalGenerator& gen,
                                         const std::function<bool()>& stop,
                                         const CpuFaultSeam* faults) {
  if (stop && stop()) return std::nullopt;
  try {
    Workspace& ws = workspace();
    ws.ensure_fft(n);
    const auto len = static_cast<std::size_t>(n);
    fftw_complex* in = ws.in.get();
    fftw_complex* out = ws.out.get();
    fftw_complex* back = ws.back.get();
    // The draws wait in the inverse's output, which nothing reads before the inverse writes it.
    double* draw = &back[0][0];
    gen.fill({draw, 2 * len});  // the real parts, then the imaginary ones
    for (std::size_t i = 0; i < len; ++i) {
      in[i][0] = draw[i];
      in[i][1] = draw[len + i];
    }

    fftw_execute(ws.forward);
    look(faults, CpuCheckPoint::fft_forward, as_doubles(out, len));
    if (!all_finite(&out[0][0], 2 * len)) return "FFT produziu NaN/Inf (instabilidade numérica)";

    fftw_execute(ws.inverse);
    double scale = 1.0 / static_cast<double>(n);  // the inverse is unnormalised
    if (faults) {
      // Only a seam needs the scaled inverse in memory; a real run scales it as it compares.
      for (std::size_t i = 0; i < len; ++i) {
        back[i][0] *= scale;
        back[i][1] *= scale;
      }
      look(faults, CpuCheckPoint::fft_inverse, as_doubles(back, len));
      scale = 1.0;
    }
    if (!round_trip_holds(in, back, len, scale)) return "FFT round-trip divergiu";
  } catch (const std::bad_alloc&) {
    return "memória insuficiente no bloco FFT";
  }
  return std::nullopt;
}

std::optional<std::string> run_gemm_block(int n, NormalGenerator& gen, bool verify,
                                          const std::function<bool()>& stop,
                                          const CpuFaultSeam* faults) {
  if (stop && stop()) return std::nullopt;
  try {
    Workspace& ws = workspace();
    const auto side = static_cast<std::size_t>(n);
    const std::size_t cells = side * side;
    ws.ensure_gemm(side);
    double* a = ws.a.get();
    double* b = ws.b.get();
    double* c = ws.c.get();
    gen.fill({a, cells});
    gen.fill({b, cells});
    gemm(n, a, b, c);
    look(faults, CpuCheckPoint::gemm_product, {c, cells});
    if (!verify) {
      if (!all_finite(c, cells)) return "GEMM produziu NaN/Inf";
      gemm(n, c, a, ws.d.get());  // load only: the product is not looked at
      return std::nullopt;
    }

    double* v = ws.v.get();
    double* l = ws.l.get();
    double* r = ws.r.get();
    gen.fill({v, side});
    gemv(n, c, v, l);
    // Every element of C goes into L multiplied by a finite value, and an infinite or NaN term
    // leaves its sum infinite or NaN: a finite L from a v without zeros (which a product might
    // skip) vouches for C, so C itself is read again only when L does not.
    if (!(all_finite(l, side) && std::none_of(v, v + side, [](double x) { return x == 0.0; })) &&
        !all_finite(c, cells)) {
      return "GEMM produziu NaN/Inf";
    }
    gemv(n, b, v, ws.bv.get());
    gemv(n, a, ws.bv.get(), r);
    look(faults, CpuCheckPoint::gemm_residual, {l, side});
    if (!all_finite(l, side) || !all_finite(r, side)) return "residual GEMM produziu NaN/Inf";
    const Agreement residual = agree(l, r, r, side, 1e-6, 1e-8);
    if (!residual.ok) return fmt::format("falha residual GEMM max|err|={:.3e}", residual.max_err);

    double* c2 = c;  // C has had its last use in L
    double* l2 = ws.l2.get();
    gemm(n, a, b, c2);
    gemv(n, c2, v, l2);
    look(faults, CpuCheckPoint::gemm_repeat, {l2, side});
    const Agreement repeat = agree(l, l2, l2, side, 1e-6, 1e-8);
    if (!repeat.ok) {
      return fmt::format("falha residual GEMM repeat max|err|={:.3e}", repeat.max_err);
    }
  } catch (const std::bad_alloc&) {
    return "memória insuficiente no bloco GEMM";
  }
  return std::nullopt;
}

void burn_hash_light(int count) {
  // Fetched once: the one-shot SHA256() looks the algorithm up again, under a lock, every call.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || !ctx) return;  // no hashing load then; nothing is judged on it
  static constexpr char kSeed[] = "orvo-cpu-burn";
  unsigned char digest[EVP_MAX_MD_SIZE];
  const unsigned char* input = reinterpret_cast<const unsigned char*>(kSeed);
  std::size_t input_len = sizeof kSeed - 1;
  double acc = 0.0;
  for (int i = 0; i < count; ++i) {
    unsigned char next[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_DigestInit_ex2(ctx.get(), md, nullptr) ||
        !EVP_DigestUpdate(ctx.get(), input, input_len) ||
        !EVP_DigestFinal_ex(ctx.get(), next, &len) || len < 8) {
      return;
    }
    std::memcpy(digest, next, len);
    input = digest;
    input_len = len;
    std::uint64_t word = 0;
    for (int k = 7; k >= 0; --k) word = (word << 8) | digest[k];  // little-endian
    acc += std::sqrt(static_cast<double>(word & 0xFFFF) + 1.0) * 1e-6;
    const double s = std::sin(acc), c = std::cos(acc);
    acc = s * s + c * c;
  }
  // Keeps the loop from being optimised away.
  static volatile double sink = 0.0;
  sink = sink + acc;
}

CpuRunResult run_cpu_stress(const CpuRunOptions& options) {
  const CpuProfile profile = cpu_profile_config(options.mode);
  const int matrix_n = std::clamp(options.matrix_n.value_or(profile.matrix_n), 64, 1024);
  const int fft_n = std::clamp(options.fft_n.value_or(profile.fft_n), 1024, 262144);
  const bool verify = profile.verify;
  const auto now = options.clock ? options.clock : common::MonotonicClock(common::steady_seconds);
  const auto& stop = options.stop;
  auto stopped = [&] { return stop && stop(); };
  auto progress = [&](const CpuProgress& p) {
    if (options.on_progress) options.on_progress(p);
  };
  NormalGenerator gen(cpu_seed(options.worker_id));

  CpuRunResult res;
  res.mode = profile.mode;
  progress(CpuProgress{"running", profile.mode, verify, matrix_n, fft_n, 0, std::nullopt,
                       fmt::format("perfil {} · n={}", profile.label, matrix_n)});

  const double start = now();
  double last_progress = start;
  bool reported_cycle = false;
  auto elapsed = [&] { return common::round_half_even(now() - start, 2); };
  auto failed = [&](std::string text, bool oom) {
    res.ok = false;
    res.error = std::move(text);
    res.elapsed_s = elapsed();
    res.verify = verify;
    res.oom = oom;
    return res;
  };

  try {
    while (!stopped()) {
      if (auto err = run_fft_block(fft_n, gen, stop, options.faults)) {
        // The thermal profile only loads the FPU with its FFT; only the stability one judges it.
        if (verify) return failed(std::move(*err), says_out_of_memory(*err));
      }
      if (stopped()) break;
      if (auto err = run_gemm_block(matrix_n, gen, verify, stop, options.faults)) {
        const bool oom = says_out_of_memory(*err);
        return failed(std::move(*err), oom);
      }
      burn_hash_light(600);
      look(options.faults, CpuCheckPoint::cycle_end, {});
      ++res.rounds;
      const double t = now();
      if (!reported_cycle || t - last_progress >= 1.0) {
        reported_cycle = true;
        last_progress = t;
        progress(CpuProgress{"running", profile.mode, verify, std::nullopt, std::nullopt,
                             res.rounds, common::round_half_even(t - start, 2),
                             fmt::format("ciclos={}", res.rounds)});
      }
    }
  } catch (const std::bad_alloc& e) {
    res.ok = false;
    res.error = fmt::format("memória insuficiente na CPU stress: {}", e.what());
    res.elapsed_s = elapsed();
    res.oom = true;
    return res;
  } catch (const std::exception& e) {
    res.ok = false;
    res.error = fmt::format("CPU stress exceção: {}", e.what());
    res.elapsed_s = elapsed();
    return res;
  } catch (...) {
    res.ok = false;
    res.error = "CPU stress exceção: erro desconhecido";
    res.elapsed_s = elapsed();
    return res;
  }
  res.ok = true;
  res.elapsed_s = elapsed();
  res.verify = verify;
  res.stopped = true;
  return res;
}

}  // namespace orvo::engines
