#include "engines/cpu_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace orvo::engines {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ProfileCase {
  const char* key;
  const char* expect_key;
};

TEST(CpuProfiles, KeysAndAliasesPickTheirProfileAndAnythingElsePicksStability) {
  const std::vector<ProfileCase> cases = {
      {"", "stability"},          {"  Caça  ", "stability"}, {"hunt", "stability"},
      {"complete", "stability"},  {"completo", "stability"}, {"ESTABILIDADE", "stability"},
      {"stability", "stability"}, {"turbo", "stability"},    {"Rápido", "thermal"},
      {"rapido", "thermal"},      {"quick", "thermal"},      {"TÉRMICO", "thermal"},
      {"termico", "thermal"},     {" thermal ", "thermal"},
  };
  for (const auto& c : cases) EXPECT_EQ(cpu_profile_config(c.key).key, c.expect_key) << c.key;

  const CpuProfile thermal = cpu_profile_config("thermal");
  EXPECT_EQ(thermal.label, "Térmico");
  EXPECT_EQ(thermal.mode, "thermal");
  EXPECT_EQ(thermal.duration_min, 10);
  EXPECT_EQ(thermal.matrix_n, 384);
  EXPECT_EQ(thermal.fft_n, 65536);
  EXPECT_FALSE(thermal.verify);
  const CpuProfile stability = cpu_profile_config("stability");
  EXPECT_EQ(stability.label, "Estabilidade");
  EXPECT_EQ(stability.duration_min, 15);
  EXPECT_EQ(stability.matrix_n, 512);
  EXPECT_EQ(stability.fft_n, 16384);
  EXPECT_TRUE(stability.verify);
  EXPECT_EQ(CPU_PROFILES[0].key, CPU_PROFILE_ORDER[0]);
  EXPECT_EQ(CPU_PROFILES[1].key, CPU_PROFILE_ORDER[1]);
}

TEST(CpuSeed, EachWorkerGetsItsOwnSeed) {
  EXPECT_EQ(cpu_seed(0), 0xC0FFEEu);
  EXPECT_EQ(cpu_seed(1), 0x9EF78657u);
  EXPECT_EQ(cpu_seed(2), 0x3CAE0C9Cu);
  EXPECT_EQ(cpu_seed(7), 0x5344ABE1u);
}

std::vector<common::Json> run_stopped(CpuRunOptions opts, CpuRunResult* res = nullptr) {
  std::vector<common::Json> records;
  opts.stop = [] { return true; };
  opts.on_progress = [&](const CpuProgress& p) { records.push_back(to_json(p)); };
  const auto r = run_cpu_stress(opts);
  if (res) *res = r;
  return records;
}

TEST(CpuStress, AStopBeforeTheFirstCycleEndsWellAfterTheFirstRecord) {
  CpuRunResult res;
  const auto records = run_stopped({}, &res);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(common::dump(records[0]),
            R"({"phase": "running", "mode": "stability", "verify": true, "matrix_n": 512, )"
            R"("fft_n": 16384, "rounds": 0, "detail": "perfil Estabilidade · n=512"})");
  EXPECT_TRUE(res.ok);
  EXPECT_FALSE(res.error);
  EXPECT_EQ(res.rounds, 0);
  EXPECT_TRUE(res.stopped);
  EXPECT_EQ(res.verify, true);
  EXPECT_FALSE(res.oom);
  EXPECT_EQ(res.mode, "stability");
}

struct SizeCase {
  std::optional<int> matrix_n, fft_n;
  int want_matrix, want_fft;
};

TEST(CpuStress, SizesAreClampedToTheirLimits) {
  const std::vector<SizeCase> cases = {
      {2000, 1000000, 1024, 262144},
      {10, 100, 64, 1024},
      {-5, -5, 64, 1024},
      {300, 5000, 300, 5000},
      {1024, 262144, 1024, 262144},
      {64, 1024, 64, 1024},
      {std::nullopt, std::nullopt, 384, 65536},
  };
  for (const auto& c : cases) {
    CpuRunOptions opts;
    opts.mode = "thermal";
    opts.matrix_n = c.matrix_n;
    opts.fft_n = c.fft_n;
    const auto records = run_stopped(opts);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["matrix_n"], c.want_matrix);
    EXPECT_EQ(records[0]["fft_n"], c.want_fft);
    EXPECT_EQ(records[0]["detail"], "perfil Térmico · n=" + std::to_string(c.want_matrix));
  }
}

// A small, fast run whose clock moves 0.4 s per cycle and which stops after `cycles`.
struct SmallRun {
  common::FakeClock clock;
  int cycles_done = 0;
  std::vector<CpuCheckPoint> seen;
  std::vector<common::Json> records;
  CpuFaultSeam seam;
  std::function<void(CpuCheckPoint, std::span<double>)> inject;

  CpuRunResult run(const std::string& mode, int cycles) {
    seam.at = [this](CpuCheckPoint at, std::span<double> data) {
      seen.push_back(at);
      if (at == CpuCheckPoint::cycle_end) {
        ++cycles_done;
        clock.advance(0.4);
      }
      if (inject) inject(at, data);
    };
    CpuRunOptions opts;
    opts.mode = mode;
    opts.matrix_n = 64;
    opts.fft_n = 1024;
    opts.clock = clock.fn();
    opts.faults = &seam;
    opts.stop = [this, cycles] { return cycles_done >= cycles; };
    opts.on_progress = [this](const CpuProgress& p) { records.push_back(to_json(p)); };
    return run_cpu_stress(opts);
  }
};

TEST(CpuStress, ReportsTheFirstCycleThenAtMostOnceASecond) {
  SmallRun run;
  const auto res = run.run("stability", 7);
  ASSERT_TRUE(res.ok) << res.error.value_or("");
  EXPECT_EQ(res.rounds, 7);
  EXPECT_DOUBLE_EQ(res.elapsed_s, 2.8);
  std::vector<std::string> dumped;
  for (const auto& r : run.records) dumped.push_back(common::dump(r));
  ASSERT_EQ(dumped.size(), 4u);
  EXPECT_EQ(dumped[1], R"({"phase": "running", "mode": "stability", "verify": true, "rounds": 1, )"
                       R"("elapsed_s": 0.4, "detail": "ciclos=1"})");
  EXPECT_EQ(run.records[2]["rounds"], 4);
  EXPECT_EQ(run.records[2]["elapsed_s"], 1.6);
  EXPECT_EQ(run.records[3]["rounds"], 7);
  EXPECT_EQ(run.records[3]["detail"], "ciclos=7");
}

struct FaultCase {
  const char* mode;
  CpuCheckPoint at;
  std::function<void(std::span<double>)> action;
  std::string error;
  bool oom;
  bool verify_reported;
};

void set_nan(std::span<double> d) { d[5] = kNaN; }

TEST(CpuStress, EachFailedCheckEndsTheRunWithItsText) {
  const std::vector<FaultCase> cases = {
      {"stability", CpuCheckPoint::fft_forward, set_nan,
       "FFT produziu NaN/Inf (instabilidade numérica)", false, true},
      {"stability", CpuCheckPoint::fft_inverse, [](auto d) { d[0] += 0.01; },
       "FFT round-trip divergiu", false, true},
      {"stability", CpuCheckPoint::fft_inverse, set_nan, "FFT round-trip divergiu", false, true},
      {"stability", CpuCheckPoint::gemm_product,
       [](auto d) { d[7] = std::numeric_limits<double>::infinity(); }, "GEMM produziu NaN/Inf",
       false, true},
      {"stability", CpuCheckPoint::gemm_residual, [](auto d) { d[3] += 0.5; },
       "falha residual GEMM max|err|=5.000e-01", false, true},
      {"stability", CpuCheckPoint::gemm_residual, set_nan, "residual GEMM produziu NaN/Inf", false,
       true},
      {"stability", CpuCheckPoint::gemm_repeat, [](auto d) { d[0] -= 2.0; },
       "falha residual GEMM repeat max|err|=2.000e+00", false, true},
      {"stability", CpuCheckPoint::gemm_repeat, set_nan, "falha residual GEMM repeat max|err|=nan",
       false, true},
      {"stability", CpuCheckPoint::gemm_product, [](auto) { throw std::bad_alloc(); },
       "memória insuficiente no bloco GEMM", true, true},
      {"stability", CpuCheckPoint::fft_forward, [](auto) { throw std::bad_alloc(); },
       "memória insuficiente no bloco FFT", true, true},
      {"thermal", CpuCheckPoint::gemm_product, set_nan, "GEMM produziu NaN/Inf", false, true},
      {"thermal", CpuCheckPoint::gemm_product, [](auto) { throw std::bad_alloc(); },
       "memória insuficiente no bloco GEMM", true, true},
      {"stability", CpuCheckPoint::cycle_end, [](auto) { throw std::bad_alloc(); },
       "memória insuficiente na CPU stress: std::bad_alloc", true, false},
      {"thermal", CpuCheckPoint::cycle_end,
       [](auto) { throw std::runtime_error("falha simulada"); },
       "CPU stress exceção: falha simulada", false, false},
  };
  for (const auto& c : cases) {
    SmallRun run;
    bool fired = false;
    run.inject = [&](CpuCheckPoint at, std::span<double> data) {
      if (at != c.at || fired) return;
      fired = true;
      c.action(data);
    };
    const auto res = run.run(c.mode, 5);
    EXPECT_FALSE(res.ok) << c.error;
    EXPECT_EQ(res.error.value_or(""), c.error);
    EXPECT_EQ(res.oom, c.oom) << c.error;
    EXPECT_EQ(res.verify.has_value(), c.verify_reported) << c.error;
    EXPECT_FALSE(res.stopped) << c.error;
    EXPECT_EQ(res.rounds, 0) << c.error;
    EXPECT_EQ(res.mode, c.mode);
  }
}

TEST(CpuStress, TheThermalProfileRidesOverFftFailuresAndComputesNoResidual) {
  const std::vector<std::function<void(std::span<double>)>> fft_faults = {
      set_nan, [](auto) { throw std::bad_alloc(); }};
  for (const auto& fault : fft_faults) {
    SmallRun run;
    run.inject = [&](CpuCheckPoint at, std::span<double> data) {
      if (at == CpuCheckPoint::fft_forward) fault(data);
    };
    const auto res = run.run("thermal", 3);
    EXPECT_TRUE(res.ok) << res.error.value_or("");
    EXPECT_EQ(res.rounds, 3);
    EXPECT_EQ(res.verify, false);
    for (auto at : run.seen) {
      EXPECT_NE(at, CpuCheckPoint::gemm_residual);
      EXPECT_NE(at, CpuCheckPoint::gemm_repeat);
    }
  }
}

TEST(CpuBlocks, HealthyArithmeticPassesEveryCheck) {
  NormalGenerator gen(cpu_seed(3));
  for (int n : {1024, 1000, 1025, 1536, 4096}) {
    EXPECT_EQ(run_fft_block(n, gen, {}), std::nullopt) << n;
  }
  for (int n : {64, 100, 257}) {
    EXPECT_EQ(run_gemm_block(n, gen, true, {}), std::nullopt) << n;
    EXPECT_EQ(run_gemm_block(n, gen, false, {}), std::nullopt) << n;
  }
}

TEST(CpuBlocks, ANonFiniteProductValueIsFoundWhereverItSitsAndOnlyThen) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr int side = 65;  // 4225 values: the last one sits outside any group of four
  constexpr std::size_t last = side * side - 1;
  const struct {
    std::size_t at;
    double value;
    bool flagged;
  } cases[] = {
      {0, kInf, true},
      {2113, -kInf, true},
      {last, kNaN, true},
      {last, -kInf, true},
      {last, std::numeric_limits<double>::max(), false},
      {1, -std::numeric_limits<double>::max(), false},
      {last, std::numeric_limits<double>::denorm_min(), false},
  };
  for (const auto& c : cases) {
    CpuFaultSeam seam;
    seam.at = [&](CpuCheckPoint at, std::span<double> data) {
      if (at == CpuCheckPoint::gemm_product) data[c.at] = c.value;
    };
    NormalGenerator gen(cpu_seed(0));
    const std::optional<std::string> want =
        c.flagged ? std::optional<std::string>("GEMM produziu NaN/Inf") : std::nullopt;
    EXPECT_EQ(run_gemm_block(side, gen, false, {}, &seam), want) << c.at << " " << c.value;
    // With the residual checks too: a finite product whose huge value overflows the check
    // vector may fail them, but never as a non-finite product.
    NormalGenerator verify_gen(cpu_seed(0));
    const auto verified = run_gemm_block(side, verify_gen, true, {}, &seam);
    if (c.flagged) {
      EXPECT_EQ(verified, want) << c.at << " " << c.value;
    } else {
      EXPECT_NE(verified, "GEMM produziu NaN/Inf") << c.at << " " << c.value;
    }
  }
}

TEST(CpuBlocks, ARoundTripErrorIsFoundWhereverItSits) {
  // Odd lengths leave a last element outside the pairs the check takes together.
  for (int n : {1024, 1025}) {
    const std::size_t values = 2 * static_cast<std::size_t>(n);
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, values - 2, values - 1}) {
      CpuFaultSeam seam;
      seam.at = [&](CpuCheckPoint point, std::span<double> data) {
        if (point == CpuCheckPoint::fft_inverse) data[at] += 1e-3;
      };
      NormalGenerator gen(cpu_seed(0));
      EXPECT_EQ(run_fft_block(n, gen, {}, &seam), "FFT round-trip divergiu") << n << " " << at;
    }
  }
}

TEST(CpuBlocks, AStoppedRunDoesNoWork) {
  NormalGenerator gen(1), fresh(1);
  const auto stop = [] { return true; };
  EXPECT_EQ(run_fft_block(1024, gen, stop), std::nullopt);
  EXPECT_EQ(run_gemm_block(64, gen, true, stop), std::nullopt);
  EXPECT_EQ(gen(), fresh()) << "a stopped block must not draw its data";
}

}  // namespace
}  // namespace orvo::engines
