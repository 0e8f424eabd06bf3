#include "engines/cpu_worker.h"

#include <fmt/format.h>

#include <exception>

#include "common/numbers.h"
#include "engines/blas.h"

namespace orvo::engines {

void cpu_worker_entry(WorkerContext& ctx) {
  // The spawn environment already asks for one thread; this holds even if it was overridden.
  blas().set_num_threads(1);
  cpu_worker(ctx.stop, ctx.queue, parse_cpu_worker_args(ctx.args), ctx.journal);
}

common::Json cpu_worker_args(const CpuWorkerArgs& args) {
  return common::Json::array(
      {args.index, args.mode, common::opt(args.matrix_n), common::opt(args.fft_n)});
}

CpuWorkerArgs parse_cpu_worker_args(const common::Json& args) {
  CpuWorkerArgs out;
  if (!args.is_array()) return out;
  auto int_at = [&](std::size_t i) -> std::optional<int> {
    if (i >= args.size() || !args[i].is_number_integer()) return std::nullopt;
    const auto v = args[i].get<std::int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int>(v);
  };
  if (auto i = int_at(0); i && *i >= 0) out.index = *i;
  if (args.size() > 1 && args[1].is_string()) out.mode = args[1].get<std::string>();
  out.matrix_n = int_at(2);
  out.fft_n = int_at(3);
  return out;
}

void cpu_worker(const StopTest& stop, StatusSink& queue, const CpuWorkerArgs& args,
                const JournalFn& journal, const CpuFaultSeam* faults) {
  const std::string source = fmt::format("CPU {}", static_cast<long long>(args.index) + 1);
  auto log = [&](std::string_view line) {
    if (!journal) return;
    try {
      journal(line);
    } catch (...) {
      // The journal is best effort; the test goes on without it.
    }
  };
  CpuRunResult res;
  try {
    const CpuProfile profile = cpu_profile_config(args.mode);
    const std::string label = profile.label.empty() ? args.mode : profile.label;
    const int matrix_n = args.matrix_n.value_or(profile.matrix_n);
    const int fft_n = args.fft_n.value_or(profile.fft_n);

    notify(queue, StatusKind::ready, source, fmt::format("{} · FFT/GEMM", label));
    log(fmt::format("{}: início · mode={} · verify={} · n={}", source, profile.mode,
                    profile.verify ? "True" : "False", matrix_n));

    CpuRunOptions opts;
    opts.mode = profile.mode;
    opts.stop = stop;
    opts.on_progress = [&](const CpuProgress& p) {
      notify_json(queue, StatusKind::cpu_progress, source, to_json(p));
      if (p.phase == "running") {
        notify(queue, StatusKind::metric, source, fmt::format("{} ciclos · {}", p.rounds, label));
      }
    };
    opts.worker_id = args.index;
    opts.matrix_n = matrix_n;
    opts.fft_n = fft_n;
    opts.faults = faults;
    res = run_cpu_stress(opts);
  } catch (const std::exception& e) {
    res = CpuRunResult{};
    res.error = e.what();
  } catch (...) {
    res = CpuRunResult{};
  }

  if (res.ok) {
    log(fmt::format("{}: OK · rounds={} · {}s · mode={}", source, res.rounds,
                    common::float_repr(res.elapsed_s), res.mode));
    notify(queue, StatusKind::stopped, source, "finalizado");
    return;
  }
  const std::string err = res.error && !res.error->empty() ? *res.error : "falha CPU";
  log(fmt::format("{}: {}", source, err));
  notify(queue, StatusKind::error, source, err);
  notify(queue, StatusKind::stopped, source, "encerrado com falha");
}

}  // namespace orvo::engines
