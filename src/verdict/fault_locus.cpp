#include "verdict/fault_locus.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "verdict/error_match.h"
#include "verdict/run_records.h"

namespace orvo::verdict {
namespace {

bool is_vram_alert(const GpuAlert& a) {
  switch (a.kind) {
    case GpuAlertKind::pcie_fail:
    case GpuAlertKind::vram_hold:
    case GpuAlertKind::compute_nan:
    case GpuAlertKind::mats_errors:
    case GpuAlertKind::compute_fail:
      return true;
    default:
      return false;
  }
}

bool is_driver_reset(const GpuWindowsEvent& e) {
  using diskevents::GpuEventKind;
  return e.kind == GpuEventKind::tdr || e.kind == GpuEventKind::xid ||
         e.kind == GpuEventKind::reset;
}

struct Signals {
  bool ram = false;
  bool vram = false;
  bool tdr = false;
  bool disk = false;
  bool cpu_thermal = false;
  bool gpu_thermal = false;
  std::int64_t ram_errors = 0;
  std::int64_t cycle_errors = 0;
  bool verify_failed = false;

  bool any_hard() const { return ram || vram || tdr || disk || gpu_thermal; }
};

Signals read_signals(const RunEvidence& ev) {
  Signals s;
  s.ram_errors = ev.ram_stress.errors;
  const auto& errors = ev.errors;

  // An out-of-memory text or a worker's own software fault never counts as evidence of a bad
  // module, nor of a bad disk.
  std::vector<std::string> pattern_texts;
  for (const auto& text : errors) {
    if (!looks_like_ram_oom(text) && !looks_like_internal_error(text) &&
        !looks_like_unwritable_volume(text)) {
      pattern_texts.push_back(text);
    }
  }
  s.ram = s.ram_errors > 0;
  if (!s.ram) {
    s.ram = std::any_of(pattern_texts.begin(), pattern_texts.end(), [](const std::string& t) {
      const std::string lower = common::to_lower(t);
      return common::contains_any(lower, {"escrito", "falha de verificação", "falha de padrao",
                                          "falha de padrão"}) &&
             lower.find("vram") == std::string::npos;
    });
  }
  if (!s.ram) {
    s.ram = std::any_of(pattern_texts.begin(), pattern_texts.end(),
                        [](const std::string& t) { return looks_like_ram_pattern_error(t); });
  }

  for (const MatsCycle& cycle : ev.mats_cycles) s.cycle_errors += cycle.total_errors.value_or(0);
  const std::string summary = common::to_lower(ev.mats_summary);
  const bool summary_errors = common::contains_any(summary, {"erro", "fail"}) &&
                              !summary.starts_with("ok") && !summary.starts_with("não test") &&
                              !summary.starts_with("nao test");
  s.vram = s.cycle_errors > 0 || summary_errors ||
           std::any_of(ev.gpu_alerts.begin(), ev.gpu_alerts.end(), is_vram_alert);

  s.tdr =
      std::any_of(ev.gpu_windows_events.begin(), ev.gpu_windows_events.end(), is_driver_reset) ||
      !ev.gpu_tdr_timeline.empty();

  s.verify_failed = ev.storage_benchmark && ev.storage_benchmark->verify_ok == false;
  s.disk = s.verify_failed ||
           std::any_of(pattern_texts.begin(), pattern_texts.end(), [](const std::string& t) {
             return common::contains_any(common::to_upper(t), {"DISCO", "SMART", "VERIFY"});
           });

  for (const auto& text : errors) {
    const std::string lower = common::to_lower(text);
    s.cpu_thermal =
        s.cpu_thermal || common::contains_any(lower, {"limite térmico cpu", "limite termico cpu"});
    s.gpu_thermal =
        s.gpu_thermal || common::contains_any(lower, {"limite térmico gpu", "limite termico gpu"});
  }
  return s;
}

FaultLocus make(std::string_view code, std::string_view confidence, std::string_view title,
                std::string_view advice, LocusSignals signals) {
  return {std::string(code), std::string(confidence), std::string(title), std::string(advice),
          signals};
}

}  // namespace

Json to_json(const FaultLocus& f) {
  Json signals = Json::object();
  signals["ram"] = f.signals.ram;
  signals["vram"] = f.signals.vram;
  signals["tdr"] = f.signals.tdr;
  signals["disk"] = f.signals.disk;
  if (f.signals.cpu_thermal) signals["cpu_thermal"] = *f.signals.cpu_thermal;
  Json j = Json::object();
  j["locus"] = f.locus;
  j["confidence"] = f.confidence;
  j["title"] = f.title;
  j["advice"] = f.advice;
  j["signals"] = std::move(signals);
  return j;
}

std::optional<FaultLocus> fault_locus_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  FaultLocus f;
  f.locus = common::get_string(j, "locus").value_or("");
  f.confidence = common::get_string(j, "confidence").value_or("");
  f.title = common::get_string(j, "title").value_or("");
  f.advice = common::get_string(j, "advice").value_or("");
  if (const Json* s = common::get_object(j, "signals")) {
    f.signals.ram = common::get_bool(*s, "ram").value_or(false);
    f.signals.vram = common::get_bool(*s, "vram").value_or(false);
    f.signals.tdr = common::get_bool(*s, "tdr").value_or(false);
    f.signals.disk = common::get_bool(*s, "disk").value_or(false);
    f.signals.cpu_thermal = common::get_bool(*s, "cpu_thermal");
  }
  return f;
}

std::optional<FaultLocus> classify_fault_locus(const Json& report) {
  const Signals s = read_signals(run_evidence_from_json(report));
  const bool failed = common::to_upper(common::get_string(report, "result").value_or("")) == "FAIL";

  if (s.cpu_thermal && !s.any_hard()) {
    return make(LOCUS_CPU_TERMICO, "alta", "Limite térmico da CPU",
                "A GPU/VRAM não mostrou erro na Varredura — o aborto foi por temperatura da CPU. "
                "Cheque cooler, pasta térmica e fluxo de ar. Suba o limite só se for stress longo "
                "controlado.",
                {false, false, false, false, true});
  }
  if (!s.any_hard()) {
    if (!failed) return std::nullopt;
    return make(LOCUS_INCONCLUSIVO, "baixa", "Falha sem locus claro",
                "Houve falha, mas o padrão não aponta só RAM, VRAM ou TDR. Repita CPU, Memória e "
                "GPU isolados.",
                {s.ram, s.vram, s.tdr, s.disk, std::nullopt});
  }
  if (s.ram && !s.vram && !s.tdr) {
    return make(LOCUS_RAM, s.ram_errors > 0 ? "alta" : "média", "Suspeita principal: memória RAM",
                "Erro de padrao (escrito!=lido) na RAM. Reseat módulos, teste 1 stick, desative "
                "XMP/EXPO, troque soquete.",
                {true, false, false, s.disk, std::nullopt});
  }
  if (s.vram && !s.ram && !s.tdr) {
    return make(LOCUS_VRAM, s.cycle_errors > 0 ? "alta" : "média", "Suspeita principal: VRAM / GPU",
                "Falha no teste de VRAM (Varredura VRAM). Repita perfil Caça-BSOD na GPU; se "
                "persistir, GPU/VRAM suspeita.",
                {false, true, false, s.disk, std::nullopt});
  }
  if (s.tdr && !s.ram && !s.vram) {
    return make(LOCUS_TDR_DRIVER, "média", "Suspeita principal: TDR / driver / energia GPU",
                "Reset TDR/Xid sem erro de padrão de VRAM. Atualize/reinstale driver, confira "
                "fonte/adaptador, pasta térmica; não troque RAM de sistema por causa disso.",
                {false, false, true, s.disk, std::nullopt});
  }
  if (s.ram && (s.vram || s.tdr)) {
    return make(LOCUS_MISTO, "média", "Sinais em RAM e GPU — separar testes",
                "Houve evidência em mais de um subsistema. Rode Memória sozinha e GPU sozinha; o "
                "que falhar isolado é o foco.",
                {s.ram, s.vram, s.tdr, s.disk, std::nullopt});
  }
  if (s.tdr && s.vram) {
    return make(LOCUS_GPU_INSTAVEL, "alta", "Suspeita: GPU instável (VRAM + TDR)",
                "Erro de VRAM junto de TDR/reset. Trate como GPU/energia/driver — não como DIMM de "
                "sistema.",
                {false, true, true, s.disk, std::nullopt});
  }
  if (s.disk) {
    return make(LOCUS_DISCO, "alta", "Suspeita principal: armazenamento",
                s.verify_failed
                    ? "Verify leu≠gravou ou SMART/spare crítico. Foque SSD/NVMe, não RAM/VRAM."
                    : "Sinal duro de disco (SMART falhou, spare crítico ou SMART piorou neste "
                      "ciclo). Desgaste/% Used alto sozinho não é este locus — foque SSD/NVMe.",
                {false, false, false, true, std::nullopt});
  }
  return make(LOCUS_INCONCLUSIVO, "baixa", "Sinais mistos / incompletos",
              "Repita os testes isolados (Memória, GPU, Disco) para fechar o locus.",
              {s.ram, s.vram, s.tdr, s.disk, std::nullopt});
}

}  // namespace orvo::verdict
