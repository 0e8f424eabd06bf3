#include "verdict/diagnostics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <unordered_set>

#include "common/numbers.h"
#include "common/text.h"
#include "inventory/ram_pair.h"
#include "verdict/diagnostics_rules.h"
#include "verdict/error_match.h"
#include "verdict/fault_locus.h"
#include "verdict/run_records.h"
#include "verdict/settled_result.h"

namespace orvo::verdict {
namespace detail {

namespace {

bool has(std::string_view s, std::string_view phrase) {
  return s.find(phrase) != std::string_view::npos;
}

}  // namespace

FindingFlags finding_flags(const Json& report, const RunEvidence& ev) {
  FindingFlags f;
  f.result = common::to_upper(common::get_string(report, "result").value_or(""));
  f.test = common::to_upper(common::get_string(report, "test").value_or(""));
  f.elapsed = common::get_number(report, "elapsed_seconds").value_or(0.0);
  const bool stopped = f.result == "ABORTED" || f.result == "INTERRUPTED";
  f.short_stop = stopped && f.elapsed < 90.0;
  f.memory_test = has(f.test, "MEMÓRIA") || has(f.test, "MEMORIA");
  f.memory_run = f.memory_test || has(f.test, "COMPLETO");
  f.storage_test = has(f.test, "ARMAZEN") || has(f.test, "SSD") || common::trim(f.test) == "DISCO";
  f.power_test = (has(f.test, "BATERIA") || has(f.test, "COMPLETO") || has(f.test, "CPU") ||
                  has(f.test, "GPU")) &&
                 !f.storage_test;
  f.drive_notes = f.storage_test || has(f.test, "COMPLETO");
  for (const MatsCycle& cycle : ev.mats_cycles) f.cycle_errors += cycle.total_errors.value_or(0);
  f.errors = ev.errors;
  f.ram_error_present = std::any_of(f.errors.begin(), f.errors.end(), [](const std::string& t) {
    return looks_like_ram_pattern_error(t);
  });
  return f;
}

void add(std::vector<Finding>& out, std::string_view severity, std::string title,
         std::string message) {
  out.push_back({std::string(severity), std::move(title), std::move(message)});
}

std::vector<const Json*> objects_in(const Json& j, std::string_view key) {
  std::vector<const Json*> out;
  if (const Json* list = common::get_array(j, key)) {
    for (const auto& item : *list) {
      if (item.is_object()) out.push_back(&item);
    }
  }
  return out;
}

std::string fixed(double x, int decimals) { return common::format_fixed(x, decimals); }

std::string shown(const Json& j, std::string_view key) {
  if (!j.is_object()) return "?";
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "?";
  return text_or_json(*it);
}

std::string shown(std::optional<std::int64_t> count) {
  return count ? std::to_string(*count) : std::string("?");
}

std::optional<double> peak_of_samples(const Json& report, std::string_view key) {
  std::optional<double> peak;
  for (const Json* sample : objects_in(report, "samples")) {
    if (const auto v = common::get_number(*sample, key); v && (!peak || *v > *peak)) peak = v;
  }
  return peak;
}

}  // namespace detail

// The report key order puts the locus before the findings and the report files, so a locus
// found on a report that already has those goes in ahead of them.
void store_fault_locus(Json& report, const FaultLocus& locus) {
  if (!report.is_object()) return;
  if (report.contains("fault_locus")) {
    report["fault_locus"] = to_json(locus);
    return;
  }
  const bool later_keys = report.contains("findings") || report.contains("report_files") ||
                          report.contains("verdict_override");
  if (!later_keys) {
    report["fault_locus"] = to_json(locus);
    return;
  }
  Json rebuilt = Json::object();
  for (auto& [key, value] : report.items()) {
    if (!rebuilt.contains("fault_locus") &&
        (key == "findings" || key == "report_files" || key == "verdict_override")) {
      rebuilt["fault_locus"] = to_json(locus);
    }
    rebuilt[key] = std::move(value);
  }
  report = std::move(rebuilt);
}

namespace {

using common::get_number;
using detail::add;
using detail::FindingFlags;
using detail::fixed;
using detail::objects_in;

void locus_finding(const Json& report, std::vector<Finding>& out,
                   std::optional<FaultLocus>* found_locus) {
  std::optional<FaultLocus> locus;
  if (const Json* stored = common::get_object(report, "fault_locus")) {
    locus = fault_locus_from_json(*stored);
  } else {
    locus = classify_fault_locus(report);
    if (found_locus) *found_locus = locus;
  }
  if (!locus || locus->title.empty()) return;
  const bool hard = locus->locus == LOCUS_RAM || locus->locus == LOCUS_VRAM ||
                    locus->locus == LOCUS_DISCO || locus->locus == LOCUS_GPU_INSTAVEL;
  std::string title = locus->title;
  if (!locus->confidence.empty()) title += " (" + locus->confidence + ")";
  add(out, hard ? SEVERITY_CRITICAL : SEVERITY_WARNING, std::move(title), locus->advice);
}

// Lower case with every run of white space made one blank, ends trimmed; all storage verify
// failures share one key, however they are worded.
std::string error_key(const std::string& text) {
  const std::string lower = common::to_lower(text);
  std::string key;
  bool gap = false;
  for (const char c : lower) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      gap = !key.empty();
      continue;
    }
    if (gap) key += ' ';
    gap = false;
    key += c;
  }
  if (key.find("verify falhou") != std::string::npos) return "disco verify falhou";
  return key;
}

std::string first_joined(const std::vector<std::string>& texts, std::size_t n) {
  std::vector<std::string> head(texts.begin(), texts.begin() + std::min(n, texts.size()));
  return common::join(head, "; ");
}

void error_findings(const FindingFlags& f, std::vector<Finding>& out) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> hard, oom, soft, internal;
  for (const auto& text : f.errors) {
    const std::string key = error_key(text);
    // A blank entry names nothing; as a hard text it would make an empty critical finding.
    if (key.empty() || !seen.insert(key).second) continue;
    if (looks_like_ram_oom(text)) {
      oom.push_back(text);
    } else if (looks_like_internal_error(text)) {
      internal.push_back(text);
    } else if (looks_like_soft_incomplete_gpu(text) || looks_like_unwritable_volume(text)) {
      soft.push_back(text);
    } else {
      hard.push_back(text);
    }
  }
  if (!hard.empty()) {
    add(out, SEVERITY_CRITICAL, "Falhas durante o teste", first_joined(hard, 5));
    const auto ram = std::find_if(hard.begin(), hard.end(), [](const std::string& t) {
      return looks_like_ram_pattern_error(t);
    });
    if (ram != hard.end()) {
      add(out, SEVERITY_CRITICAL, "Erro de memória RAM",
          "A verificação de padrões encontrou dado corrompido. Suspeita de módulo defeituoso, "
          "contato do soquete, IMC/overclock ou XMP/EXPO instável. Detalhe: " +
              common::cut_codepoints(*ram, 160));
    }
  }
  if (!oom.empty()) {
    add(out, SEVERITY_WARNING, "RAM: memória livre insuficiente (não prova módulo)",
        "Não foi possível alocar o alvo para um padrão — feche programas ou reduza a meta %. "
        "Detalhe: " +
            common::cut_codepoints(oom.front(), 160));
  }
  if (!soft.empty()) {
    add(out, SEVERITY_WARNING, "Etapa incompleta (sem falha dura)", first_joined(soft, 5));
  }
  if (!internal.empty()) {
    add(out, SEVERITY_WARNING, "Erro interno do programa (não prova falha de hardware)",
        "Um worker parou por falha do próprio programa; repita o teste. Detalhe: " +
            common::cut_codepoints(first_joined(internal, 3), 240));
  }
}

bool unfinished_result(const std::string& result) {
  return result == "ABORTED" || result == "INTERRUPTED" || result == "INCONCLUSIVE" ||
         result == "INCONCLUSIVO";
}

void ram_run_findings(const Json& report, const RunEvidence& ev, const FindingFlags& f,
                      std::vector<Finding>& out) {
  // The RAM figures read 0 when a report leaves them out; a report without a coverage figure
  // (or a pass count) says nothing about them, so their presence is looked up in the report.
  const Json* ram = common::get_object(report, "ram_stress");
  if (!f.memory_run || !ram || !get_number(*ram, "coverage_percent")) return;
  const double coverage = ev.ram_stress.coverage_percent;
  const std::int64_t errors = ev.ram_stress.errors;
  // The saved coverage adds up the passes (500 is five whole passes); the technician reads the
  // share of the target tested, and the passes apart.
  const double share = std::clamp(coverage, 0.0, 100.0);
  if ((f.result == "ABORTED" || f.result == "INTERRUPTED") && !f.ram_error_present) {
    add(out, errors == 0 ? SEVERITY_OK : SEVERITY_WARNING, "Teste de RAM interrompido",
        fmt::format("Alvo testado {}% · {} pass(es) · erros de padrão {}. Sem veredito final — "
                    "para caçar BSOD deixe rodar 4 passes ou mais.",
                    fixed(share, 0), ev.ram_stress.passes, errors));
  } else if (f.result == "PASS") {
    const bool passes = get_number(*ram, "passes").has_value();
    add(out, SEVERITY_OK, "RAM sem falha de padrão neste ciclo",
        fmt::format("Alvo testado {}%{} sem divergência escrito≠lido.", fixed(share, 0),
                    passes ? fmt::format(" · {} pass(es)", ev.ram_stress.passes) : std::string()));
  }
}

void bench_advice_findings(const FindingFlags& f, std::vector<Finding>& out) {
  if (!f.memory_test || !unfinished_result(f.result) || f.ram_error_present) return;
  add(out, SEVERITY_INFO, "Bancada: MemTest86+ (boot)",
      "Se OOM ou suspeita fraca no Windows, confirme com MemTest86+ em pendrive (2–4 passes). O "
      "Orvo Vantrex não embute ISO — é dica de bancada.");
  add(out, SEVERITY_INFO, "Congelamento = sinal forte",
      "Se o PC travar no Completo/Caça (pressão de memória) ou em outro teste de memória, trate "
      "como suspeita forte de DIMM/timings — mesmo sem escrito≠lido no log.");
}

void module_pair_findings(const Json& report, const RunEvidence& ev, const FindingFlags& f,
                          std::vector<Finding>& out) {
  if (!f.memory_run) return;
  const Json* inventory = common::get_object(report, "inventory");
  const Json* memory = inventory ? common::get_object(*inventory, "memory") : nullptr;
  const Json* modules = memory ? common::get_array(*memory, "modules") : nullptr;
  if (!modules) return;
  const auto pair = inventory::asymmetric_ram_capacities(*modules);
  if (!pair) return;
  const double coverage = ev.ram_stress.coverage_percent;
  const bool stressed =
      f.ram_error_present || f.result == "FAIL" || (unfinished_result(f.result) && coverage > 0.0);
  if (!stressed) return;
  add(out, SEVERITY_WARNING, "Suspeita de par/IMC (capacidades diferentes)",
      "Inventário " + pair->sizes_txt +
          ". Com erro ou interrupção sob stress, teste cada módulo sozinho. Sozinho OK + junto "
          "ruim = par/IMC, não necessariamente DIMM morto. Não altera o veredito sozinho.");
}

void ram_consumer_findings(const Json& report, const RunEvidence& ev, const FindingFlags& f,
                           std::vector<Finding>& out) {
  // The snapshot's record reads a missing figure as 0 and drops list items that are no records.
  // A report that lists only such items still gets the note, and a figure it lacks is shown as
  // unknown rather than 0, so those are looked up in the report.
  const Json* snapshot = common::get_object(report, "ram_consumers");
  const Json* listed = snapshot ? common::get_array(*snapshot, "top") : nullptr;
  if (!f.memory_test || !ev.ram_consumers || !listed || listed->empty()) return;
  const RamConsumerSnapshot& consumers = *ev.ram_consumers;
  const auto saved_rows = objects_in(*snapshot, "top");  // one per group, in the same order
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < consumers.top.size() && rows.size() < 8; ++i) {
    const engines::ConsumerGroup& group = consumers.top[i];
    const bool measured = i < saved_rows.size() && get_number(*saved_rows[i], "mb");
    rows.push_back(fmt::format("{} {}{}", group.name.empty() ? "?" : group.name,
                               group.count > 1 ? fmt::format("×{} ", group.count) : "",
                               measured ? fixed(group.mb, 0) + " MB" : std::string("?")));
  }
  std::string message;
  if (get_number(*snapshot, "free_gb")) {
    message = fmt::format("Livre ~{} GB. ", fixed(consumers.free_gb, 1));
  }
  message += rows.empty() ? std::string("sem destaques") : common::join(rows, " · ");
  add(out, SEVERITY_INFO, "Apps em memória (antes do stress)", std::move(message));
}

void throttling_findings(const Json& report, const FindingFlags& f, std::vector<Finding>& out) {
  const auto events = objects_in(report, "throttling_events");
  if (events.empty() || f.short_stop || f.memory_test || f.storage_test) return;
  const auto any_flag = [&](std::string_view key) {
    return std::any_of(events.begin(), events.end(),
                       [&](const Json* e) { return common::get_bool(*e, key) == true; });
  };
  if (any_flag("thermal")) {
    add(out, SEVERITY_WARNING, "Throttling térmico detectado",
        "O clock permaneceu reduzido sob carga junto de temperatura próxima ao limite "
        "configurado. Não é FAIL sozinho — só abort por limite térmico configura FAIL.");
  } else if (any_flag("power_related")) {
    add(out, SEVERITY_WARNING, "Throttling relacionado à alimentação",
        "Houve queda sustentada de clock sob carga associada à bateria ou alerta do adaptador.");
  } else {
    add(out, SEVERITY_WARNING, "Queda sustentada de clock",
        "O processador operou muito abaixo do clock nominal sob carga. A causa não pôde ser "
        "determinada.");
  }
}

void power_findings(const Json& report, const FindingFlags& f, std::vector<Finding>& out) {
  if (!f.power_test) return;
  if (const Json* adapter = common::get_object(report, "adapter")) {
    const std::string warning = common::get_string(*adapter, "warning").value_or("");
    if (!warning.empty()) add(out, SEVERITY_WARNING, "Identificação do carregador", warning);
  }
  if (const Json* battery = common::get_object(report, "battery")) {
    if (const auto wear = get_number(*battery, "wear_percent"); wear && *wear >= 30.0) {
      add(out, SEVERITY_WARNING, "Bateria desgastada",
          fmt::format("Desgaste estimado em {}%.", fixed(*wear, 1)));
    }
  }
}

// The configured limit, 90 °C when it is missing, zero or no number, held to 70..110 °C.
double temperature_limit(const Json& report, std::string_view key) {
  const auto v = get_number(report, key);
  const double limit = v && *v != 0.0 ? *v : 90.0;
  return std::clamp(limit, 70.0, 110.0);
}

void temperature_findings(const Json& report, const FindingFlags& f, bool gpu,
                          std::vector<Finding>& out) {
  const bool thermal_abort = std::any_of(f.errors.begin(), f.errors.end(), [](const auto& t) {
    const std::string lower = common::to_lower(t);
    return lower.find("limite térmico") != std::string::npos ||
           lower.find("limite termico") != std::string::npos;
  });
  const double limit = temperature_limit(report, gpu ? "gpu_temp_limit_c" : "cpu_temp_limit_c");
  const auto peak =
      detail::peak_of_samples(report, gpu ? "gpu_temperature_c" : "cpu_temperature_c");
  if (!peak) return;
  const std::string unit = gpu ? "GPU" : "CPU";
  const std::string p = fixed(*peak, 1);
  const std::string l = fixed(limit, 0);
  if (*peak >= limit) {
    if (thermal_abort) {
      add(out, SEVERITY_CRITICAL, "Limite térmico " + unit + " atingido",
          fmt::format("Pico {} °C ≥ limite configurado {} °C (abort).", p, l));
    } else {
      add(out, SEVERITY_WARNING, "Pico térmico " + unit + " no limite",
          fmt::format("Pico {} °C ≥ limite {} °C — sem abort registrado; não força FALHOU sozinho.",
                      p, l));
    }
  } else if (*peak >= limit - 5.0) {
    if (gpu) {
      add(out, SEVERITY_WARNING, "GPU quente (dentro do limite)",
          fmt::format("Pico {} °C — limite configurado {} °C.", p, l));
    } else if (!f.storage_test) {
      add(out, SEVERITY_WARNING, "CPU quente (dentro do limite)",
          fmt::format("Pico {} °C — limite {} °C (ainda {} °C abaixo do corte).", p, l,
                      fixed(limit - *peak, 1)));
    } else {
      add(out, SEVERITY_WARNING, "CPU quente (abaixo do limite)",
          fmt::format("Pico {} °C / limite {} °C. Nota térmica — não invalida o veredito do SSD.",
                      p, l));
    }
  }
}

void cpu_residual_findings(const FindingFlags& f, std::vector<Finding>& out) {
  const bool residual = std::any_of(f.errors.begin(), f.errors.end(), [](const std::string& t) {
    return looks_like_cpu_residual(t);
  });
  if (!residual) return;
  add(out, SEVERITY_CRITICAL, "CPU residual GEMM/FFT",
      "Divergência no perfil Estabilidade — suspeita de núcleo/voltagem. Confirme com Prime95 "
      "Small FFTs se precisar.");
}

void memory_pressure_findings(const Json& report, const FindingFlags& f,
                              std::vector<Finding>& out) {
  const auto peak = detail::peak_of_samples(report, "memory_percent");
  if (!peak || *peak < 92.0) return;
  const std::string p = fixed(*peak, 0);
  if (f.memory_test) {
    add(out, SEVERITY_OK, "RAM sob carga (esperado)",
        fmt::format("Uso chegou a {}% — normal no stress de Memória. O que importa é erro de "
                    "padrão / BSOD, não o % em si.",
                    p));
  } else {
    add(out, SEVERITY_WARNING, "Memória sob pressão alta",
        fmt::format("Uso de RAM chegou a {}%. Em PCs com tela azul 0x50/Hypervisor, repita o teste "
                    "de Memória por mais tempo.",
                    p));
  }
}

}  // namespace

Json to_json(const Finding& f) {
  Json j = Json::object();
  j["severity"] = f.severity;
  j["title"] = f.title;
  j["message"] = f.message;
  return j;
}

Json to_json(const std::vector<Finding>& findings) {
  Json j = Json::array();
  for (const auto& f : findings) j.push_back(to_json(f));
  return j;
}

Finding finding_from_json(const Json& j) {
  return {common::get_string(j, "severity").value_or(""),
          common::get_string(j, "title").value_or(""),
          common::get_string(j, "message").value_or("")};
}

std::vector<Finding> findings_from_json(const Json& list) {
  std::vector<Finding> out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (item.is_object()) out.push_back(finding_from_json(item));
  }
  return out;
}

std::vector<Finding> build_findings(const Json& report, std::optional<FaultLocus>* found_locus) {
  std::vector<Finding> out;
  if (found_locus) found_locus->reset();
  // Ill-typed reports read as empty: the rules only see members of an object.
  static const Json kEmpty = Json::object();
  if (report.is_object()) locus_finding(report, out, found_locus);
  const Json& r = report.is_object() ? report : kEmpty;
  const RunEvidence ev = run_evidence_from_json(r);
  const FindingFlags f = detail::finding_flags(r, ev);

  error_findings(f, out);
  ram_run_findings(r, ev, f, out);
  bench_advice_findings(f, out);
  module_pair_findings(r, ev, f, out);
  ram_consumer_findings(r, ev, f, out);
  throttling_findings(r, f, out);
  power_findings(r, f, out);
  if (f.drive_notes) detail::drive_findings(ev, out);
  detail::bitlocker_findings(ev, out);
  detail::whea_findings(ev, out);
  detail::vram_scan_findings(ev, f, out);
  detail::driver_event_findings(ev, f, out);
  detail::gpu_restart_findings(ev, out);
  detail::ssd_latency_findings(r, ev, out);
  detail::benchmark_findings(r, ev, out);
  detail::soft_alert_findings(ev, f, out);
  detail::hard_stress_findings(ev, out);
  detail::serious_alert_findings(ev, f, out);
  detail::gpu_verdict_findings(r, out);
  detail::allocation_findings(ev, out);
  if (f.storage_test) {
    if (ev.storage_benchmark && ev.storage_benchmark->verify_ok == true) {
      add(out, SEVERITY_OK, "Verify OK · SMART estável",
          "Padrões gravados = lidos. Sem piora de SMART neste ciclo.");
    }
  }
  temperature_findings(r, f, /*gpu=*/false, out);
  cpu_residual_findings(f, out);
  if (!f.storage_test) temperature_findings(r, f, /*gpu=*/true, out);
  memory_pressure_findings(r, f, out);

  // A run made inconclusive by counts that cannot be true: they prove nothing, so no finding may
  // call it clean, and one names them.
  const bool made_inconclusive =
      common::get_string(r, "verdict_override").value_or("") == OVERRIDE_INVALID_EVIDENCE;
  if (const auto invalid =
          made_inconclusive ? invalid_evidence_reasons(r) : std::vector<std::string>{};
      !invalid.empty()) {
    std::erase_if(out,
                  [](const Finding& x) { return common::to_lower(x.severity) == SEVERITY_OK; });
    std::vector<std::string> head(invalid.begin(),
                                  invalid.begin() + std::min<std::size_t>(3, invalid.size()));
    add(out, SEVERITY_WARNING, std::string(INVALID_EVIDENCE_FINDING), common::join(head, "; "));
  }

  if (out.empty()) {
    if (f.short_stop) {
      add(out, SEVERITY_OK, "Ciclo curto — sem veredito",
          "O teste foi parado cedo demais para concluir. Rode de novo até o fim.");
    } else {
      add(out, SEVERITY_OK, "Nenhuma anomalia evidente neste ciclo",
          "As métricas coletadas ficaram dentro dos critérios. Em falhas aleatórias (tela azul), "
          "isso não descarta RAM/driver — rode COMPLETO por mais tempo.");
    }
  }
  return out;
}

}  // namespace orvo::verdict
