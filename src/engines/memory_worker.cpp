/*
 * Runs the RAM test for one worker and turns what the engine reports into queue messages and
 * journal lines. The entry reads the positional JSON arguments and hands them to the worker's
 * body, which sets up the engine's options and blocks in run_memory_stress. While the engine runs,
 * its progress callback sends each record as JSON and then, for some phases, a readable message.
 * An exception becomes a summary with an error, so both paths meet at the same closing messages. A
 * share below the minimum ends earlier, with a single error.
 */
#include "engines/memory_worker.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <limits>

#include "common/numbers.h"
#include "engines/blas.h"

namespace orvo::engines {
namespace {

const char* py_bool(bool b) { return b ? "True" : "False"; }

}  // namespace

common::Json memory_worker_args(const MemoryWorkerArgs& a) {
  common::Json patterns = nullptr;
  if (a.patterns) patterns = *a.patterns;
  // The order here is the format: parse_memory_worker_args reads the same positions 0 to 7.
  // Missing patterns or max_passes go out as null, which keeps the later values in their places.
  return common::Json::array({a.index, a.allocation, a.bitfade_s, patterns,
                              common::opt(a.max_passes), a.continue_on_error, a.imc_stress,
                              a.pin_pages});
}

MemoryWorkerArgs parse_memory_worker_args(const common::Json& args) {
  MemoryWorkerArgs out;
  if (!args.is_array()) return out;
  auto at = [&](std::size_t i) -> const common::Json* {
    return i < args.size() ? &args[i] : nullptr;
  };
  auto int64_at = [&](std::size_t i) -> std::optional<std::int64_t> {
    const auto* v = at(i);
    if (!v || !v->is_number_integer()) return std::nullopt;
    // An unsigned value above INT64_MAX would turn negative when read as a signed one, so it
    // counts as missing. A number written as 5.0 is no integer and was already refused above.
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return v->get<std::int64_t>();
  };
  auto bool_at = [&](std::size_t i, bool fallback) {
    const auto* v = at(i);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
  };
  if (auto i = int64_at(0); i && *i >= 0 && *i <= INT32_MAX) out.index = static_cast<int>(*i);
  if (auto a = int64_at(1)) out.allocation = *a;
  if (const auto* v = at(2); v && v->is_number()) {
    const double b = v->get<double>();
    if (std::isfinite(b)) out.bitfade_s = b;
  }
  // Entries that are no strings are dropped one by one. An array without strings therefore gives
  // an empty list, which is not the same as no list.
  if (const auto* v = at(3); v && v->is_array()) {
    std::vector<std::string> keys;
    for (const auto& k : *v) {
      if (k.is_string()) keys.push_back(k.get<std::string>());
    }
    out.patterns = std::move(keys);
  }
  if (auto m = int64_at(4); m && *m >= INT32_MIN && *m <= INT32_MAX) {
    out.max_passes = static_cast<int>(*m);
  }
  out.continue_on_error = bool_at(5, out.continue_on_error);
  out.imc_stress = bool_at(6, out.imc_stress);
  out.pin_pages = bool_at(7, out.pin_pages);
  return out;
}

void memory_worker(const StopTest& stop, StatusSink& queue, const MemoryWorkerArgs& args,
                   const JournalFn& journal, const RamFaultSeam* faults) {
  // Widened before adding, since the index may be INT32_MAX, where adding 1 to an int would
  // overflow.
  const std::string source = fmt::format("RAM {}", static_cast<long long>(args.index) + 1);
  auto log = [&](std::string_view line) {
    if (!journal) return;
    try {
      journal(line);
    } catch (...) {
      // The journal is best effort; the test goes on without it.
    }
  };
  auto log_from = [&](std::string_view text) { log(fmt::format("{}: {}", source, text)); };

  // Ends before "ready", so neither a summary nor "finalizado" follows this error.
  if (args.allocation < kRamMinimumBytes) {
    notify(queue, StatusKind::error, source, "pouca memória livre para o alvo configurado");
    return;
  }

  RamRunSummary summary;
  try {
    const double gb = static_cast<double>(args.allocation) / 1073741824.0;
    // A negative hold becomes 0. A NaN does too, because std::max returns its first argument when
    // the comparison is false.
    const double bitfade = std::max(0.0, args.bitfade_s);
    notify(queue, StatusKind::ready, source,
           fmt::format("{} GB · padrões de bits · verificação total", common::format_fixed(gb, 2)));
    log_from(fmt::format(
        "início · {} GiB · bitfade={}s · max_passes={} · continue={} · imc={} · "
        "pin={}",
        common::format_fixed(gb, 2), common::format_fixed(bitfade, 1),
        args.max_passes ? std::to_string(*args.max_passes) : "None",
        py_bool(args.continue_on_error), py_bool(args.imc_stress), py_bool(args.pin_pages)));

    RamRunOptions opts;
    opts.stop = stop;
    opts.on_progress = [&](const RamProgress& p) {
      // The raw record goes out first and the readable message after it; tests rely on this order.
      // A phase without a branch below is still sent as JSON.
      notify_json(queue, StatusKind::ram_progress, source, to_json(p));
      const std::string label =
          p.pattern_label && !p.pattern_label->empty() ? *p.pattern_label : p.pattern.value_or("");
      const std::string cov = common::format_fixed(p.coverage_percent.value_or(0.0), 1);
      if (p.phase == "allocated") {
        log_from(p.detail && !p.detail->empty() ? *p.detail : "alocado");
      } else if (p.phase == "imc_stress") {
        log_from(p.detail && !p.detail->empty() ? *p.detail : "IMC");
      } else if (p.phase == "running") {
        log_from(
            fmt::format("padrão {} · cobertura {}% · pass {}", label, cov, p.pass.value_or(0)));
      } else if (p.phase == "fault" && p.fault) {
        const RamFaultRecord& f = *p.fault;
        const std::string text = fmt::format("FALHA {} @ {} esperava {} obteve {} xor {}", label,
                                             f.offset_readable, f.expected, f.got, f.xor_bits);
        notify(queue, StatusKind::error, source, text);
        log_from(text);
      } else if (p.phase == "pass_ok") {
        const std::string text = fmt::format("OK {} · cobertura {}%", label, cov);
        notify(queue, StatusKind::metric, source, text);
        log_from(text);
      } else if (p.phase == "fault_continue") {
        log_from(fmt::format("falha mapeada — continua (Caça) · erros={}", p.errors.value_or(0)));
      } else if (p.phase == "cycle_ok") {
        const int passes = p.passes.value_or(0);
        notify(queue, StatusKind::metric, source,
               fmt::format("Pass {} completo · cobertura {}%", passes, cov));
        log_from(fmt::format("ciclo OK · passes={} · cobertura {}%", passes, cov));
      }
    };
    opts.worker_id = args.index;
    opts.bitfade_s = bitfade;
    if (args.patterns) opts.patterns = *args.patterns;
    opts.max_passes = args.max_passes;
    opts.continue_on_error = args.continue_on_error;
    opts.imc_stress = args.imc_stress;
    opts.pin_pages = args.pin_pages;
    opts.faults = faults;
    summary = run_memory_stress(args.allocation, opts);
  } catch (const std::exception& e) {
    // What the engine had counted is lost when it throws. If "solid0" finished and "solid1" threw,
    // the summary says 0.0 coverage, not 100.0.
    summary = RamRunSummary{};
    summary.error = fmt::format("erro interno no worker RAM: {}", e.what());
    log_from(fmt::format("CRASH worker — {}", e.what()));
  } catch (...) {
    summary = RamRunSummary{};
    summary.error = "erro interno no worker RAM: erro desconhecido";
    log_from("CRASH worker — erro desconhecido");
  }

  notify_json(queue, StatusKind::ram_summary, source, to_json(summary));
  log_from(fmt::format("fim · ok={} · cobertura={}% · passes={}", py_bool(summary.ok),
                       common::float_repr(common::round_half_even(summary.coverage_percent, 1)),
                       summary.passes));
  const bool has_faults = summary.faults && !summary.faults->empty();
  // Faults were already sent as errors when found, so the general error is sent just for failures
  // without one, such as a failed allocation. It comes after the summary and before "stopped".
  if (!summary.ok && summary.error && *summary.error != "falha de verificação" && !has_faults) {
    notify(queue, StatusKind::error, source, *summary.error);
  }
  notify(queue, StatusKind::stopped, source, "finalizado");
}

void memory_worker_entry(WorkerContext& ctx) {
  // The load phase's products must stay on the worker's one thread.
  blas().set_num_threads(1);
  memory_worker(ctx.stop, ctx.queue, parse_memory_worker_args(ctx.args), ctx.journal);
}

}  // namespace orvo::engines
