// How much of a core's matrix-product rate the CPU worker turns into verified load. In one run:
// a real stability worker and a bare single-thread cblas_dgemm loop of the same size, each for the
// given time on the same core, taking turns in half-second slices (the worker is paused while the
// bare loop runs) so that both see the same conditions on a machine shared with other work; then
// the same worker for the given time beside stress-ng's matrix stressor on another core.
// Usage: orvo_bench_cpu [seconds]  (default 10)
#include <cblas.h>
#include <fmt/format.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "../machine_load.h"
#include "common/numbers.h"
#include "engines/cpu_worker.h"
#include "engines/normal_rng.h"
#include "engines/worker_kinds.h"
#include "engines/worker_runtime.h"
#include "platform/process.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

// Matrix products in each stability cycle (A·B and its repeat); the matrix-vector checks are not
// counted.
constexpr double kProductsPerCycle = 2.0;

struct WorkerRun {
  long rounds = 0;      // cycles since the first progress record, at the last one
  double cpu_s = 0;     // its CPU time between the first and the last record
  std::string problem;  // an error text or a start failure
};

// CPU seconds (user + system) a process has used, from /proc; nullopt when unreadable.
std::optional<double> process_cpu_seconds(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(all.substr(close + 1));
  std::vector<std::string> f;
  for (std::string s; fields >> s;) f.push_back(s);
  if (f.size() < 13) return std::nullopt;  // f[0] is the state; utime and stime follow at 11, 12
  const auto utime = common::parse_number(f[11]);
  const auto stime = common::parse_number(f[12]);
  if (!utime || !stime) return std::nullopt;
  return (*utime + *stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A stability worker of the run, with its progress followed: cycles and CPU time from its first
// progress record (the loop about to begin) to its latest one.
class Worker {
 public:
  Worker() {
    stop_ = platform::StopSignal::create();
    std::string err;
    if (stop_) {
      proc_ = engines::start_worker(
          engines::WORKBENCH_WORKER_KINDS, engines::kCpuWorkerKind,
          engines::cpu_worker_args({0, "stability", std::nullopt, std::nullopt}), *stop_, queue_,
          &err);
    }
    if (!proc_) run_.problem = "worker não iniciou: " + err;
  }
  bool ok() const { return proc_ && run_.problem.empty(); }
  long pid() const { return proc_->pid(); }
  // Follows the worker until its first progress record; false when it never comes.
  bool wait_started() {
    for (int i = 0; i < 6000 && ok() && !cpu_at_start_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      take();
    }
    return ok() && cpu_at_start_;
  }
  // Follows it for `seconds` of wall clock, polling often so the CPU time read for a record is
  // close to when it was sent.
  void follow(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      take();
    }
  }
  void take() {
    for (const auto& m : queue_->drain()) {
      if (m.kind == engines::StatusKind::error) run_.problem = m.message;
      if (m.kind != engines::StatusKind::cpu_progress) continue;
      const auto j = common::parse_json(m.message);
      if (!j) continue;
      const auto cpu = process_cpu_seconds(proc_->pid());
      const auto rounds = common::get_int(*j, "rounds");
      if (!j->contains("elapsed_s")) {
        cpu_at_start_ = cpu;
      } else if (rounds && cpu && cpu_at_start_) {
        run_.rounds = static_cast<long>(*rounds);
        run_.cpu_s = *cpu - *cpu_at_start_;
      }
    }
  }
  WorkerRun finish() {
    stop_->set();
    proc_->wait(std::chrono::seconds(30));
    take();
    return run_;
  }

 private:
  std::shared_ptr<platform::StopSignal> stop_;
  std::shared_ptr<engines::StatusQueue> queue_ = std::make_shared<engines::StatusQueue>();
  std::unique_ptr<platform::WorkerProcess> proc_;
  std::optional<double> cpu_at_start_;
  WorkerRun run_;
};

// GEMM FLOP per second of the worker's CPU time. Its own clock would count paused time too.
double worker_rate(const WorkerRun& run, double flop_per_product) {
  return run.cpu_s > 0 ? run.rounds * kProductsPerCycle * flop_per_product / run.cpu_s : 0.0;
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A bare single-thread product loop over side n, run in slices.
class BareLoop {
 public:
  explicit BareLoop(int n) : n_(n), a_(cells()), b_(cells()), c_(cells()) {
    openblas_set_num_threads(1);
    engines::NormalGenerator gen(engines::cpu_seed(0));
    gen.fill(a_);
    gen.fill(b_);
  }
  // Runs products for about `seconds`; returns the wall time it took.
  double run(double seconds) {
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    double elapsed = 0;
    do {
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n_, n_, n_, 1.0, a_.data(), n_,
                  b_.data(), n_, 0.0, c_.data(), n_);
      ++products_;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    cpu_ += thread_cpu_seconds() - cpu_start;
    return elapsed;
  }
  // FLOP per second of CPU time, like the worker's.
  double rate(double flop_per_product) const { return products_ * flop_per_product / cpu_; }

 private:
  std::size_t cells() const { return static_cast<std::size_t>(n_) * n_; }
  int n_;
  std::vector<double> a_, b_, c_;
  long products_ = 0;
  double cpu_ = 0;
};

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

using orvo::bench::load_average;

struct Cores {
  int measure = -1;  // the worker and the bare loop, taking turns
  int peer = -1;     // stress-ng's matrix stressor
  int follow = -1;   // this thread while it follows the worker: its polling would otherwise
                     // interrupt the worker on its own core every few milliseconds, a cost the
                     // bare loop (polled by nobody) never pays
};

bool pin_to(int core) {
  if (core < 0) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0;
}

// Pins this thread (and so every worker it starts afterwards) to the measuring core and names the
// others, so the worker and the bare loop are measured on the same core and the peer runs beside
// it, not on top of it. Nothing is pinned on a machine with a single core.
std::optional<Cores> pin_and_pick_cores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::nullopt;
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) cores.push_back(c);
  }
  if (cores.size() < 2) return std::nullopt;
  const auto n = cores.size();
  const Cores picked{cores[n - 1], cores[n - 2], cores[n >= 3 ? n - 3 : n - 2]};
  if (!pin_to(picked.measure)) return std::nullopt;
  fmt::print("measuring on core {}, peer on core {}, following from core {}\n", picked.measure,
             picked.peer, picked.follow);
  return picked;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto code = engines::dispatch_worker(engines::WORKBENCH_WORKER_KINDS, argc, argv)) {
    return *code;
  }
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
  const int n = engines::cpu_profile_config("stability").matrix_n;
  const double flop_per_product = 2.0 * n * n * n;

  fmt::print("CPU worker (stability, n={}) vs bare single-thread cblas_dgemm, {} s each\n", n,
             seconds);
  const auto cores = pin_and_pick_cores();
  // The started worker keeps the measuring core; this thread moves off it while it follows.
  auto follow_from_own_core = [&] {
    if (cores) pin_to(cores->follow);
  };
  auto back_to_measuring_core = [&] {
    if (cores) pin_to(cores->measure);
  };

  BareLoop bare_loop(n);
  double worker = 0;
  {
    Worker w;
    if (!w.wait_started()) {
      fmt::print("worker failed: {}\n", w.finish().problem);
      return 1;
    }
    constexpr double kSlice = 0.5;
    double worker_time = 0, bare_time = 0;
    ::kill(w.pid(), SIGSTOP);
    while (worker_time < seconds || bare_time < seconds) {
      if (worker_time < seconds) {
        follow_from_own_core();
        const auto start = Clock::now();
        ::kill(w.pid(), SIGCONT);
        w.follow(kSlice);
        ::kill(w.pid(), SIGSTOP);
        worker_time += std::chrono::duration<double>(Clock::now() - start).count();
        w.take();
        back_to_measuring_core();
      }
      if (bare_time < seconds) bare_time += bare_loop.run(kSlice);
    }
    ::kill(w.pid(), SIGCONT);
    const WorkerRun alone = w.finish();
    if (!alone.problem.empty() || alone.rounds == 0) {
      fmt::print("worker failed: {}\n", alone.problem.empty() ? "no progress" : alone.problem);
      return 1;
    }
    worker = worker_rate(alone, flop_per_product);
    fmt::print("worker: {} cycles in {:.2f} s of CPU time\n", alone.rounds, alone.cpu_s);
  }
  const double bare = bare_loop.rate(flop_per_product);
  fmt::print("bare cblas_dgemm:      {:7.2f} GFLOP/s\n", bare / 1e9);
  fmt::print("worker, GEMM only:     {:7.2f} GFLOP/s   ratio worker/bare: {:.3f}  (aim: >= 0.9)\n",
             worker / 1e9, worker / bare);
  fmt::print("load average {}\n", load_average());

  const auto stress_ng = platform::find_program("stress-ng");
  if (!stress_ng) {
    fmt::print("stress-ng not found: side-by-side run skipped\n");
    return 0;
  }
  platform::RunResult peer;
  std::thread peer_thread([&] {
    platform::RunOptions opts;
    opts.timeout = std::chrono::seconds(static_cast<long>(seconds) + 60);
    std::vector<std::string> args = {
        stress_ng->string(), "--matrix", "1", "-t", fmt::format("{}s", static_cast<long>(seconds)),
        "--metrics-brief"};
    if (cores) {
      args.push_back("--taskset");
      args.push_back(std::to_string(cores->peer));
    }
    peer = platform::run_process(args, opts);
  });
  Worker w;
  follow_from_own_core();
  w.wait_started();
  w.follow(seconds);
  const WorkerRun beside = w.finish();
  peer_thread.join();
  const double next_to_peer = worker_rate(beside, flop_per_product);
  fmt::print("worker beside stress-ng --matrix 1: {:7.2f} GFLOP/s   ratio to bare: {:.3f}\n",
             next_to_peer / 1e9, next_to_peer / bare);
  if (!beside.problem.empty()) fmt::print("  worker reported: {}\n", beside.problem);
  const auto [peer_ops, peer_line] = stress_ng_rate(peer.out + "\n" + peer.err);
  if (peer_ops) {
    fmt::print("stress-ng --matrix 1 beside the worker: {:.2f} bogo ops/s\n", *peer_ops);
  } else {
    fmt::print("stress-ng gave no matrix figure (exit {}): {}\n", peer.exit_code,
               peer_line.empty() ? peer.err.substr(0, 200) : peer_line);
  }
  return 0;
}
