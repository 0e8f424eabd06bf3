// The volume benchmark and the queue load beside fio on the same folder and sizes, one phase at a
// time, printed as ratios (ours / fio), with equal semantics on both sides, everything straight to
// the drive (direct I/O, one request at a time): a new preallocated file written in 4 MiB blocks
// with the closing fsync counted, a read of it in 4 MiB blocks, and random 4 KiB reads, writes
// (closing fsync counted) and the 50/50 queue load. Rounds alternate the two sides; the median of
// each phase's round ratios is printed with the load average. Then the verify pass's cost: the
// sequential figures with verify on against verify off, best of a few runs each.
// Usage: orvo_bench_disk [folder] [size_mb] [verify_folder] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../machine_load.h"
#include "common/json.h"
#include "diskevents/nvme_queue.h"
#include "diskevents/volume_benchmark.h"
#include "platform/process.h"
#include "platform/system.h"

namespace fs = std::filesystem;
using orvo::common::Json;
namespace dk = orvo::diskevents;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kSamples = 8192;
constexpr std::int64_t kQueueMb = 64;
constexpr int kQueueSeconds = 8;

// Scratch rules confined to a folder of the bench's own, so its purges touch nothing else.
struct OwnScratch {
  fs::path dir;
  dk::ScratchContext ctx;
  explicit OwnScratch(const fs::path& parent) {
    std::string tmpl = (parent / "orvo-bench-scratch-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    for (const char* d : {"sys", "temp", "user"}) fs::create_directories(dir / d);
    ctx.system_root = ctx.c_root = dir / "sys";
    ctx.temp_dir = dir / "temp";
    ctx.user_dir = dir / "user";
    ctx.pid = orvo::platform::current_pid();
    ctx.drive_of = [](const fs::path&) { return std::string(); };
    ctx.drive_type = [](const std::string&) { return 0; };
    ctx.drive_root = [](const std::string& d) { return fs::path(d); };
    ctx.fixed_roots = [] { return std::vector<std::string>(); };
  }
  ~OwnScratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Runs one fio job and returns its JSON "jobs[0]" record.
Json fio(const fs::path& file, const std::string& rw, const std::string& bs, std::int64_t size_mb,
         const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"fio",
                                   "--name=orvo",
                                   "--filename=" + file.string(),
                                   "--rw=" + rw,
                                   "--bs=" + bs,
                                   "--size=" + std::to_string(size_mb) + "M",
                                   "--ioengine=psync",
                                   "--iodepth=1",
                                   "--numjobs=1",
                                   "--norandommap",
                                   "--randrepeat=0",
                                   "--output-format=json"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  orvo::platform::RunOptions o;
  o.timeout = std::chrono::minutes(10);
  const auto r = orvo::platform::run_process(argv, o);
  const auto j = orvo::common::parse_json(r.out.substr(std::min(r.out.find('{'), r.out.size())));
  if (!r.ok() || !j || !j->contains("jobs")) {
    std::fprintf(stderr, "fio %s failed: %s %s\n", rw.c_str(), r.error.c_str(), r.err.c_str());
    return Json::object();
  }
  return (*j)["jobs"][0];
}

double num(const Json& j, const char* dir, const char* key) {
  return j.contains(dir) ? (*j.find(dir)).value(key, 0.0) : 0.0;
}

// Over the whole job, whose run time holds the closing fsync, as ours hold their flush.
double per_second(const Json& j, const char* dir, const char* key, double unit) {
  const double ms = j.value("job_runtime", 0.0);
  return ms > 0 ? num(j, dir, key) / unit / (ms / 1000.0) : 0.0;
}

struct Row {
  std::string phase;
  double ours, peer;
};

void print(const char* title, const std::vector<Row>& rows, const char* peer) {
  std::printf("\n%s\n%-34s %12s %12s %8s\n", title, "phase", "ours", peer, "ratio");
  for (const auto& r : rows) {
    std::printf("%-34s %12.3f %12.3f %8.2f\n", r.phase.c_str(), r.ours, r.peer,
                r.peer > 0 ? r.ours / r.peer : 0.0);
  }
}

// The queue load for a while: operations per second over the steady part (between the first
// and the last report, so the fill is left out, as fio lays its file out untimed), and the mean
// latency of the reports' windows.
struct QueueFigures {
  double iops = 0, latency_ms = 0;
};
QueueFigures our_queue(const fs::path& dir, const dk::ScratchContext& ctx) {
  const auto t0 = Clock::now();
  std::int64_t first_ops = -1, last_ops = 0;
  Clock::time_point first_t, last_t;
  double latency_sum = 0;
  int reports = 0;
  dk::nvme_queue_stress(
      dir, [&] { return Clock::now() - t0 > std::chrono::seconds(kQueueSeconds + 2); }, kQueueMb,
      {},
      [&](const dk::NvmeQueueReport& r) {
        if (first_ops < 0) {
          first_ops = r.ops;
          first_t = Clock::now();
        }
        last_ops = r.ops;
        last_t = Clock::now();
        latency_sum += r.latency_avg_ms;
        ++reports;
      },
      ctx);
  const double secs = std::chrono::duration<double>(last_t - first_t).count();
  return {secs > 0 ? static_cast<double>(last_ops - first_ops) / secs : 0.0,
          reports > 0 ? latency_sum / reports : 0.0};
}

double fio_latency_ms(const Json& j) {
  const auto mean = [&](const char* dir) {
    return j.contains(dir) && (*j.find(dir)).contains("lat_ns")
               ? (*j.find(dir))["lat_ns"].value("mean", 0.0)
               : 0.0;
  };
  return (mean("read") + mean("write")) / 2 / 1e6;
}

struct Figures {
  double seq_write = 0, seq_read = 0, rand_read = 0, rand_write = 0, queue_iops = 0;
  double queue_latency_ms = 1e9;
};

Figures ours_once(const fs::path& dir, std::int64_t size_mb) {
  const OwnScratch own(dir);
  dk::BenchmarkOptions o;
  o.size_mb = size_mb;
  o.random_samples = kSamples;
  o.scratch = own.ctx;
  const auto r = dk::benchmark_volume(dir, o);
  const auto q = our_queue(dir, own.ctx);
  return {r.sequential_write_mb_s,
          r.sequential_read_mb_s,
          r.random_read_iops,
          r.random_write_iops,
          q.iops,
          q.latency_ms};
}

Figures fio_once(const fs::path& dir, std::int64_t size_mb) {
  const auto file = dir / ".orvo-bench-fio.tmp";
  std::error_code ec;
  fs::remove(file, ec);  // a new file, as ours is
  const auto ios = "--number_ios=" + std::to_string(kSamples);
  const Json sw =
      fio(file, "write", "4M", size_mb, {"--direct=1", "--end_fsync=1", "--fallocate=native"});
  const Json sr = fio(file, "read", "4M", size_mb, {"--direct=1"});
  const Json rr = fio(file, "randread", "4k", size_mb, {"--direct=1", ios});
  const Json rw = fio(file, "randwrite", "4k", size_mb, {"--direct=1", "--end_fsync=1", ios});
  fs::remove(file, ec);
  const Json q = fio(file, "randrw", "4k", kQueueMb,
                     {"--direct=1", "--rwmixread=50", "--time_based", "--ramp_time=2",
                      "--runtime=" + std::to_string(kQueueSeconds)});
  fs::remove(file, ec);
  return {per_second(sw, "write", "io_bytes", 1048576),
          num(sr, "read", "bw_bytes") / 1048576,
          num(rr, "read", "iops"),
          per_second(rw, "write", "total_ios", 1),
          num(q, "read", "iops") + num(q, "write", "iops"),
          fio_latency_ms(q)};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Rounds alternate which side goes first; each phase's figure is the median over the rounds, and
// its ratio the median of the round ratios, so a burst of someone else's work on a shared machine
// weighs on one pair at most.
void against_fio(const fs::path& dir, std::int64_t size_mb, int rounds) {
  const std::string load_before = orvo::bench::load_average();
  std::vector<Figures> ours, peer;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      ours.push_back(ours_once(dir, size_mb));
      peer.push_back(fio_once(dir, size_mb));
    } else {
      peer.push_back(fio_once(dir, size_mb));
      ours.push_back(ours_once(dir, size_mb));
    }
  }
  std::printf(
      "folder %s, %lld MiB, %lld random samples, queue %lld MiB for %d s, median of %d "
      "alternating pairs\n",
      dir.c_str(), static_cast<long long>(size_mb), static_cast<long long>(kSamples),
      static_cast<long long>(kQueueMb), kQueueSeconds, rounds);
  std::printf("\nagainst fio (direct I/O, queue depth 1 on both sides)\n%-34s %12s %12s %8s\n",
              "phase", "ours", "fio", "ratio");
  const std::pair<const char*, double Figures::*> phases[] = {
      {"sequential write 4 MiB MiB/s", &Figures::seq_write},
      {"sequential read 4 MiB MiB/s", &Figures::seq_read},
      {"random 4 KiB read IOPS", &Figures::rand_read},
      {"random 4 KiB write IOPS", &Figures::rand_write},
      {"queue 4 KiB r/w IOPS", &Figures::queue_iops},
      {"queue mean latency ms", &Figures::queue_latency_ms},
  };
  for (const auto& [name, field] : phases) {
    std::vector<double> o, p, r;
    for (int i = 0; i < rounds; ++i) {
      o.push_back(ours[i].*field);
      p.push_back(peer[i].*field);
      r.push_back(peer[i].*field > 0 ? ours[i].*field / (peer[i].*field) : 0.0);
    }
    std::printf("%-34s %12.3f %12.3f %8.2f\n", name, median(o), median(p), median(r));
  }
  std::printf("(aim 0.9-1.1 on each phase; load average before %s, after %s)\n",
              load_before.c_str(), orvo::bench::load_average().c_str());
}

// Best of a few runs: a shared machine only ever makes a run slower.
void verify_cost(const fs::path& dir, std::int64_t size_mb) {
  const OwnScratch own(dir);
  double best[2][2] = {{0, 0}, {0, 0}};  // [verify][write, read]
  for (int round = 0; round < 3; ++round) {
    for (int verify = 0; verify < 2; ++verify) {
      dk::BenchmarkOptions o;
      o.size_mb = size_mb;
      o.random_samples = 64;
      o.verify = verify == 1;
      o.scratch = own.ctx;
      const auto r = dk::benchmark_volume(dir, o);
      best[verify][0] = std::max(best[verify][0], r.sequential_write_mb_s);
      best[verify][1] = std::max(best[verify][1], r.sequential_read_mb_s);
    }
  }
  std::printf("\nfolder %s, %lld MiB, best of 3\n", dir.c_str(), static_cast<long long>(size_mb));
  print("verify on against verify off",
        {
            {"sequential write MiB/s", best[1][0], best[0][0]},
            {"sequential read MiB/s", best[1][1], best[0][1]},
        },
        "off");
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const std::int64_t size_mb = argc > 2 ? std::stoll(argv[2]) : 1024;
  // The sequential passes need a file system that takes direct I/O (tmpfs does not).
  const fs::path verify_dir = argc > 3 ? fs::path(argv[3]) : dir;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  against_fio(dir, size_mb, rounds);
  verify_cost(verify_dir, size_mb);
  return 0;
}
