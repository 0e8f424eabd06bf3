#include "engines/cpu_worker.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engines/testing/payload_round_trip.h"

namespace orvo::engines {
namespace {

struct Recorder final : StatusSink {
  std::vector<StatusMessage> got;
  void put(const StatusMessage& m) noexcept override { got.push_back(m); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& m : got) {
      out.push_back(std::string(status_kind_name(m.kind)) + "|" + m.source + "|" + m.message);
    }
    return out;
  }
};

TEST(CpuWorker, AStoppedWorkerSaysReadyReportsOnceAndFinishes) {
  Recorder q;
  std::vector<std::string> journal;
  cpu_worker([] { return true; }, q, CpuWorkerArgs{2, "Caça", std::nullopt, std::nullopt},
             [&](std::string_view l) { journal.emplace_back(l); });
  EXPECT_EQ(q.lines(), (std::vector<std::string>{
                           "ready|CPU 3|Estabilidade · FFT/GEMM",
                           R"(cpu_progress|CPU 3|{"phase": "running", "mode": "stability", )"
                           R"("verify": true, "matrix_n": 512, "fft_n": 16384, "rounds": 0, )"
                           R"("detail": "perfil Estabilidade · n=512"})",
                           "metric|CPU 3|0 ciclos · Estabilidade",
                           "stopped|CPU 3|finalizado",
                       }));
  EXPECT_EQ(testing_support::expect_payloads_read_back(q.got),
            std::set<StatusKind>{StatusKind::cpu_progress});
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0], "CPU 3: início · mode=stability · verify=True · n=512");
  EXPECT_EQ(journal[1].rfind("CPU 3: OK · rounds=0 · ", 0), 0u) << journal[1];
  EXPECT_NE(journal[1].find("s · mode=stability"), std::string::npos) << journal[1];
}

TEST(CpuWorker, TheJournalNamesTheSideItWasGivenAndTheThermalFlag) {
  Recorder q;
  std::vector<std::string> journal;
  cpu_worker([] { return true; }, q, CpuWorkerArgs{0, "rápido", 2000, 4096},
             [&](std::string_view l) { journal.emplace_back(l); });
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[0], "CPU 1: início · mode=thermal · verify=False · n=2000");
  ASSERT_GE(q.got.size(), 2u);
  EXPECT_EQ(q.got[0].message, "Térmico · FFT/GEMM");
  EXPECT_NE(q.got[1].message.find(R"("matrix_n": 1024, "fft_n": 4096)"), std::string::npos);
}

TEST(CpuWorker, AFailureBecomesOneErrorAndAFailedStop) {
  Recorder q;
  std::vector<std::string> journal;
  CpuFaultSeam seam;
  seam.at = [](CpuCheckPoint at, std::span<double> d) {
    if (at == CpuCheckPoint::gemm_product) d[0] = std::numeric_limits<double>::quiet_NaN();
  };
  cpu_worker([] { return false; }, q, CpuWorkerArgs{0, "thermal", 64, 1024},
             [&](std::string_view l) { journal.emplace_back(l); }, &seam);
  const auto lines = q.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "ready|CPU 1|Térmico · FFT/GEMM");
  EXPECT_EQ(lines[2], "metric|CPU 1|0 ciclos · Térmico");
  EXPECT_EQ(lines[3], "error|CPU 1|GEMM produziu NaN/Inf");
  EXPECT_EQ(lines[4], "stopped|CPU 1|encerrado com falha");
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1], "CPU 1: GEMM produziu NaN/Inf");
}

TEST(CpuWorker, AJournalThatFailsDoesNotStopTheWorker) {
  Recorder q;
  cpu_worker([] { return true; }, q, CpuWorkerArgs{},
             [](std::string_view) { throw std::runtime_error("disco cheio"); });
  ASSERT_FALSE(q.got.empty());
  EXPECT_EQ(q.got.back().message, "finalizado");
}

TEST(CpuWorkerArgs, TravelAsPositionalJsonAndReadTolerantly) {
  const CpuWorkerArgs full{5, "thermal", 256, 2048};
  const auto j = cpu_worker_args(full);
  EXPECT_EQ(common::dump(j), R"([5, "thermal", 256, 2048])");
  const auto back = parse_cpu_worker_args(j);
  EXPECT_EQ(back.index, 5);
  EXPECT_EQ(back.mode, "thermal");
  EXPECT_EQ(back.matrix_n, 256);
  EXPECT_EQ(back.fft_n, 2048);
  EXPECT_EQ(common::dump(cpu_worker_args({})), R"([0, "stability", null, null])");

  struct Case {
    const char* json;
    int index;
    const char* mode;
    std::optional<int> matrix_n;
  };
  for (const Case& c : std::vector<Case>{
           {"[]", 0, "stability", std::nullopt},
           {R"({"index": 3})", 0, "stability", std::nullopt},
           {R"(["3", 7, "x", null])", 0, "stability", std::nullopt},
           {R"([-1, "thermal", 1.5])", 0, "thermal", std::nullopt},
           {R"([2, "hunt", 99999999999])", 2, "hunt", std::nullopt},
           {R"([1, "hunt", 128, 4096, "extra"])", 1, "hunt", 128},
       }) {
    const auto a = parse_cpu_worker_args(*common::parse_json(c.json));
    EXPECT_EQ(a.index, c.index) << c.json;
    EXPECT_EQ(a.mode, c.mode) << c.json;
    EXPECT_EQ(a.matrix_n, c.matrix_n) << c.json;
  }
}

}  // namespace
}  // namespace orvo::engines
