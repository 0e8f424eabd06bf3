// Our volume benchmark beside fio on the same folder and size, one phase at a time, printed as
// ratios (ours / fio). Usage: orvo_bench_disk [folder] [size_mb]
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "diskevents/volume_benchmark.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using orvo::common::Json;

namespace {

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
                                   "--numjobs=1",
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
  return j.contains(dir) ? j[dir].value(key, 0.0) : 0.0;
}

// Rates over the whole job, the closing fsync included, as ours include their flush.
double per_second(const Json& j, const char* dir, const char* key, double unit) {
  const double ms = j.value("job_runtime", 0.0);
  return ms > 0 ? num(j, dir, key) / unit / (ms / 1000.0) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const std::int64_t size_mb = argc > 2 ? std::stoll(argv[2]) : 512;
  const std::int64_t samples = 4096;

  orvo::diskevents::BenchmarkOptions o;
  o.size_mb = size_mb;
  o.random_samples = samples;
  const auto ours = orvo::diskevents::benchmark_volume(dir, o);

  const auto file = dir / ".orvo-bench-fio.tmp";
  const auto ios = "--number_ios=" + std::to_string(samples);
  const Json sw = fio(file, "write", "4M", size_mb, {"--end_fsync=1"});
  const Json sr = fio(file, "read", "4M", size_mb, {"--invalidate=1"});
  const Json rr = fio(file, "randread", "4k", size_mb, {"--invalidate=1", ios});
  const Json rw = fio(file, "randwrite", "4k", size_mb, {"--end_fsync=1", ios});
  std::error_code ec;
  fs::remove(file, ec);

  const struct {
    const char* phase;
    double ours, fio;
  } rows[] = {
      {"sequential write MiB/s", ours.sequential_write_mb_s,
       per_second(sw, "write", "io_bytes", 1048576)},
      {"sequential read MiB/s", ours.sequential_read_mb_s, num(sr, "read", "bw_bytes") / 1048576},
      {"random 4 KiB read IOPS", ours.random_read_iops, num(rr, "read", "iops")},
      {"random 4 KiB write IOPS", ours.random_write_iops, per_second(rw, "write", "total_ios", 1)},
  };
  std::printf("folder %s, %lld MiB, %lld random samples\n", dir.c_str(),
              static_cast<long long>(size_mb), static_cast<long long>(samples));
  std::printf("%-26s %12s %12s %8s\n", "phase", "ours", "fio", "ratio");
  for (const auto& r : rows) {
    std::printf("%-26s %12.1f %12.1f %8.2f\n", r.phase, r.ours, r.fio,
                r.fio > 0 ? r.ours / r.fio : 0.0);
  }
  return 0;
}
