// Findings about drives, BitLocker, hardware-error events, the SSD under queue load and the volume
// benchmark.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "common/text.h"
#include "verdict/diagnostics_rules.h"

namespace orvo::verdict::detail {

void drive_findings(const Json& report, std::vector<Finding>& out) {
  for (const Json* drive : objects_in(report, "storage")) {
    std::string name = common::get_string(*drive, "model").value_or("");
    if (name.empty()) name = "Unidade";

    if (common::get_bool(*drive, "smart_passed") == false) {
      add(out, SEVERITY_CRITICAL, "SMART com falha — " + name,
          "A unidade informou falha preditiva.");
    }

    const auto spare = number(*drive, "available_spare_percent");
    const auto health = number(*drive, "health_remaining_percent");
    if (spare && *spare <= 10.0) {
      add(out, SEVERITY_CRITICAL, "Spare crítico — " + name,
          fmt::format("Available Spare: {}%. Reserva NAND esgotando — priorize troca.",
                      fixed(*spare, 0)));
    } else if (health && *health <= 10.0) {
      const auto wear = number(*drive, "wear_percent");
      const std::string wear_txt =
          wear ? fmt::format("Desgaste (Percentage Used): {}%. ", fixed(*wear, 0)) : "";
      const std::string spare_txt = spare ? fmt::format(" Spare ainda {}%.", fixed(*spare, 0)) : "";
      add(out, SEVERITY_WARNING, "Fim da endurance nominal — " + name,
          fmt::format("{}Restante estimado {}% (100−% Used). Não prova falha de mídia sozinho.{} "
                      "Troca preventiva / aviso ao cliente; FAIL só com verify/SMART/spare.",
                      wear_txt, fixed(*health, 0), spare_txt));
    } else if (health && *health <= 25.0) {
      add(out, SEVERITY_WARNING, "Endurance baixa — " + name,
          fmt::format("Restante estimado {}%. Planeje troca; não é FAIL automático.",
                      fixed(*health, 0)));
    }

    if (const auto temp = number(*drive, "temperature_c"); temp && *temp >= 70.0) {
      add(out, SEVERITY_WARNING, "Armazenamento quente — " + name,
          fmt::format("Temperatura registrada: {} °C.", fixed(*temp, 0)));
    }
    const auto media = positive_count(*drive, "media_errors");
    if (media) {
      add(out, SEVERITY_WARNING, "Erros de mídia históricos — " + name,
          fmt::format("Contador SMART: {} (FAIL se subir neste ciclo ou verify falhar).", *media));
    } else if (const auto log = positive_count(*drive, "data_integrity_errors")) {
      add(out, SEVERITY_WARNING, "Log de erros NVMe — " + name,
          fmt::format("Error Info Log Entries: {} (não é o mesmo que erros de mídia).", *log));
    }
    if (const auto n = positive_count(*drive, "reallocated_sectors")) {
      add(out, SEVERITY_WARNING, "Setores realocados históricos — " + name,
          fmt::format("Contador SMART: {}.", *n));
    }
    if (const auto n = positive_count(*drive, "pending_sectors")) {
      add(out, SEVERITY_WARNING, "Setores pendentes históricos — " + name,
          fmt::format("Contador SMART: {}.", *n));
    }
  }
}

void bitlocker_findings(const Json& report, std::vector<Finding>& out) {
  const auto volumes = objects_in(report, "bitlocker");
  std::vector<std::string> letters;
  std::set<std::string> methods;
  bool any_protected = false;
  for (const Json* v : volumes) {
    if (common::get_bool(*v, "protected") != true) continue;
    any_protected = true;
    if (letters.size() < 4) {
      const std::string mount = common::get_string(*v, "mount_point").value_or("");
      letters.push_back(mount.empty() ? "?" : mount);
    }
    const std::string method = common::get_string(*v, "encryption_method").value_or("");
    if (!method.empty()) methods.insert(method);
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
  const auto denied = std::find_if(volumes.begin(), volumes.end(), [](const Json* v) {
    return common::get_bool(*v, "query_ok") == false;
  });
  if (denied == volumes.end()) return;
  const std::string detail = common::get_string(**denied, "detail").value_or("");
  std::string message;
  if (common::to_lower(detail).find("admin") != std::string::npos) {
    message = "Abra o Orvo como administrador para validar BitLocker neste volume.";
  } else if (!detail.empty()) {
    message = detail;
  } else {
    message = "A API do Windows negou a consulta — abra o Orvo como administrador para validar.";
  }
  add(out, SEVERITY_WARNING, "BitLocker não confirmado", std::move(message));
}

void whea_findings(const Json& report, std::vector<Finding>& out) {
  std::size_t uncorrected = 0;
  std::size_t corrected = 0;
  for (const Json* e : objects_in(report, "whea_events")) {
    const std::string kind = common::to_lower(common::get_string(*e, "kind").value_or(""));
    if (kind == "fatal" || kind == "uncorrectable") ++uncorrected;
    if (kind == "corrected") ++corrected;
  }
  if (uncorrected > 0) {
    add(out, SEVERITY_CRITICAL, "WHEA: erro não corrigido durante o teste",
        fmt::format("{} evento(s) — Machine Check/ECC uncorrectable. Não aprovar sem investigar.",
                    uncorrected));
  } else if (corrected > 0) {
    add(out, SEVERITY_WARNING, "WHEA/ECC: erro corrigido sob carga",
        fmt::format("{} evento(s) corrected — monitore; não força FAIL sozinho.", corrected));
  }
}

void ssd_latency_findings(const Json& report, std::vector<Finding>& out) {
  const Json* queue = common::get_object(report, "storage_queue");
  const auto p99 = queue ? number(*queue, "latency_p99_ms") : std::nullopt;
  if (!p99) return;
  const double peak = number(*queue, "latency_peak_ms").value_or(0.0);
  std::optional<double> hottest;
  for (const Json* sample : objects_in(report, "samples")) {
    const auto t = number(*sample, "ssd_temp_c");
    if (t && *t >= 70.0 && (!hottest || *t > *hottest)) hottest = t;
  }
  if (*p99 >= 25.0 || peak >= 80.0) {
    std::string message =
        fmt::format("Fila NVMe sob carga: p99 {} ms · pico {} ms.", fixed(*p99, 1), fixed(peak, 1));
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

std::string message_or(const Json& j, std::string_view fallback) {
  const std::string m = common::get_string(j, "message").value_or("");
  return m.empty() ? std::string(fallback) : m;
}

std::string summary_or(const Json& j, std::string_view fallback) {
  const std::string m = common::get_string(j, "summary").value_or("");
  return m.empty() ? std::string(fallback) : m;
}

bool flag(const Json& j, std::string_view key) { return common::get_bool(j, key) == true; }

bool above_zero(const Json& j, std::string_view key) { return number(j, key).value_or(0.0) > 0.0; }

}  // namespace

void benchmark_findings(const Json& report, std::vector<Finding>& out) {
  const Json* bench = common::get_object(report, "storage_benchmark");
  if (!bench) return;
  if (common::get_bool(*bench, "verify_ok") == false) {
    add(out, SEVERITY_CRITICAL, "Verify de SSD falhou",
        fmt::format("Páginas divergentes: {}. Não trate como PASSOU — mídia/controlador sob "
                    "suspeita.",
                    shown(*bench, "verify_errors")));
  }
  if (const Json* delta = common::get_object(*bench, "smart_delta")) {
    if (above_zero(*delta, "hard_count")) {
      add(out, SEVERITY_CRITICAL, "SMART piorou durante o teste",
          "Contadores de mídia/realocação subiram sob carga.");
    } else if (above_zero(*delta, "warning_count")) {
      add(out, SEVERITY_WARNING, "Error Log NVMe subiu sob carga",
          "Não é o mesmo que erros de mídia — monitore; não força FAIL sozinho.");
    }
  }
  bool failed_now = false;
  if (const Json* st = common::get_object(*bench, "firmware_self_test")) {
    if (flag(*st, "failed") && flag(*st, "this_run")) {
      failed_now = true;
      add(out, SEVERITY_CRITICAL, "Self-test Short do firmware FALHOU",
          message_or(*st, "O disco reportou falha no autodiagnóstico."));
    } else if (flag(*st, "ok") && flag(*st, "this_run") && !flag(*st, "skipped")) {
      if (flag(*st, "opaque")) {
        add(out, SEVERITY_WARNING, "Self-test Short enviado (sem retorno do disco)",
            message_or(*st, "Comando aceito; este modelo não reporta progresso/histórico."));
      } else {
        add(out, SEVERITY_OK, "Self-test Short do firmware OK",
            message_or(*st, "Disco passou no teste interno."));
      }
    } else if (flag(*st, "skipped")) {
      const std::string m = common::get_string(*st, "message").value_or("");
      if (!m.empty()) add(out, SEVERITY_WARNING, "Self-test Short não rodou", m);
    }
  }
  if (const Json* diag = common::get_object(*bench, "smart_diag"); diag && !failed_now) {
    if (above_zero(*diag, "selftest_fail_count")) {
      add(out, SEVERITY_WARNING, "Histórico de self-test com falha",
          summary_or(*diag, "Há registros de falha no log (inventário)."));
    }
    if (above_zero(*diag, "error_count")) {
      add(out, SEVERITY_WARNING, "Log de erro do disco (histórico)",
          summary_or(*diag, "Há entradas no error log — aviso, não FAIL sozinho."));
    }
  }
}

}  // namespace orvo::verdict::detail
