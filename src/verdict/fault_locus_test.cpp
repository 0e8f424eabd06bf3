#include "verdict/fault_locus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace orvo::verdict {
namespace {

Json load(const std::string& name) {
  std::ifstream in(std::string(ORVO_TESTDATA) + "/locus/" + name);
  std::stringstream text;
  text << in.rdbuf();
  auto j = common::parse_json(text.str());
  EXPECT_TRUE(j) << name;
  return j.value_or(Json());
}

LocusSignals sig(bool ram, bool vram, bool tdr, bool disk) { return {ram, vram, tdr, disk, {}}; }

const char* const kRamAdvice =
    "Erro de padrao (escrito!=lido) na RAM. Reseat módulos, teste 1 stick, desative XMP/EXPO, "
    "troque soquete.";

// One saved report per row of the decision table, each with the exact record it must give.
TEST(FaultLocus, OneReportPerTableRow) {
  struct Row {
    const char* file;
    std::optional<FaultLocus> expected;
  };
  const Row rows[] = {
      {"row01_cpu_thermal.json",
       FaultLocus{"CPU_TERMICO",
                  "alta",
                  "Limite térmico da CPU",
                  "A GPU/VRAM não mostrou erro na Varredura — o aborto foi por temperatura da CPU. "
                  "Cheque cooler, pasta térmica e fluxo de ar. Suba o limite só se for stress "
                  "longo controlado.",
                  {false, false, false, false, true}}},
      {"row02_fail_without_locus.json",
       FaultLocus{"INCONCLUSIVO", "baixa", "Falha sem locus claro",
                  "Houve falha, mas o padrão não aponta só RAM, VRAM ou TDR. Repita CPU, Memória "
                  "e GPU isolados.",
                  sig(false, false, false, false)}},
      {"row03_inconclusive_out_of_memory.json", std::nullopt},
      {"row04_ram_with_disk.json", FaultLocus{"RAM", "alta", "Suspeita principal: memória RAM",
                                              kRamAdvice, sig(true, false, false, true)}},
      {"row05_vram.json",
       FaultLocus{"VRAM", "alta", "Suspeita principal: VRAM / GPU",
                  "Falha no teste de VRAM (Varredura VRAM). Repita perfil Caça-BSOD na GPU; se "
                  "persistir, GPU/VRAM suspeita.",
                  sig(false, true, false, false)}},
      {"row06_tdr_driver.json",
       FaultLocus{"TDR_DRIVER", "média", "Suspeita principal: TDR / driver / energia GPU",
                  "Reset TDR/Xid sem erro de padrão de VRAM. Atualize/reinstale driver, confira "
                  "fonte/adaptador, pasta térmica; não troque RAM de sistema por causa disso.",
                  sig(false, false, true, false)}},
      {"row07_misto.json",
       FaultLocus{"MISTO", "média", "Sinais em RAM e GPU — separar testes",
                  "Houve evidência em mais de um subsistema. Rode Memória sozinha e GPU sozinha; o "
                  "que falhar isolado é o foco.",
                  sig(true, false, true, false)}},
      {"row08_gpu_instavel.json",
       FaultLocus{"GPU_INSTAVEL", "alta", "Suspeita: GPU instável (VRAM + TDR)",
                  "Erro de VRAM junto de TDR/reset. Trate como GPU/energia/driver — não como DIMM "
                  "de sistema.",
                  sig(false, true, true, false)}},
      {"row09_disco.json",
       FaultLocus{"DISCO", "alta", "Suspeita principal: armazenamento",
                  "Verify leu≠gravou ou SMART/spare crítico. Foque SSD/NVMe, não RAM/VRAM.",
                  sig(false, false, false, true)}},
      {"row10_both_thermal_limits.json",
       FaultLocus{"INCONCLUSIVO", "baixa", "Sinais mistos / incompletos",
                  "Repita os testes isolados (Memória, GPU, Disco) para fechar o locus.",
                  sig(false, false, false, false)}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(classify_fault_locus(load(row.file)), row.expected) << row.file;
  }
}

// Variations on one failed report, one member changed per case.
TEST(FaultLocus, SignalEdgeCases) {
  const Json base = Json::parse(R"j({"result": "FAIL", "errors": []})j");
  struct Case {
    const char* note;
    const char* patch;  // members merged into the base report
    const char* locus;  // "" when nothing is returned
    const char* confidence;
    LocusSignals signals;
  };
  const Case cases[] = {
      {"summary with errors and no cycles", R"j({"mats_summary": "3 erros em 2 ciclo(s)"})j",
       "VRAM", "média", sig(false, true, false, false)},
      {"summary in upper case", R"j({"mats_summary": "FAIL: 3 erros"})j", "VRAM", "média",
       sig(false, true, false, false)},
      {"clean summary", R"j({"mats_summary": "OK (3 ciclo(s))"})j", "INCONCLUSIVO", "baixa",
       sig(false, false, false, false)},
      {"untested summary", R"j({"mats_summary": "NÃO TESTADA"})j", "INCONCLUSIVO", "baixa",
       sig(false, false, false, false)},
      {"compute_nan alert with a clean scan",
       R"j({"mats_cycles": [{"total_errors": 0}], "gpu_alerts": [{"kind": "compute_nan"}]})j",
       "VRAM", "média", sig(false, true, false, false)},
      {"injected fault is no VRAM signal", R"j({"gpu_alerts": [{"kind": "inject"}]})j",
       "INCONCLUSIVO", "baixa", sig(false, false, false, false)},
      {"restart without a driver event", R"j({"gpu_tdr_timeline": [{"reason": "worker"}]})j",
       "TDR_DRIVER", "média", sig(false, false, true, false)},
      {"restart list of non-objects", R"j({"gpu_tdr_timeline": ["x", 3]})j", "INCONCLUSIVO",
       "baixa", sig(false, false, false, false)},
      {"VRAM mismatch text is no RAM signal",
       R"j({"errors": ["MATS: escrito≠lido em R02_A1 (VRAM)"]})j", "INCONCLUSIVO", "baixa",
       sig(false, false, false, false)},
      {"RAM counter with a TDR event",
       R"j({"ram_stress": {"errors": 4}, "gpu_windows_events": [{"kind": "tdr"}]})j", "MISTO",
       "média", sig(true, false, true, false)},
      {"RAM text without a counter is medium",
       R"j({"errors": ["RAM 3: falha de padrão 0x55"], "ram_stress": {"errors": null}})j", "RAM",
       "média", sig(true, false, false, false)},
      {"RAM pattern text by the classifier",
       R"j({"errors": ["Memória: dado corrupto no bloco 7"]})j", "RAM", "média",
       sig(true, false, false, false)},
      {"CPU thermal with a disk signal is the disk",
       R"j({"errors": ["limite térmico CPU: 99 °C", "DISCO: SMART falhou — SSD 240GB"]})j", "DISCO",
       "alta", sig(false, false, false, true)},
      {"GPU thermal alone", R"j({"errors": ["limite térmico GPU: 90 °C"]})j", "INCONCLUSIVO",
       "baixa", sig(false, false, false, false)},
      // Running out of memory proves no fault, not even when the text names the disk.
      {"out-of-memory text naming verify",
       R"j({"errors": ["DISCO: memória insuficiente para o buffer de verify"]})j", "INCONCLUSIVO",
       "baixa", sig(false, false, false, false)},
      {"out-of-memory text with a pattern word",
       R"j({"errors": ["RAM 1: memória insuficiente — escrito parcial do padrão"]})j",
       "INCONCLUSIVO", "baixa", sig(false, false, false, false)},
      {"verify flag missing", R"j({"storage_benchmark": {"profile": "quick"}})j", "INCONCLUSIVO",
       "baixa", sig(false, false, false, false)},
      {"passing run without a signal", R"j({"result": "PASS"})j", "", "", {}},
      {"failure written in lower case", R"j({"result": "fail"})j", "INCONCLUSIVO", "baixa",
       sig(false, false, false, false)},
      {"passing run with a signal",
       R"j({"result": "PASS", "gpu_windows_events": [{"kind": "xid"}]})j", "TDR_DRIVER", "média",
       sig(false, false, true, false)},
      {"CPU thermal whatever the result",
       R"j({"result": "INTERRUPTED", "errors": ["limite termico CPU: 96 °C"]})j",
       "CPU_TERMICO",
       "alta",
       {false, false, false, false, true}},
      {"ill-typed members",
       R"j({"result": 3, "errors": "DISCO", "ram_stress": [1], "mats_cycles": {"total_errors": 9},
           "gpu_alerts": ["mats_errors"], "storage_benchmark": "verify_ok"})j",
       "",
       "",
       {}},
  };
  for (const auto& c : cases) {
    Json report = base;
    report.update(Json::parse(c.patch));
    const auto locus = classify_fault_locus(report);
    if (std::string(c.locus).empty()) {
      EXPECT_FALSE(locus) << c.note;
      continue;
    }
    ASSERT_TRUE(locus) << c.note;
    EXPECT_EQ(locus->locus, c.locus) << c.note;
    EXPECT_EQ(locus->confidence, c.confidence) << c.note;
    EXPECT_EQ(locus->signals, c.signals) << c.note;
  }
}

TEST(FaultLocus, DiskAdviceWithoutAFailedVerify) {
  const auto locus = classify_fault_locus(Json::parse(
      R"j({"result": "FAIL", "errors": ["DISCO: spare crítico 8% — NVMe 256GB"],
          "storage_benchmark": {"verify_ok": true}})j"));
  ASSERT_TRUE(locus);
  EXPECT_EQ(locus->advice,
            "Sinal duro de disco (SMART falhou, spare crítico ou SMART piorou neste ciclo). "
            "Desgaste/% Used alto sozinho não é este locus — foque SSD/NVMe.");
}

TEST(FaultLocus, NothingFromAReportThatIsNoObject) {
  EXPECT_FALSE(classify_fault_locus(Json()));
  EXPECT_FALSE(classify_fault_locus(Json::array({"FAIL"})));
}

TEST(FaultLocus, JsonKeepsTheMemberOrderAndReadsBack) {
  const auto thermal = classify_fault_locus(load("row01_cpu_thermal.json"));
  ASSERT_TRUE(thermal);
  EXPECT_EQ(common::dump(to_json(*thermal)).substr(0, 60),
            R"j({"locus": "CPU_TERMICO", "confidence": "alta", "title": "Lim)j");
  EXPECT_EQ(common::dump(to_json(*thermal)["signals"]),
            R"j({"ram": false, "vram": false, "tdr": false, "disk": false, "cpu_thermal": true})j");
  EXPECT_EQ(fault_locus_from_json(to_json(*thermal)), thermal);

  const auto ram = classify_fault_locus(load("row04_ram_with_disk.json"));
  ASSERT_TRUE(ram);
  EXPECT_EQ(common::dump(to_json(*ram)["signals"]),
            R"j({"ram": true, "vram": false, "tdr": false, "disk": true})j");
  EXPECT_EQ(fault_locus_from_json(to_json(*ram)), ram);

  EXPECT_FALSE(fault_locus_from_json(Json("RAM")));
  const auto partial = fault_locus_from_json(Json::parse(R"j({"locus": "VRAM", "signals": 1})j"));
  ASSERT_TRUE(partial);
  EXPECT_EQ(*partial, (FaultLocus{"VRAM", "", "", "", {}}));
}

}  // namespace
}  // namespace orvo::verdict
