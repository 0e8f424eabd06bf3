// How much of a core's matrix-product rate the CPU worker turns into verified load. In one run:
// a real stability worker for the given time, a bare single-thread cblas_dgemm loop of the same
// size for the same time, and the same worker again beside stress-ng's matrix stressor.
// Usage: orvo_bench_cpu [seconds]  (default 10)
#include <cblas.h>
#include <fmt/format.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "common/numbers.h"
#include "engines/cpu_worker.h"
#include "engines/normal_rng.h"
#include "engines/worker_runtime.h"
#include "platform/process.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

struct WorkerRun {
  long rounds = 0;
  double elapsed_s = 0;
  std::string problem;  // an error text or a start failure
};

// Runs one stability worker for `seconds` and keeps its last progress record.
WorkerRun run_worker(double seconds) {
  WorkerRun out;
  auto stop = platform::StopSignal::create();
  auto queue = std::make_shared<engines::StatusQueue>();
  std::string err;
  auto worker = stop ? engines::start_worker(
                           engines::kCpuWorkerKind,
                           engines::cpu_worker_args({0, "stability", std::nullopt, std::nullopt}),
                           *stop, queue, &err)
                     : nullptr;
  if (!worker) {
    out.problem = "worker não iniciou: " + err;
    return out;
  }
  auto take = [&] {
    for (const auto& m : queue->drain()) {
      if (m.kind == engines::StatusKind::error) out.problem = m.message;
      if (m.kind != engines::StatusKind::cpu_progress) continue;
      const auto j = common::parse_json(m.message);
      if (!j) continue;
      const auto elapsed = common::get_number(*j, "elapsed_s");
      const auto rounds = common::get_int(*j, "rounds");
      if (elapsed && rounds) {
        out.elapsed_s = *elapsed;
        out.rounds = static_cast<long>(*rounds);
      }
    }
  };
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    take();
  }
  stop->set();
  worker->wait(std::chrono::seconds(30));
  take();
  return out;
}

// Matrix products per second of a bare single-thread loop over side n.
double bare_gemm_rate(int n, double seconds) {
  openblas_set_num_threads(1);
  const auto cells = static_cast<std::size_t>(n) * n;
  std::vector<double> a(cells), b(cells), c(cells);
  engines::NormalGenerator gen(engines::cpu_seed(0));
  gen.fill(a);
  gen.fill(b);
  long count = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a.data(), n, b.data(), n,
                0.0, c.data(), n);
    ++count;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return count / elapsed;
}

// The bogo-ops-per-second figure of stress-ng's matrix line, and the line itself.
std::pair<std::optional<double>, std::string> stress_ng_rate(const std::string& out) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("] matrix ");
    if (at == std::string::npos) continue;
    std::istringstream fields(line.substr(at + 9));
    std::vector<std::string> cols;
    for (std::string f; fields >> f;) cols.push_back(f);
    // bogo ops, real time, usr time, sys time, bogo ops/s (real time), bogo ops/s (usr+sys)
    if (cols.size() >= 5) return {common::parse_number(cols[4]), line};
    return {std::nullopt, line};
  }
  return {std::nullopt, ""};
}

// Pins this thread (and so every worker it starts afterwards) to one core and names another for
// the peer, so the worker and the bare loop are measured on the same core and the peer runs
// beside it, not on top of it. Nothing is pinned on a machine with a single core.
std::optional<int> pin_and_pick_peer_core() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::nullopt;
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) cores.push_back(c);
  }
  if (cores.size() < 2) return std::nullopt;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cores.back(), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return std::nullopt;
  fmt::print("measuring on core {}, peer on core {}\n", cores.back(), cores[cores.size() - 2]);
  return cores[cores.size() - 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (auto code = engines::dispatch_worker(argc, argv)) return *code;
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
  const int n = engines::cpu_profile_config("stability").matrix_n;
  const double flop_per_product = 2.0 * n * n * n;
  // Each stability cycle makes two full products (A·B and its repeat); the matrix-vector checks
  // are not counted.
  const double products_per_cycle = 2.0;

  fmt::print("CPU worker vs bare cblas_dgemm, n={}, {} s each\n", n, seconds);
  const auto peer_core = pin_and_pick_peer_core();
  const WorkerRun alone = run_worker(seconds);
  if (!alone.problem.empty() || alone.elapsed_s <= 0) {
    fmt::print("worker failed: {}\n", alone.problem.empty() ? "no progress" : alone.problem);
    return 1;
  }
  const double worker_rate = alone.rounds * products_per_cycle * flop_per_product / alone.elapsed_s;
  const double bare_rate = bare_gemm_rate(n, seconds) * flop_per_product;
  fmt::print("worker alone:       {:8.2f} GFLOP/s in GEMM ({} cycles in {:.2f} s)\n",
             worker_rate / 1e9, alone.rounds, alone.elapsed_s);
  fmt::print("bare cblas_dgemm:   {:8.2f} GFLOP/s\n", bare_rate / 1e9);
  fmt::print("ratio worker/bare:  {:8.3f}  (aim: at least 0.8)\n", worker_rate / bare_rate);

  const auto stress_ng = platform::find_program("stress-ng");
  if (!stress_ng) {
    fmt::print("stress-ng not found: side-by-side run skipped\n");
    return 0;
  }
  platform::RunResult peer;
  std::thread peer_thread([&] {
    platform::RunOptions opts;
    opts.timeout = std::chrono::seconds(static_cast<long>(seconds) + 60);
    std::vector<std::string> argv = {
        stress_ng->string(), "--matrix", "1", "-t", fmt::format("{}s", static_cast<long>(seconds)),
        "--metrics-brief"};
    if (peer_core) {
      argv.push_back("--taskset");
      argv.push_back(std::to_string(*peer_core));
    }
    peer = platform::run_process(argv, opts);
  });
  const WorkerRun beside = run_worker(seconds);
  peer_thread.join();
  const double beside_rate = beside.elapsed_s > 0 ? beside.rounds * products_per_cycle *
                                                        flop_per_product / beside.elapsed_s
                                                  : 0.0;
  const auto [peer_ops, peer_line] = stress_ng_rate(peer.out + "\n" + peer.err);
  fmt::print(
      "worker beside stress-ng --matrix 1: {:8.2f} GFLOP/s in GEMM, ratio to bare {:.3f}{}\n",
      beside_rate / 1e9, beside_rate / bare_rate,
      beside.problem.empty() ? "" : " (" + beside.problem + ")");
  if (peer_ops) {
    fmt::print("stress-ng --matrix 1 beside the worker: {:.2f} bogo ops/s\n", *peer_ops);
  } else {
    fmt::print("stress-ng gave no matrix figure (exit {}): {}\n", peer.exit_code,
               peer_line.empty() ? peer.err.substr(0, 200) : peer_line);
  }
  return 0;
}
