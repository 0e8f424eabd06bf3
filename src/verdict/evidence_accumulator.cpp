#include "verdict/evidence_accumulator.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "common/json.h"
#include "common/numbers.h"
#include "common/text.h"
#include "engines/records/gpu_messages.h"
#include "engines/records/mats_cycle.h"
#include "engines/records/ram_run.h"
#include "engines/records/vram_allocation.h"

namespace orvo::verdict {
namespace {

using engines::StatusKind;
using engines::StatusMessage;

// A payload value as the log shows it: whole numbers without a fraction, others in their
// shortest form, and "?" for no value.
std::string shown(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return "?";
  if (*v == std::trunc(*v) && std::fabs(*v) < 1e15) return fmt::format("{}", std::int64_t(*v));
  return common::float_repr(*v);
}
template <typename Int>
std::string shown(const std::optional<Int>& v) {
  return v ? fmt::format("{}", *v) : "?";
}
std::string shown(const std::optional<std::string>& v) { return v ? *v : "?"; }

std::optional<Json> parsed(std::string_view text) { return common::parse_json(text); }

// Runs of white space become one blank, cut to `n` characters.
std::string collapsed(std::string_view text, std::size_t n) {
  std::string out;
  bool blank = false;
  for (const char c : common::trim(text)) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return common::cut_codepoints(out, n);
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Alert kinds that never stop a run nor count as a run error (the findings have their own,
// wider, soft set).
bool never_stops_the_run(engines::GpuAlertKind kind) {
  using K = engines::GpuAlertKind;
  return kind == K::info || kind == K::thermal || kind == K::graphics_skip ||
         kind == K::graphics_warn || kind == K::thermal_pause;
}

// Only complete cycles are counted as such: one cut short by the run's end or a stop is named
// apart with what it covered, and alone it makes the scan incomplete, never "OK".
std::string mats_summary_of(const std::vector<engines::MatsCycle>& cycles) {
  std::int64_t total = 0;
  std::size_t complete = 0;
  std::vector<std::string> partial;
  for (const auto& c : cycles) {
    total += c.total_errors.value_or(0);
    if (c.is_complete()) {
      ++complete;
    } else {
      partial.push_back(
          fmt::format("{}%", common::round_half_even_int(c.coverage_percent.value_or(0.0))));
    }
  }
  std::string apart;
  if (!partial.empty()) {
    // Worded without "erro" or "fail" inside a word: readers take those for errors found.
    apart = fmt::format("{} ciclo(s) parcial(is) · cobertura {}", partial.size(),
                        common::join(partial, ", "));
  }
  if (total > 0) {
    return fmt::format("{} erros em {} ciclo(s)", total, cycles.size()) +
           (apart.empty() ? "" : " (" + apart + ")");
  }
  if (complete == 0 && !partial.empty()) return "Incompleta — " + apart + " (não certifica)";
  return fmt::format("OK ({} ciclo(s))", complete) + (apart.empty() ? "" : " + " + apart);
}

// A RAM worker's fault as a run error text.
std::string ram_fault_text(const engines::RamFaultRecord& f) {
  return fmt::format("RAM: FALHA {} @ {} esperava {} obteve {}", f.pattern,
                     f.offset_readable.empty() ? f.address : f.offset_readable, f.expected, f.got);
}

// A message that shows its worker doing its test's work, not only starting, reading sensors or
// failing.
bool is_work(const StatusMessage& msg) {
  switch (msg.kind) {
    case StatusKind::cpu_progress:
    case StatusKind::ram_progress:
    case StatusKind::ram_summary:
    case StatusKind::gpu_phase:
    case StatusKind::gpu_engine_report:
    case StatusKind::gpu_graphics:
    case StatusKind::mats_report:
    case StatusKind::storage_progress:
    case StatusKind::storage_result:
      return true;
    case StatusKind::metric:
      return msg.source.rfind("CPU", 0) == 0;  // a CPU worker's cycle counter
    default:
      return false;
  }
}

}  // namespace

std::string storage_phase_name(std::string_view phase) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNames = {{
      {"firmware_self_test", "self-test Short do firmware"},
      {"sequential_write", "gravação sequencial"},
      {"sequential_read", "leitura sequencial"},
      {"random_read", "leitura aleatória"},
      {"random_write", "gravação aleatória"},
  }};
  if (phase.empty()) return "disco";
  for (const auto& [key, name] : kNames) {
    if (key == phase) return std::string(name);
  }
  return std::string(phase);
}

void EvidenceAccumulator::add_error(std::string text) {
  auto& errors = evidence_.errors;
  if (std::find(errors.begin(), errors.end(), text) == errors.end()) {
    errors.push_back(std::move(text));
  }
}

Reaction EvidenceAccumulator::take_frame(std::string_view line, const RunContext& ctx) {
  if (auto msg = engines::decode_status_frame(line)) return take(*msg, ctx);
  return {};
}

Reaction EvidenceAccumulator::take(const StatusMessage& msg, const RunContext& ctx) {
  const std::string& src = msg.source;
  if (is_work(msg)) evidence_.work_done = true;
  switch (msg.kind) {
    case StatusKind::mats_report:
      return on_mats_report(msg);
    case StatusKind::gpu_phase: {
      const auto j = parsed(msg.message);
      if (!j || !j->is_object()) {
        return {.log = {{fmt::format("{}: falha ao processar fase GPU — mensagem ilegível", src)}}};
      }
      const auto phase = engines::gpu_phase_update_from_json(*j);
      std::string key = phase.phase + '\x1f' + phase.label;
      const bool repeat = last_phase_[src] == key;
      last_phase_[src] = std::move(key);
      return {.log = {{fmt::format("{}: {}", src, phase.label.empty() ? phase.phase : phase.label),
                       true, repeat}}};
    }
    case StatusKind::gpu_allocation: {
      const auto j = parsed(msg.message);
      if (!j || !j->is_object()) {
        return {.log = {{fmt::format("{}: falha ao processar alocação — mensagem ilegível", src)}}};
      }
      auto alloc = engines::vram_allocation_from_json(*j);
      std::string line = fmt::format(
          "{}: pool {}/{} MB ({}% meta · {} buf)", src, shown(alloc.allocated_mb),
          shown(alloc.target_mb), shown(alloc.coverage_of_target_pct), shown(alloc.buffer_count));
      evidence_.gpu_allocation = std::move(alloc);
      return {.log = {{std::move(line)}}};
    }
    case StatusKind::gpu_telemetry: {
      const auto j = parsed(msg.message);
      if (!j || !j->is_object()) return {};
      auto& kept = evidence_.gpu_telemetry;
      kept.push_back(engines::gpu_telemetry_from_json(*j));
      if (kept.size() > kTelemetryKept) kept.erase(kept.begin());
      return {};
    }
    case StatusKind::gpu_engine_report: {
      const auto j = parsed(msg.message);
      if (!j || !j->is_object()) {
        return {
            .log = {{fmt::format("{}: relatório multi-API inválido — mensagem ilegível", src)}}};
      }
      evidence_.gpu_engine_reports.push_back(*j);
      std::string engine = common::get_string(*j, "engine").value_or("");
      if (engine.empty()) engine = common::get_string(*j, "backend").value_or("?");
      return {.log = {{fmt::format("{}: {} OK · {} MB · {}s", src, engine,
                                   shown(common::get_number(*j, "allocated_mb")),
                                   shown(common::get_number(*j, "duration_s")))}}};
    }
    case StatusKind::gpu_graphics: {
      const auto j = parsed(msg.message);
      if (!j || !j->is_object()) {
        return {.log = {{fmt::format("{}: resultado 3D inválido — mensagem ilegível", src)}}};
      }
      evidence_.gpu_graphics.push_back(*j);
      return {.log = {{fmt::format("{}: 3D {} OK · {} tri · CRC {}", src,
                                   shown(common::get_string(*j, "backend")),
                                   shown(common::get_number(*j, "triangles")),
                                   shown(common::get_string(*j, "crc32")))}}};
    }
    case StatusKind::gpu_alert:
      return on_gpu_alert(msg, ctx);
    case StatusKind::storage_progress:
      return on_storage_progress(msg);
    case StatusKind::storage_smart: {
      const auto j = parsed(msg.message);
      if (!j || !j->is_array()) return {};
      std::vector<diskevents::StorageDevice> drives;
      for (const auto& item : *j) {
        if (item.is_object()) drives.push_back(diskevents::storage_device_from_json(item));
      }
      evidence_.storage = std::move(drives);
      return {};
    }
    case StatusKind::storage_result:
      return on_storage_result(msg, ctx);
    case StatusKind::ram_progress:
      return on_ram_progress(msg);
    case StatusKind::ram_summary:
      return on_ram_summary(msg, ctx);
    case StatusKind::error:
      return on_error(msg, ctx);
    default: {
      // A CPU worker's frames and its cycle counter come every second; they are progress.
      const bool progress = msg.kind == StatusKind::cpu_progress ||
                            (msg.kind == StatusKind::metric && src.rfind("CPU", 0) == 0);
      return {.log = {{fmt::format("{}: {}", src, msg.message), true, progress}}};
    }
  }
}

Reaction EvidenceAccumulator::on_mats_report(const StatusMessage& msg) {
  const auto j = parsed(msg.message);
  if (!j || !j->is_object()) {
    return {.log = {{fmt::format("{}: falha ao processar Varredura VRAM — mensagem ilegível",
                                 msg.source)}}};
  }
  auto cycle = engines::mats_cycle_from_json(*j);
  Reaction r;
  // A count the record cannot hold (no number, negative, fractional, beyond the integer range)
  // would read as no errors; the cycle proves nothing either way.
  if (const auto it = j->find("total_errors"); it != j->end() && !it->is_null()) {
    const auto d = common::as_number(*it);
    if (!d || !std::isfinite(*d) || *d < 0 || *d != std::floor(*d) || *d > 9.0e18) {
      add_error(fmt::format(
          "{}: Varredura VRAM ciclo {} com contagem de erros inválida ({}) — teste incompleto, "
          "não prova falha nem integridade",
          msg.source, shown(cycle.cycle), it->dump()));
    }
  }
  r.log.push_back({fmt::format("{}: Varredura ciclo {} — {} erro(s)", msg.source,
                               shown(cycle.cycle), cycle.total_errors.value_or(0))});
  evidence_.mats_cycles.push_back(std::move(cycle));
  evidence_.mats_summary = mats_summary_of(evidence_.mats_cycles);
  r.new_mats_cycle = evidence_.mats_cycles.size() - 1;
  return r;
}

void EvidenceAccumulator::mats_files_saved(std::size_t index, std::string report_path,
                                           std::string nanoreport_path) {
  if (index >= evidence_.mats_cycles.size()) return;
  auto& cycle = evidence_.mats_cycles[index];
  cycle.report_txt = std::move(report_path);
  cycle.nanoreport_txt = std::move(nanoreport_path);
}

Reaction EvidenceAccumulator::on_gpu_alert(const StatusMessage& msg, const RunContext& ctx) {
  engines::GpuAlert alert;
  const auto j = parsed(msg.message);
  if (j && j->is_object()) {
    alert = engines::gpu_alert_from_json(*j);
  } else {
    alert.kind = engines::GpuAlertKind::gpu;
    alert.message = msg.message;
  }
  const bool soft = never_stops_the_run(alert.kind);
  Reaction r;
  auto& alerts = evidence_.gpu_alerts;
  const bool seen = std::any_of(alerts.begin(), alerts.end(), [&](const engines::GpuAlert& a) {
    return a.kind_text() == alert.kind_text() && a.message == alert.message;
  });
  if (!seen) {
    std::string text = "GPU: " + alert_text(alert);
    if (!soft) evidence_.errors.push_back(text);
    r.log.push_back({std::move(text)});
    alerts.push_back(alert);
  }
  if (ctx.run_active && !ctx.stopping && !soft && !ctx.mats_continue) {
    r.stop_reason = "Falha — " + (alert.message.empty() ? "anomalia na GPU" : alert.message);
  }
  return r;
}

Reaction EvidenceAccumulator::on_storage_progress(const StatusMessage& msg) {
  const auto bar = msg.message.rfind('|');
  if (bar == std::string::npos || !common::parse_number(msg.message.substr(bar + 1))) return {};
  std::string phase = msg.message.substr(0, bar);
  if (phase == storage_log_phase_) return {};
  storage_log_phase_ = phase;
  return {.log = {{fmt::format("{}: {}…", msg.source, storage_phase_name(phase)), false}}};
}

Reaction EvidenceAccumulator::on_storage_result(const StatusMessage& msg, const RunContext& ctx) {
  Reaction r;
  r.log.push_back({fmt::format("{}: benchmark/fila concluído", msg.source)});
  const auto j = parsed(msg.message);
  if (!j || !j->is_object()) return r;
  auto result = diskevents::benchmark_result_from_json(*j);
  auto error = [&](std::string text) {
    r.log.push_back({text});
    add_error(std::move(text));
  };
  const bool verify_failed = result.verify_ok == false;
  if (verify_failed) {
    const auto n = result.verify_errors;
    error(fmt::format("DISCO: verify falhou ({} páginas divergentes)",
                      n == 0 ? std::string("?") : std::to_string(n)));
  }
  std::int64_t hard = 0;
  if (const auto& delta = result.smart_delta) {
    hard = delta->hard();
    const auto warnings = delta->warning_count.value_or(0);
    if (warnings > 0 && hard <= 0)
      r.log.push_back({"DISCO: Error Log NVMe subiu sob carga (aviso)"});
    if (hard > 0) {
      std::string text = "DISCO: contadores SMART pioraram durante o teste";
      r.log.push_back({text});
      evidence_.errors.push_back(std::move(text));
    }
  }
  bool self_test_failed = false;
  if (const auto& test = result.firmware_self_test) {
    self_test_failed = test->failed_this_run();
    const std::string& message = test->message;
    if (self_test_failed) {
      error("DISCO: self-test Short do firmware FALHOU — " +
            (message.empty() ? std::string("disco sob suspeita") : message));
    } else if (!message.empty()) {
      r.log.push_back({"DISCO: " + message});
    }
  }
  evidence_.storage_benchmark = std::move(result);
  if (ctx.run_active && !ctx.stopping) {
    if (ctx.completo) {
      r.completo_advance = true;
    } else {
      r.stop_reason = verify_failed || hard > 0 || self_test_failed
                          ? "Benchmark de armazenamento falhou"
                          : "Benchmark de armazenamento concluído";
    }
  }
  return r;
}

Reaction EvidenceAccumulator::on_ram_progress(const StatusMessage& msg) {
  const auto j = parsed(msg.message);
  if (!j || !j->is_object()) return {};
  const auto p = engines::ram_progress_from_json(*j);
  auto& ram = evidence_.ram_stress;
  if (p.coverage_percent)
    ram.coverage_percent = std::max(ram.coverage_percent, *p.coverage_percent);
  for (const auto& n : {p.passes, p.pass}) {
    if (n) ram.passes = std::max<std::int64_t>(ram.passes, *n);
  }
  if (p.pattern_label && !p.pattern_label->empty()) {
    ram.last_pattern = p.pattern_label;
  } else if (p.pattern && !p.pattern->empty()) {
    ram.last_pattern = p.pattern;
  }
  if (p.phase == "fault") ++ram.errors;
  return {};
}

Reaction EvidenceAccumulator::on_ram_summary(const StatusMessage& msg, const RunContext& ctx) {
  const auto j = parsed(msg.message);
  const auto s = engines::ram_run_summary_from_json(j ? *j : Json::object());
  auto& ram = evidence_.ram_stress;
  const auto& faults = s.faults ? *s.faults : std::vector<engines::RamFaultRecord>{};
  ram.coverage_percent = std::max(ram.coverage_percent, s.coverage_percent);
  ram.passes = std::max<std::int64_t>(ram.passes, s.passes);
  if (!faults.empty()) {
    ram.errors = std::max<std::int64_t>(ram.errors, static_cast<std::int64_t>(faults.size()));
  }
  const std::string passes = fmt::format(" · {} pass(es)", s.passes);
  Reaction r;
  if (s.ok) {
    r.log.push_back({fmt::format("{}: cobertura {}%{} (sem falhas neste worker)", msg.source,
                                 shown(s.coverage_percent), passes)});
    return r;
  }
  if (faults.empty()) return r;
  r.log.push_back({fmt::format("{}: encerrado com falha · cobertura {}%{}", msg.source,
                               shown(s.coverage_percent), passes)});
  for (const auto& f : faults) add_error(ram_fault_text(f));
  const std::string test = common::to_upper(ctx.test_name);
  if (ctx.run_active && !ctx.stopping && !ctx.ram_continue && contains(test, "MEMÓRIA") &&
      !contains(test, "CPU")) {
    r.stop_reason = "Falha de padrão na RAM";
  }
  return r;
}

Reaction EvidenceAccumulator::on_error(const StatusMessage& msg, const RunContext& ctx) {
  std::string text = fmt::format("{}: {}", msg.source, msg.message);
  Reaction r;
  r.log.push_back({text});
  add_error(std::move(text));
  const std::string m = common::to_lower(msg.message);
  const std::string source = common::to_upper(msg.source);
  const bool from_ram = source.rfind("RAM", 0) == 0;
  const bool from_cpu = source.rfind("CPU", 0) == 0;
  const bool short_of_memory =
      contains(m, "memória insuficiente") || contains(m, "memoria insuficiente");
  const bool ram_oom =
      from_ram && (short_of_memory || contains(m, "pouca memória") || contains(m, "pouca memoria"));
  const bool cpu_oom = from_cpu && short_of_memory;
  const bool ram_pattern = from_ram && (contains(m, "falha") || contains(m, "escrito"));
  if (!ctx.run_active || ctx.stopping) return r;
  const std::string test = common::to_upper(ctx.test_name);
  if (ram_oom || cpu_oom) {
    if (cpu_oom && contains(test, "CPU")) {
      r.stop_reason = "CPU: memória insuficiente para GEMM/FFT (inconclusivo)";
    } else if (ram_oom && contains(test, "MEMÓRIA") && !contains(test, "CPU")) {
      r.stop_reason = "RAM: alvo acima da memória livre (inconclusivo)";
    }
    return r;
  }
  if (ram_pattern && ctx.ram_continue) return r;
  r.stop_reason = fmt::format("Falha — {}: {}", msg.source, msg.message);
  return r;
}

Reaction EvidenceAccumulator::take_gpu_event(const diskevents::GpuWindowsEvent& e) {
  evidence_.gpu_windows_events.push_back(e);
  const std::string kind(diskevents::kind_name(e.kind));
  std::string line = fmt::format("GPU {}: {}", kind.empty() ? "EVENTO" : common::to_upper(kind),
                                 e.provider.empty() ? "Windows" : e.provider);
  if (e.id) line += fmt::format(" #{}", *e.id);
  if (!common::trim(e.message).empty()) line += " — " + collapsed(e.message, 180);
  Reaction r;
  r.log.push_back({std::move(line)});
  if (kind == "tdr" || kind == "xid" || kind == "reset") {
    std::string text = fmt::format("{} de GPU detectado no log do Windows", common::to_upper(kind));
    add_error(text);
    r.respawn_reason = std::move(text);
  }
  return r;
}

void EvidenceAccumulator::gpu_worker_restarted(std::string_view reason, int n) {
  engines::GpuAlert alert;
  alert.kind = engines::GpuAlertKind::tdr_resume;
  alert.message = fmt::format("{} · retomada {}", reason, n);
  evidence_.gpu_alerts.push_back(std::move(alert));
}

Reaction EvidenceAccumulator::take_whea_event(const diskevents::WheaEvent& e) {
  evidence_.whea_events.push_back(e);
  const std::string kind(diskevents::kind_name(e.kind));
  std::string label = kind == "corrected"       ? "corrigido"
                      : kind == "uncorrectable" ? "NÃO corrigido"
                      : kind == "fatal"         ? "fatal"
                      : kind.empty()            ? "other"
                                                : kind;
  std::string line = "WHEA " + label;
  if (e.id) line += fmt::format(" #{}", *e.id);
  if (!common::trim(e.message).empty()) line += " — " + collapsed(e.message, 160);
  Reaction r;
  r.log.push_back({std::move(line)});
  if (kind == "fatal" || kind == "uncorrectable") {
    add_error(e.id ? fmt::format("WHEA {} durante o teste (Id {})", label, *e.id)
                   : fmt::format("WHEA {} durante o teste", label));
  }
  return r;
}

}  // namespace orvo::verdict
