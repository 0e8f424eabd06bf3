#include "verdict/result_wording.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvo::verdict {
namespace {

using namespace detail;

Json load(const std::string& name) {
  std::ifstream in(std::string(ORVO_TESTDATA) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  auto j = common::parse_json(text.str());
  EXPECT_TRUE(j) << name;
  return j.value_or(Json());
}

Finding critical(std::string title, std::string message = "") {
  return {"critical", std::move(title), std::move(message)};
}
Finding warning(std::string title, std::string message = "") {
  return {"warning", std::move(title), std::move(message)};
}

ResultExtras extras_of(const char* report_json) {
  return build_result_extras(Json::parse(report_json));
}

TEST(ResultWording, TestKindOfTestNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DISCO", "SSD"},
      {" disco ", "SSD"},
      {"ARMAZENAMENTO", "SSD"},
      {"SSD NVMe", "SSD"},
      {"DISCO RÍGIDO", "GERAL"},
      {"MEMÓRIA", "RAM"},
      {"memória", "RAM"},
      {"MEMORIA", "RAM"},
      {"CPU + GPU", "GPU"},
      {"BATERIA", "ENERGIA"},
      {"CPU", "CPU"},
      {"COMPLETO", "COMPLETO"},
      {"MOTHERBOARD", "GERAL"},
      {"", "GERAL"},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(test_kind(name), kind) << name;
}

TEST(ResultWording, DomainOfFindings) {
  struct Case {
    Finding finding;
    std::string domain;
  };
  const std::vector<Case> cases = {
      // CPU words are tested before the power words.
      {warning("Throttling relacionado à alimentação"), "CPU"},
      {warning("Teste de RAM interrompido", "Cobertura 12% do alvo antes da parada."), "RAM"},
      {warning("Bateria desgastada", "Saúde 61%."), "ENERGIA"},
      {critical("Falhas durante o teste", "DISCO: verify falhou"), "SSD"},
      // VRAM is a GPU word even though it holds "ram".
      {critical("Erros na VRAM", "3 erro(s) na varredura"), "GPU"},
      // "padrão" names RAM only together with "escrito".
      {warning("Padrão de uso"), "GERAL"},
      {critical("Padrão divergente", "valor escrito difere do lido"), "RAM"},
      // Domain words are whole words: "ram" inside "programa" names no memory.
      {warning("Programa pesado aberto"), "GERAL"},
      {warning("Erro interno do programa (não prova falha de hardware)"), "GERAL"},
      {critical("Erro de memória RAM", "Detalhe: RAM1: FALHA stuck @ 0x1000"), "RAM"},
      {warning("Memórias diferentes"), "RAM"},
      // Spare and WHEA findings have a domain of their own words.
      {critical("Spare crítico — Samsung 980", "Available Spare: 4%."), "SSD"},
      {critical("WHEA: erro não corrigido durante o teste", "1 evento(s) — Machine Check."), "CPU"},
      {warning("Temperatura alta"), "CPU"},
      {warning("Carregador de 45 W"), "ENERGIA"},
      {warning("Log", "SMART sem alteração"), "SSD"},
      {Finding{"info", "Nota da bancada", ""}, "GERAL"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_finding(c.finding), c.domain) << c.finding.title;
}

TEST(ResultWording, HardPassFlipFindings) {
  struct Case {
    Finding finding;
    bool flips;
  };
  const std::vector<Case> cases = {
      {critical("Limite térmico CPU atingido"), true},
      {critical("Erros na VRAM"), true},
      {Finding{"Critical", "Erros na VRAM", ""}, true},
      {critical("WHEA: erro não corrigido", "Evento 18"), true},
      {critical("Falhas durante o teste", "DISCO: verify falhou"), true},
      // The hard phrase may sit in the message.
      {critical("Disco", "verify falhou em 2 blocos"), true},
      {critical("CPU residual GEMM/FFT"), false},
      {warning("Erros na VRAM"), false},
      {critical("Erros na VRAM", "etapa incompleta"), false},
      {critical("Throttling no limite térmico"), false},
      {critical("Memória livre insuficiente", "Erro de memória RAM não prova módulo"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_hard_pass_flip_finding(c.finding), c.flips) << c.finding.title;
  }
}

TEST(ResultWording, GroupingKeepsEveryDomainInDisplayOrder) {
  const auto empty = group_findings({});
  ASSERT_EQ(empty.size(), 6u);
  const std::vector<std::string> order = {"SSD", "CPU", "RAM", "GPU", "ENERGIA", "GERAL"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(empty[i].first, order[i]);
    EXPECT_TRUE(empty[i].second.empty());
  }

  const auto grouped =
      group_findings({warning("Temperatura alta"), Finding{}, critical("Erros na VRAM"),
                      warning("Throttling leve"), warning("Nota")});
  ASSERT_EQ(grouped.size(), 6u);
  EXPECT_EQ(grouped[1].second,
            (std::vector<Finding>{warning("Temperatura alta"), warning("Throttling leve")}));
  EXPECT_EQ(grouped[3].second, (std::vector<Finding>{critical("Erros na VRAM")}));
  EXPECT_EQ(grouped[5].second, (std::vector<Finding>{warning("Nota")}));
  EXPECT_TRUE(grouped[0].second.empty());
}

TEST(ResultWording, PrimaryDomainsAndHeadings) {
  EXPECT_EQ(primary_domains("SSD"), (std::vector<std::string>{"SSD"}));
  EXPECT_EQ(primary_domains("ENERGIA"), (std::vector<std::string>{"ENERGIA"}));
  const std::vector<std::string> all = {"SSD", "CPU", "RAM", "GPU", "ENERGIA", "GERAL"};
  EXPECT_EQ(primary_domains("COMPLETO"), all);
  EXPECT_EQ(primary_domains("GERAL"), all);
  EXPECT_EQ(primary_domains("other"), all);
  EXPECT_EQ(domain_title("CPU"), "CPU / térmica");
  EXPECT_EQ(domain_title("RAM"), "Memória RAM");
  EXPECT_EQ(domain_title("nada"), "");
}

TEST(ResultWording, ResultLabels) {
  ASSERT_NE(result_label("PASS"), nullptr);
  EXPECT_EQ(result_label("PASS")->label, "PASSOU");
  EXPECT_EQ(result_label("PASS")->color, "#059669");
  EXPECT_EQ(result_label("FAIL")->color, "#DC2626");
  EXPECT_EQ(result_label("ABORTED")->label, "CANCELADO");
  EXPECT_EQ(result_label("INCONCLUSIVE")->color, "#D97706");
  ASSERT_NE(result_label("CANCELLED"), nullptr);
  EXPECT_EQ(result_label("CANCELLED")->label, "CANCELADO");
  EXPECT_EQ(result_label("CANCELLED")->color, "#64748B");
  EXPECT_EQ(result_label("OK"), nullptr);
}

TEST(ResultWording, PrimaryVerdictLines) {
  struct Case {
    std::string result, kind;
    const char* report;  // the extras are built from it
    std::vector<Finding> findings;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"interrupted", "RAM", "{}", {}, "Teste interrompido — sem veredito completo neste ciclo."},
      {"ABORTED", "GPU", "{}", {}, "Teste interrompido — sem veredito completo neste ciclo."},
      {"INCONCLUSIVE", "CPU", "{}", {}, "Evidência insuficiente para afirmar PASSOU."},
      // SSD
      {"FAIL",
       "SSD",
       R"j({"errors": ["", "  DISCO: verify falhou  "]})j",
       {critical("Verify falhou")},
       "DISCO: verify falhou"},
      {"FAIL",
       "SSD",
       "{}",
       {critical("Verify falhou")},
       "SSD: falha de integridade (verify/SMART). Não aprove o disco."},
      {"FAIL",
       "SSD",
       R"j({"errors": ["Limite térmico SSD: 78 °C"]})j",
       {warning("Temperatura do SSD")},
       "Teste de disco abortado por térmica (Limite térmico SSD: 78 °C). Isso não prova falha do "
       "SSD."},
      {"PASS", "SSD", "{}", {}, "SSD: verify OK e SMART estável neste ciclo."},
      {"FAIL", "SSD", R"j({"errors": [null, "x"]})j", {}, "x"},
      {"FAIL", "SSD", "{}", {}, "SSD: verifique a evidência abaixo."},
      // RAM
      {"PASS",
       "RAM",
       R"j({"ram_stress": {"coverage_percent": 412.4, "passes": 3}})j",
       {},
       "RAM: sem falha de padrão neste ciclo. alvo testado 100% · 3 pass(es)."},
      {"PASS",
       "RAM",
       R"j({"ram_stress": {"passes": 2.0}})j",
       {},
       "RAM: sem falha de padrão neste ciclo. 2 pass(es)."},
      {"PASS",
       "RAM",
       R"j({"ram_stress": {"coverage_percent": "x"}})j",
       {},
       "RAM: sem falha de padrão neste ciclo."},
      {"FAIL",
       "RAM",
       R"j({"errors": ["RAM 1: padrão"]})j",
       {},
       "RAM: inconsistência escrito≠lido. Suspeita de módulo/IMC/XMP."},
      {"FAIL",
       "RAM",
       R"j({"errors": ["RAM 2: Memória INSUFICIENTE para alocar"]})j",
       {},
       "RAM: memória livre insuficiente para o alvo — não prova módulo ruim. Feche programas ou "
       "reduza a meta %. Confirme fora do SO com MemTest86+ boot (2–4 passes) se a queixa "
       "continuar."},
      // GPU and CPU
      {"FAIL", "GPU", R"j({"errors": ["GPU: 4 erros"]})j", {}, "GPU: 4 erros"},
      {"FAIL", "GPU", "{}", {}, "GPU/VRAM: falha registrada neste ciclo."},
      {"PASS", "GPU", "{}", {}, "GPU/VRAM: sem falha registrada neste ciclo."},
      {"FAIL", "CPU", "{}", {}, "CPU: falha ou corte térmico neste ciclo."},
      {"pass", "CPU", "{}", {}, "CPU: ciclo concluído sem falha dura."},
      // Completo
      {"FAIL",
       "COMPLETO",
       R"j({"stage_results": {"CPU": {"status": "pass"}, "RAM": {"status": "fail"},
                             "GPU": {"status": "skip"}}})j",
       {},
       "Completo: falha em RAM. Veredicto por bloco abaixo."},
      {"FAIL",
       "COMPLETO",
       R"j({"stage_results": {"DISCO": {"status": "FAIL"}, "CPU": {"status": "fail"}}})j",
       {},
       "Completo: falha em CPU, DISCO. Veredicto por bloco abaixo."},
      {"PASS",
       "COMPLETO",
       R"j({"stage_results": {"CPU": {"status": "pass"}, "RAM": {"status": "pass"},
                             "GPU": {"status": "skip"}}})j",
       {},
       "Completo interrompido — blocos restantes não executados."},
      // A failure that no stage holds never reads as a run "sem falha dura".
      {"FAIL",
       "COMPLETO",
       R"j({"stage_results": {"CPU": {"status": "incomplete"}, "GPU": {"status": "incomplete"},
                             "RAM": {"status": "skip"}}})j",
       {},
       "Completo registrou falha — veja o veredicto por bloco."},
      {"INCONCLUSIVE",
       "COMPLETO",
       R"j({"stage_results": {"CPU": {"status": "incomplete"}, "GPU": {"status": "incomplete"},
                             "RAM": {"status": "skip"}}})j",
       {},
       "Evidência insuficiente para afirmar PASSOU."},
      {"PASS",
       "COMPLETO",
       R"j({"stage_results": {"CPU": {"status": "pass"}, "RAM": {"status": "pass"}}})j",
       {},
       "Completo: CPU → RAM → GPU → Disco sem falha dura neste ciclo."},
      {"FAIL",
       "COMPLETO",
       R"j({"stage_results": {"CPU": {"status": "pass"}}, "errors": ["CPU: erro"]})j",
       {},
       "CPU: erro"},
      {"FAIL", "COMPLETO", "{}", {}, "Completo registrou falha — veja o veredicto por bloco."},
      {"PASS", "COMPLETO", "{}", {}, "Completo concluído sem falha dura registrada."},
      // Anything else
      {"FAIL",
       "GERAL",
       "{}",
       {},
       "Orvo Vantrex registrou falha — veja a evidência por subsistema."},
      {"FAIL", "ENERGIA", R"j({"errors": [" ", "Bateria: falha"]})j", {}, "Bateria: falha"},
      {"PASS", "GERAL", "{}", {}, "Ciclo concluído sem falha dura registrada."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(primary_verdict(c.result, c.kind, extras_of(c.report), group_findings(c.findings)),
              c.line)
        << c.result << " " << c.kind << " " << c.report;
  }
}

TEST(ResultWording, KpiChips) {
  struct Case {
    std::string kind;
    const char* report;
    KpiBits bits;
  };
  const char* full = R"j({
    "samples": [{"cpu_temperature_c": 88.5, "gpu_temperature_c": 71.2, "ssd_temp_c": 41.6}],
    "storage": [{"media_errors": 0}],
    "storage_benchmark": {"verify_ok": false, "verify_errors": 7},
    "mats_summary": "OK (2 ciclo(s))",
    "gpu_allocation": {"coverage_of_target_pct": 87.5},
    "battery": {"health_percent": 64.5},
    "ram_stress": {"coverage_percent": 250.5, "passes": 2, "errors": 0}})j";
  const std::vector<Case> cases = {
      {"SSD",
       R"j({"storage": [{"media_errors": 0}], "samples": [{"ssd_temp_c": 41.6}]})j",
       {{"Erros mídia", "0"}, {"SSD máx", "42 °C"}}},
      {"SSD", full, {{"Erros mídia", "0"}, {"Verify divergente", "7"}, {"SSD máx", "42 °C"}}},
      {"CPU", full, {{"CPU máx", "88 °C"}}},
      {"GPU",
       full,
       {{"GPU máx", "71 °C"}, {"Varredura VRAM", "OK (2 ciclo(s))"}, {"Cobertura VRAM", "88%"}}},
      {"RAM", full, {{"Cobertura RAM", "100% do alvo"}, {"Passes", "2"}, {"Erros RAM", "0"}}},
      {"ENERGIA", full, {{"Saúde bateria", "64%"}}},
      {"COMPLETO",
       full,
       {{"CPU máx", "88 °C"},
        {"GPU máx", "71 °C"},
        {"Varredura VRAM", "OK (2 ciclo(s))"},
        {"Cobertura VRAM", "88%"},
        {"Cobertura RAM", "100% do alvo"},
        {"Passes", "2"},
        {"Erros RAM", "0"},
        {"Saúde bateria", "64%"}}},
      {"COMPLETO", R"j({"mats_summary": "não testada"})j", {{"Varredura VRAM", "não testada"}}},
      {"GPU", R"j({"mats_summary": ""})j", {}},
      {"GERAL", full, {}},
      {"SSD", "{}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(kpi_bits(c.kind, extras_of(c.report)), c.bits) << c.kind;
}

TEST(ResultWording, ActionTips) {
  const std::string incomplete_scan =
      "Varredura VRAM incompleta — não certifica. Repita GPU Completo ocioso; se TDR/driver, "
      "atualize driver e reteste.";
  struct Case {
    std::string result, kind;
    std::vector<Finding> findings;
    const char* report;
    std::string tip;
  };
  const std::vector<Case> cases = {
      {"INTERRUPTED",
       "RAM",
       {},
       "{}",
       "Rode Memória de novo até cobertura alta (centenas de %) sem interromper."},
      {"aborted", "CPU", {}, "{}", "Repita o teste até o fim para fechar o veredito."},
      {"INCONCLUSIVE",
       "COMPLETO",
       {warning("Memória livre insuficiente")},
       "{}",
       "RAM: memória livre insuficiente para o alvo — não prova módulo ruim. Feche programas ou "
       "reduza a meta %. Para prova fora do Windows: MemTest86+ boot 2–4 passes."},
      {"INCONCLUSIVE", "GPU", {}, "{}", incomplete_scan},
      {"INCONCLUSIVE", "GERAL", {warning("Varredura parcial")}, "{}", incomplete_scan},
      {"INCONCLUSIVE",
       "CPU",
       {},
       "{}",
       "Rode o perfil Completo com a máquina ociosa e mais tempo."},
      {"FAIL",
       "GPU",
       {critical("Disco", "Erros de mídia — 4 no SMART")},
       "{}",
       "SSD sob suspeita: backup imediato e planeje troca se o erro repetir."},
      // A warning with the same words is no suspicion.
      {"PASS",
       "SSD",
       {warning("Setores realocados: 2")},
       "{}",
       "SSD aprovado neste ciclo. Se a queixa for BSOD, o disco limpo não fecha o caso — siga "
       "com Memória/GPU."},
      {"PASS",
       "SSD",
       {warning("Log de erros NVMe com entradas")},
       "{}",
       "SSD aprovado neste ciclo. O log NVMe (Error Info Entries) é só aviso — não é erro de "
       "mídia. Monitore se o contador subir."},
      {"PASS",
       "SSD",
       {warning("Endurance baixa — 92% usado")},
       "{}",
       "Verify/SMART OK neste ciclo. Endurance no fim (Percentage Used) — avise troca "
       "preventiva; não é prova de mídia morta."},
      {"PASS",
       "SSD",
       {warning("Temperatura alta")},
       "{}",
       "SSD aprovado neste ciclo. A nota de CPU é só térmica — se a queixa for BSOD, teste "
       "Memória/GPU/Completo."},
      {"FAIL",
       "CPU",
       {critical("Limite térmico CPU atingido")},
       "{}",
       "Refrigeração: limpeza de cooler, pasta térmica e base ventilada."},
      {"FAIL",
       "RAM",
       {},
       "{}",
       "RAM: teste módulo a módulo, desative XMP/EXPO e confira o soquete. Confirme com "
       "MemTest86+ boot se precisar de prova fora do SO."},
      {"PASS",
       "GERAL",
       {warning("Erro de memória corrigido")},
       "{}",
       "Para caçar BSOD de RAM (0x50 / HYPERVISOR), priorize cobertura longa / perfil Caça. "
       "Confirme fora do Windows com MemTest86+ se a suspeita for fraca."},
      // Thermal words beside "erros na vram" leave the cooling tip to the GPU branch.
      {"FAIL",
       "GPU",
       {critical("Erros na VRAM"), warning("Pico térmico GPU")},
       R"j({"mats_summary": "3 erros em 1 ciclo(s)"})j",
       "Primeiro refrigeração (pasta/fan/fluxo). Só culpe VRAM se a Varredura falhar com a "
       "máquina fria."},
      {"FAIL", "GPU", {}, R"j({"mats_summary": "não testada"})j", incomplete_scan},
      {"FAIL", "GPU", {}, "{}", incomplete_scan},
      {"PASS",
       "GPU",
       {warning("GPU", "Nenhum ciclo de varredura concluído")},
       R"j({"mats_summary": "OK (1 ciclo(s))"})j",
       incomplete_scan},
      {"FAIL",
       "GPU",
       {critical("Erros na VRAM", "3 erro(s) em R00_A1")},
       R"j({"mats_summary": "3 erros em 1 ciclo(s)"})j",
       "Varredura VRAM: escrito≠lido — suspeita forte de memória da placa. Repita GPU isolado; "
       "se repetir, orçar GPU/RMA (e checar térmica antes)."},
      {"FAIL",
       "GPU",
       {critical("TDR / reset do driver")},
       R"j({"mats_summary": "OK (2 ciclo(s))"})j",
       "Falha GPU sem prova clara de Varredura — repita GPU isolado ocioso até concluir a "
       "Varredura VRAM."},
      {"PASS",
       "GPU",
       {warning("Aviso suave de GPU")},
       R"j({"mats_summary": "OK (2 ciclo(s))"})j",
       "Pré-voo/aviso suave — Varredura VRAM limpa. Não troca GPU só por isso; anote e compare "
       "com o sintoma."},
      {"PASS",
       "GPU",
       {},
       R"j({"mats_summary": "OK (2 ciclo(s))"})j",
       "Salve o relatório; compare com o horário do sintoma do cliente."},
      {"PASS",
       "ENERGIA",
       {warning("Carregador de 45 W")},
       "{}",
       "Energia: teste com outro carregador original."},
      {"PASS", "CPU", {}, "{}", "Salve o relatório e compare com o horário do sintoma do cliente."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(action_tip(c.result, c.kind, group_findings(c.findings), extras_of(c.report)), c.tip)
        << c.result << " " << c.kind;
  }
}

TEST(ResultWording, SeverityColours) {
  EXPECT_EQ(sev_color("Critical"), RED);
  EXPECT_EQ(sev_color("WARNING"), YELLOW);
  EXPECT_EQ(sev_color("ok"), GREEN);
  EXPECT_EQ(sev_color("info"), BLUE);
  EXPECT_EQ(sev_color(""), BLUE);
}

TEST(ResultExtras, MediaErrorsAndVramCoverage) {
  EXPECT_EQ(extras_of(R"j({"storage": [{"media_errors": 3}, {"model": "x"}, {"media_errors": 2},
                                      "junk", {"media_errors": "7"}]})j")
                .media_errors,
            5);
  EXPECT_EQ(extras_of(R"j({"storage": {"media_errors": 4}})j").media_errors, 4);
  EXPECT_FALSE(extras_of(R"j({"storage": [{"media_errors": null}, {"media_errors": "1"}]})j")
                   .media_errors.has_value());
  EXPECT_FALSE(extras_of("{}").media_errors.has_value());

  EXPECT_EQ(extras_of(R"j({"gpu_allocation": {"coverage_of_target_pct": 88}})j").vram_coverage_pct,
            88.0);
  const auto text_cov = extras_of(R"j({"gpu_allocation": {"coverage_of_target_pct": "88"}})j");
  EXPECT_FALSE(text_cov.vram_coverage_pct.has_value());
  EXPECT_FALSE(to_json(text_cov).contains("vram_coverage_pct"));
}

TEST(ResultExtras, NullAndAbsentMembersReadAlike) {
  const char* nulls = R"j({"samples": null, "storage_benchmark": null, "storage": null,
      "mats_summary": null, "gpu_allocation": null, "battery": null, "ram_stress": null,
      "ram_consumers": null, "errors": null, "fault_locus": null, "stage_results": null})j";
  EXPECT_EQ(extras_of(nulls), extras_of("{}"));
  EXPECT_EQ(common::dump(to_json(extras_of("{}"))),
            R"j({"cpu_temp_max": null, "gpu_temp_max": null, "ssd_temp_max": null, )j"
            R"j("verify_errors": null, "media_errors": null, "mats": null, )j"
            R"j("battery_health": null, "ram": {}, "ram_consumers": {}, "errors": [], )j"
            R"j("fault_locus": null, "stage_results": {}})j");
}

TEST(ResultExtras, ValuesOfTheWrongKindAreSkipped) {
  const auto x = extras_of(R"j({
    "samples": [5, {"cpu_temperature_c": "90"}, {"cpu_temperature_c": true},
                {"cpu_temperature_c": 71.5, "gpu_temperature_c": null}, {"cpu_temperature_c": 70}],
    "storage_benchmark": {"verify_ok": true, "verify_errors": 2},
    "battery": {"health_percent": "80"},
    "ram_stress": [1, 2],
    "errors": ["a", null, 3]})j");
  EXPECT_EQ(x.cpu_temp_max, 71.5);
  EXPECT_FALSE(x.gpu_temp_max.has_value());
  EXPECT_FALSE(x.verify_errors.has_value());
  EXPECT_FALSE(x.battery_health.has_value());
  EXPECT_EQ(x.ram, Json::object());
  EXPECT_EQ(x.errors, (std::vector<std::string>{"a", "", "3"}));
  EXPECT_EQ(extras_of(R"j({"storage_benchmark": {"verify_ok": false}})j").verify_errors,
            std::nullopt);
}

// A saved Completo report, every member filled.
TEST(ResultExtras, FromASavedCompletoReport) {
  Json report = load("findings/completo_pass.json");
  report["fault_locus"] = Json::parse(
      R"j({"locus": "DISCO", "confidence": "média", "title": "Disco", "advice": "Backup",
          "signals": {"ram": false, "vram": false, "tdr": false, "disk": true}})j");
  report["storage_benchmark"]["verify_ok"] = false;
  report["storage_benchmark"]["verify_errors"] = 12;
  EXPECT_EQ(
      common::dump(to_json(build_result_extras(report))),
      R"j({"cpu_temp_max": 91.5, "gpu_temp_max": 79.0, "ssd_temp_max": 72.6, )j"
      R"j("verify_errors": 12, "media_errors": 0, "mats": "OK (2 ciclo(s))", )j"
      R"j("vram_coverage_pct": 88.0, "battery_health": 65.75, )j"
      R"j("ram": {"coverage_percent": 61.25, "errors": 0, "passes": 2, "last_pattern": "Xadrez AAAA"}, )j"
      R"j("ram_consumers": {"free_gb": 20.1, "top": [{"name": "chrome", "mb": 900.0, "count": 3}]}, )j"
      R"j("errors": [], "fault_locus": {"locus": "DISCO", "confidence": "média", "title": "Disco", )j"
      R"j("advice": "Backup", "signals": {"ram": false, "vram": false, "tdr": false, "disk": true}}, )j"
      R"j("stage_results": {"CPU": {"status": "pass", "detail": "Etapa CPU concluída sem falha dura"}, )j"
      R"j("RAM": {"status": "pass", "detail": "Sem divergência escrito≠lido · cobertura 61%"}, )j"
      R"j("GPU": {"status": "pass", "detail": "GPU/VRAM sem falha dura nesta etapa"}, )j"
      R"j("DISCO": {"status": "pass", "detail": "Verify OK · SMART estável"}}})j");
}

}  // namespace
}  // namespace orvo::verdict
