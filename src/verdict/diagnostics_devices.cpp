// Findings about drives, BitLocker, hardware-error events, the SSD under queue load and the volume
// benchmark.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "common/text.h"
#include "verdict/diagnostics_rules.h"

namespace orvo::verdict::detail {

// Each drive passes through separate checks, so one drive can add several findings. Two groups are
// else-if chains that speak once at most: spare and endurance, where the gravest statement wins,
// and media errors and the error log. A drive can therefore give at most six findings.
void drive_findings(const RunEvidence& ev, std::vector<Finding>& out) {
  for (const StorageDevice& drive : ev.storage) {
    const std::string name = drive.model.value_or("").empty() ? "Unidade" : *drive.model;

    // Only an explicit false counts as a SMART failure; a drive without a SMART result gets no
    // statement here.
    if (drive.smart_passed == false) {
      add(out, SEVERITY_CRITICAL, "SMART com falha — " + name,
          "A unidade informou falha preditiva.");
    }

    const auto& spare = drive.available_spare_percent;
    const auto& health = drive.health_remaining_percent;
    // Spare is tested before endurance because it alone makes this group critical. With 8% spare
    // and 5% health only the spare finding appears. The limits are inclusive: 10.0 is already low.
    if (spare && *spare <= 10.0) {
      add(out, SEVERITY_CRITICAL, "Spare crítico — " + name,
          fmt::format("Available Spare: {}%. Reserva NAND esgotando — priorize troca.",
                      fixed(*spare, 0)));
    } else if (health && *health <= 10.0) {
      // Wear and spare are optional parts of the message. Each carries its own blank, after the
      // wear text and before the spare text, so a missing part leaves no doubled blank. With
      // health 7.5 and neither part the message starts "Restante estimado 8%".
      const auto& wear = drive.wear_percent;
      const std::string wear_txt =
          wear ? fmt::format("Desgaste (Percentage Used): {}%. ", fixed(*wear, 0)) : "";
      const std::string spare_txt = spare ? fmt::format(" Spare ainda {}%.", fixed(*spare, 0)) : "";
      add(out, SEVERITY_WARNING, "Fim da endurance nominal — " + name,
          fmt::format("{}Restante estimado {}% (100−% Used). Não prova falha de mídia sozinho.{} "
                      "Troca preventiva / aviso ao cliente; FAIL só com verify/SMART/spare.",
                      wear_txt, fixed(*health, 0), spare_txt));
    } else if (health && *health <= 25.0) {
      // Reached only with health above 10 and up to 25 inclusive, so the two endurance findings
      // never appear together for a drive.
      add(out, SEVERITY_WARNING, "Endurance baixa — " + name,
          fmt::format("Restante estimado {}%. Planeje troca; não é FAIL automático.",
                      fixed(*health, 0)));
    }

    if (drive.temperature_c && *drive.temperature_c >= 70.0) {
      add(out, SEVERITY_WARNING, "Armazenamento quente — " + name,
          fmt::format("Temperatura registrada: {} °C.", fixed(*drive.temperature_c, 0)));
    }
    // A missing counter and a zero counter both stay silent. The test also guards the dereferences
    // in the messages below.
    const auto above_zero = [](const std::optional<std::int64_t>& n) { return n && *n > 0; };
    // Media errors hide the error-log finding: with 2 media errors and 10 log entries only the
    // first is reported. Reallocated and pending sectors below are independent of this pair and of
    // each other.
    if (above_zero(drive.media_errors)) {
      add(out, SEVERITY_WARNING, "Erros de mídia históricos — " + name,
          fmt::format("Contador SMART: {} (FAIL se subir neste ciclo ou verify falhar).",
                      *drive.media_errors));
    } else if (above_zero(drive.data_integrity_errors)) {
      add(out, SEVERITY_WARNING, "Log de erros NVMe — " + name,
          fmt::format("Error Info Log Entries: {} (não é o mesmo que erros de mídia).",
                      *drive.data_integrity_errors));
    }
    if (above_zero(drive.reallocated_sectors)) {
      add(out, SEVERITY_WARNING, "Setores realocados históricos — " + name,
          fmt::format("Contador SMART: {}.", *drive.reallocated_sectors));
    }
    if (above_zero(drive.pending_sectors)) {
      add(out, SEVERITY_WARNING, "Setores pendentes históricos — " + name,
          fmt::format("Contador SMART: {}.", *drive.pending_sectors));
    }
  }
}

// Adds one finding at most. A protected volume outranks failed queries, so C: denied and D:
// protected gives only "BitLocker ativo — D:".
void bitlocker_findings(const RunEvidence& ev, std::vector<Finding>& out) {
  std::vector<std::string> letters;
  std::set<std::string> methods;
  bool any_protected = false;
  for (const BitLockerVolume& v : ev.bitlocker) {
    if (v.protected_ != true) continue;
    any_protected = true;
    // The title names four volumes at most, but the loop goes on, so the encryption methods of
    // later protected volumes still reach the message. The set keeps each method once, in sorted
    // order.
    if (letters.size() < 4) letters.push_back(v.mount_point.empty() ? "?" : v.mount_point);
    if (!v.encryption_method.value_or("").empty()) methods.insert(*v.encryption_method);
  }
  if (any_protected) {
    const std::string methods_txt =
        methods.empty() ? "" : " · " + common::join({methods.begin(), methods.end()}, ", ");
    add(out, SEVERITY_WARNING, "BitLocker ativo — " + common::join(letters, ", "),
        "Volume criptografado detectado. Guarde a chave de recuperação antes de "
        "formatar/clonar/trocar SSD." +
            methods_txt);
    return;
  }
  // Only the first volume whose query failed supplies the message. If C: failed without a detail
  // and D: failed with "admin", the general text is shown and D:'s detail is never read.
  const auto denied = std::find_if(ev.bitlocker.begin(), ev.bitlocker.end(),
                                   [](const BitLockerVolume& v) { return !v.query_ok; });
  if (denied == ev.bitlocker.end()) return;
  const std::string detail = denied->detail.value_or("");
  std::string message;
  // The match is a case-blind substring, so "Administrador" counts too. A fixed instruction then
  // replaces the detail; any other non-empty detail is shown unchanged.
  if (common::to_lower(detail).find("admin") != std::string::npos) {
    message = "Abra o Orvo como administrador para validar BitLocker neste volume.";
  } else if (!detail.empty()) {
    message = detail;
  } else {
    message = "A API do Windows negou a consulta — abra o Orvo como administrador para validar.";
  }
  add(out, SEVERITY_WARNING, "BitLocker não confirmado", std::move(message));
}

// What an event is, in the words of its source: the kernel log names the machine check, the
// memory controller or the PCIe link; Windows' own events only say machine check or ECC.
std::string_view whea_source_words(const WheaEvent& e) {
  // Providers are compared exactly, letter case included, and anything else takes the general
  // words at the end. The returned views point at literals, so they outlive the event.
  if (e.provider == "mce") return "Machine Check";
  if (e.provider == "EDAC") return "ECC de memória";
  if (e.provider == "PCIe AER") return "PCIe AER";
  if (e.provider == "APEI GHES") return "erro de hardware (firmware)";
  return "Machine Check/ECC";
}

// Fatal and uncorrectable events share one count and one critical finding. Corrected events speak
// only when that count is zero: one fatal and five corrected events report "1 evento(s)" and leave
// the five out.
void whea_findings(const RunEvidence& ev, std::vector<Finding>& out) {
  using Kind = diskevents::WheaEventKind;
  std::size_t uncorrected = 0;
  std::size_t corrected = 0;
  std::vector<std::string> sources;
  for (const WheaEvent& e : ev.whea_events) {
    if (e.kind == Kind::fatal || e.kind == Kind::uncorrectable) {
      ++uncorrected;
      const std::string words(whea_source_words(e));
      // The linear search lists each wording once in order of first appearance. Three "mce" events
      // and one "EDAC" event give "Machine Check, ECC de memória" beside a count of 4.
      if (std::find(sources.begin(), sources.end(), words) == sources.end()) {
        sources.push_back(words);
      }
    }
    if (e.kind == Kind::corrected) ++corrected;
  }
  if (uncorrected > 0) {
    add(out, SEVERITY_CRITICAL, "WHEA: erro não corrigido durante o teste",
        fmt::format("{} evento(s) — {} uncorrectable. Não aprovar sem investigar.", uncorrected,
                    common::join(sources, ", ")));
  } else if (corrected > 0) {
    add(out, SEVERITY_WARNING, "WHEA/ECC: erro corrigido sob carga",
        fmt::format("{} evento(s) corrected — monitore; não força FAIL sozinho.", corrected));
  }
}

// Adds one finding at most: slow latency comes first and takes the SSD heat into its message,
// while heat alone gets its own finding. Without a saved p99 even a 90 °C sample stays silent.
void ssd_latency_findings(const Json& report, const RunEvidence& ev, std::vector<Finding>& out) {
  // The queue record reads a missing p99 as 0 ms; a report without one measured no queue load,
  // so its presence is looked up in the report.
  const Json* queue = common::get_object(report, "storage_queue");
  if (!ev.storage_queue || !queue || !common::get_number(*queue, "latency_p99_ms")) return;
  const double p99 = ev.storage_queue->latency_p99_ms;
  const double peak = ev.storage_queue->latency_peak_ms;
  std::optional<double> hottest;
  for (const Json* sample : objects_in(report, "samples")) {
    const auto t = common::get_number(*sample, "ssd_temp_c");
    // Samples below 70 °C are never stored, so an empty `hottest` means the SSD was not hot.
    // Samples of 70.0 and 76.5 leave 76.5.
    if (t && *t >= 70.0 && (!hottest || *t > *hottest)) hottest = t;
  }
  // Either limit is enough, and both are inclusive: p99 3.0 ms with a peak of 80.0 ms counts as
  // slow.
  if (p99 >= 25.0 || peak >= 80.0) {
    std::string message =
        fmt::format("Fila NVMe sob carga: p99 {} ms · pico {} ms.", fixed(p99, 1), fixed(peak, 1));
    if (hottest) {
      message +=
          fmt::format(" SSD chegou a {}°C — stutter de jogo/boot pode ser throttle térmico do SSD.",
                      fixed(*hottest, 0));
    }
    add(out, SEVERITY_WARNING, "Latência de SSD elevada sob carga", std::move(message));
  } else if (hottest) {
    add(out, SEVERITY_WARNING, "SSD quente sob Completo",
        fmt::format("Temperatura do SSD atingiu {}°C com GPU/CPU em stress — monitore throttle "
                    "térmico do NVMe.",
                    fixed(*hottest, 0)));
  }
}

namespace {

std::string or_else(const std::string& text, std::string_view fallback) {
  return text.empty() ? std::string(fallback) : text;
}

// The order of the branches decides. A failure in this run speaks even when the test is flagged as
// skipped; a pass needs `ok`, `this_run` and no skip. A skipped test is mentioned only with a
// message, as no fallback text exists for it, and an old successful result adds nothing.
void self_test_findings(const diskevents::SelfTestRunResult& st, bool skipped,
                        std::vector<Finding>& out) {
  if (st.failed_this_run()) {
    add(out, SEVERITY_CRITICAL, "Self-test Short do firmware FALHOU",
        or_else(st.message, "O disco reportou falha no autodiagnóstico."));
  } else if (st.ok && st.this_run && !skipped) {
    // An accepted command without any result from the drive is a warning, since it gives no
    // evidence of a pass.
    if (st.outcome == diskevents::SelfTestRunResult::Outcome::opaque) {
      add(out, SEVERITY_WARNING, "Self-test Short enviado (sem retorno do disco)",
          or_else(st.message, "Comando aceito; este modelo não reporta progresso/histórico."));
    } else {
      add(out, SEVERITY_OK, "Self-test Short do firmware OK",
          or_else(st.message, "Disco passou no teste interno."));
    }
  } else if (skipped && !st.message.empty()) {
    add(out, SEVERITY_WARNING, "Self-test Short não rodou", st.message);
  }
}

}  // namespace

// Works from the parsed record, but goes back to the saved JSON where the record's defaults would
// blur a missing member with a real value.
void benchmark_findings(const Json& report, const RunEvidence& ev, std::vector<Finding>& out) {
  const Json* saved = common::get_object(report, "storage_benchmark");
  if (!saved) return;
  // A benchmark object that only holds the drive's self-test is no benchmark of the run, yet its
  // self-test and SMART log still count here.
  const BenchmarkResult bench =
      ev.storage_benchmark ? *ev.storage_benchmark : diskevents::benchmark_result_from_json(*saved);
  if (bench.verify_ok == false) {
    // A missing page count reads as 0, which would claim none diverged.
    const bool counted = common::get_number(*saved, "verify_errors").has_value();
    add(out, SEVERITY_CRITICAL, "Verify de SSD falhou",
        fmt::format("Páginas divergentes: {}. Não trate como PASSOU — mídia/controlador sob "
                    "suspeita.",
                    counted ? std::to_string(bench.verify_errors) : std::string("?")));
  }
  // A rise in the hard counters hides the warning counters; absent counts read as zero.
  if (const auto& delta = bench.smart_delta) {
    // Only the hard count speaks: the older `count` key is not read here.
    if (delta->hard_count.value_or(0) > 0) {
      add(out, SEVERITY_CRITICAL, "SMART piorou durante o teste",
          "Contadores de mídia/realocação subiram sob carga.");
    } else if (delta->warning_count.value_or(0) > 0) {
      add(out, SEVERITY_WARNING, "Error Log NVMe subiu sob carga",
          "Não é o mesmo que erros de mídia — monitore; não força FAIL sozinho.");
    }
  }
  // A self-test failure of this run suppresses the log history below, so that the drive's old log
  // entries do not add warnings beside the critical finding.
  bool failed_now = false;
  if (const auto& st = bench.firmware_self_test) {
    failed_now = st->failed_this_run();
    // The record's outcome reads a finished run without a log entry as skipped; the saved flag
    // tells the two apart.
    const Json* saved_st = common::get_object(*saved, "firmware_self_test");
    const bool skipped = saved_st && common::get_bool(*saved_st, "skipped") == true;
    self_test_findings(*st, skipped, out);
  }
  if (const auto& diag = bench.smart_diag; diag && !failed_now) {
    // The two history counts are tested separately and share one summary. If both are above zero,
    // the same summary text appears under both titles.
    if (diag->selftest_fail_count > 0) {
      add(out, SEVERITY_WARNING, "Histórico de self-test com falha",
          or_else(diag->summary, "Há registros de falha no log (inventário)."));
    }
    if (diag->error_count > 0) {
      add(out, SEVERITY_WARNING, "Log de erro do disco (histórico)",
          or_else(diag->summary, "Há entradas no error log — aviso, não FAIL sozinho."));
    }
  }
}

}  // namespace orvo::verdict::detail
