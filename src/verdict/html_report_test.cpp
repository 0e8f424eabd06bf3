#include "verdict/html_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

#include "common/json.h"
#include "testing/test_util.h"

namespace orvo::verdict {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::TempDir;

Json load_report(const std::string& name) {
  std::ifstream in(std::string(ORVO_TESTDATA "/report/") + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = common::parse_json(ss.str());
  EXPECT_TRUE(j.has_value()) << name;
  return j.value_or(Json::object());
}

std::string render(Json report, const fs::path& folder = fs::temp_directory_path()) {
  return detail::render_html_report(report, folder);
}

std::vector<std::string> h2_titles(const std::string& html) {
  std::vector<std::string> titles;
  const std::regex h2("<h2>([^<]*)</h2>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), h2); it != std::sregex_iterator();
       ++it) {
    titles.push_back((*it)[1]);
  }
  return titles;
}

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(HtmlReport, SectionsInFixedOrderAndLocusOnlyWithALocus) {
  const Json report = load_report("full_run.json");
  const std::vector<std::string> with_locus = {"Resumo do teste",
                                               "Veredito RAM × VRAM / TDR",
                                               "Indicadores (KPI)",
                                               "Achados e diagnóstico",
                                               "Inventário da máquina",
                                               "Adaptador AC",
                                               "Bateria",
                                               "Armazenamento (SMART)",
                                               "Benchmark de armazenamento",
                                               "GPU / MATS",
                                               "Gráficos de monitoramento",
                                               "Log de eventos",
                                               "Erros"};
  const std::string html = render(report);
  EXPECT_EQ(h2_titles(html), with_locus);
  EXPECT_NE(html.find("<tr><th>Teste</th><td>CPU + GPU</td></tr>\n"
                      "<tr><th>Locus (oficina)</th><td>VRAM — Suspeita principal: VRAM / GPU "
                      "[alta]</td></tr>\n"
                      "<tr><th>Duração (s)</th><td>35.4</td></tr>\n"
                      "<tr><th>Amostras coletadas</th><td>8</td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr><th>Confiança</th><td>alta</td></tr>"), std::string::npos);

  Json no_locus = report;
  no_locus.erase("fault_locus");
  const std::string plain = render(no_locus);
  auto expected = with_locus;
  expected.erase(expected.begin() + 1);
  EXPECT_EQ(h2_titles(plain), expected);
  EXPECT_EQ(plain.find("Locus (oficina)"), std::string::npos);

  Json unknown_confidence = report;
  unknown_confidence["fault_locus"]["confidence"] = "";
  EXPECT_NE(render(unknown_confidence).find("VRAM — Suspeita principal: VRAM / GPU [?]"),
            std::string::npos);
}

TEST(HtmlReport, EmptyReportShowsEveryPlaceholder) {
  const std::string html = render(Json::object());
  for (const char* fragment : {
           "<title>Orvo Vantrex — Relatório N/D</title>",
           "<span class=\"badge badge-neutral\">N/D</span>",
           "<tr><th>Aplicação</th><td>Orvo Vantrex</td></tr>\n<tr><th>Teste</th><td>N/D</td></tr>\n"
           "<tr><th>Amostras coletadas</th><td>0</td></tr>",
           "<p class=\"muted\">Nenhum KPI registrado.</p>",
           "<p class=\"muted\">Nenhum achado ou diagnóstico automático.</p>",
           "<p class=\"muted\">Inventário não incluído neste relatório.</p>",
           "<p class=\"muted\">Status do adaptador AC não incluído.</p>",
           "<p class=\"muted\">Sem bateria ou dados não coletados.</p>",
           "<p class=\"muted\">Dados SMART não incluídos.</p>",
           "<p class=\"muted\">Benchmark de armazenamento não executado.</p>",
           "<p><strong>Resumo:</strong> N/D</p>",
           "<p class=\"muted\">Sem amostras temporais para gráficos.</p>",
           "<p class=\"muted\">Nenhum evento registrado.</p>",
           "<p class=\"ok\">Nenhum erro registrado.</p>",
       }) {
    EXPECT_NE(html.find(fragment), std::string::npos) << fragment;
  }
  EXPECT_EQ(html.find("<svg"), std::string::npos);
  EXPECT_EQ(html.find("Relatório MATS"), std::string::npos);  // no scan record at all
  EXPECT_EQ(html.find("meta machine"), std::string::npos);
}

TEST(HtmlReport, RunWithoutVramScanNamesBothScanFilesAsNotGenerated) {
  const Json report = {{"mats", Json::object()}, {"mats_summary", "não testada"}};
  const std::string html = render(report);
  EXPECT_NE(html.find("<p><strong>Resumo:</strong> não testada</p>\n"
                      "<h4>Relatório MATS</h4>\n<p class=\"muted\">Não gerado neste teste.</p>\n"
                      "<h4>Nanoreport</h4>\n<p class=\"muted\">Não gerado neste teste.</p>"),
            std::string::npos);
}

TEST(HtmlReport, OutsideTextIsEscapedInTextAndAttributes) {
  Json report = load_report("full_run.json");
  report["findings"].push_back(
      {{"severity", "x\" onmouseover=\"alert(1)"}, {"title", "<img src=x>"}, {"message", "a&b"}});
  const std::string html = render(report);
  for (const char* fragment : {
           "<h4>SSD &lt;Rápido&gt; — saúde: N/D</h4>",
           "<li>GPU: 3 erros na VRAM &lt;ciclo 1&gt; &amp; &quot;padrão&quot; "
           "&#x27;checker&#x27;</li>",
           "<td>14:04:59  GPU: &lt;b&gt;erro&lt;/b&gt; &amp; fim</td>",
           "<li class=\"finding finding-x&quot; onmouseover=&quot;alert(1)\">"
           "<strong>&lt;img src=x&gt;</strong><br>a&amp;b</li>",
           "<div class=\"meta machine\">Fabricante &lt;Teste&gt; · Modelo X15 · Service Tag "
           "SN&amp;123 · BIOS 1.2.3</div>",
           "<tr><th>Name</th><td>GPU Teste &quot;Ti&quot;</td></tr>",
       }) {
    EXPECT_NE(html.find(fragment), std::string::npos) << fragment;
  }
  for (const char* raw : {"<b>erro", "<ciclo", "<img", "<Teste>", "<Rápido>", "\"Ti\""}) {
    EXPECT_EQ(html.find(raw), std::string::npos) << raw;
  }
}

TEST(HtmlReport, FindingsUnderDomainHeadingsInDisplayOrder) {
  Json report = load_report("full_run.json");
  report["findings"].push_back("não é um achado");
  report["findings"].push_back(
      {{"severity", "CRITICAL"}, {"title", ""}, {"message", "Disco: verify falhou"}});
  report["findings"].push_back({{"title", "Bateria desgastada"}});
  EXPECT_NE(render(report).find(
                "<h3 class=\"find-domain\">SSD / armazenamento</h3>\n<ul class=\"findings\">\n"
                "<li class=\"finding finding-critical\"><strong>Achado</strong><br>Disco: verify "
                "falhou</li>\n</ul>\n"
                "<h3 class=\"find-domain\">CPU / térmica</h3>\n<ul class=\"findings\">\n"
                "<li class=\"finding finding-warning\"><strong>Throttling térmico da CPU</strong>"
                "<br>Clock caiu durante o teste.</li>\n</ul>\n"
                "<h3 class=\"find-domain\">GPU / VRAM</h3>\n<ul class=\"findings\">\n"
                "<li class=\"finding finding-critical\"><strong>Erros na VRAM</strong><br>3 "
                "erro(s) detectados na Varredura VRAM.</li>\n</ul>\n"
                "<h3 class=\"find-domain\">Energia / bateria</h3>\n<ul class=\"findings\">\n"
                "<li class=\"finding finding-info\"><strong>Bateria desgastada</strong></li>\n"
                "</ul>\n"
                "<h3 class=\"find-domain\">Geral</h3>\n<ul class=\"findings\">\n"
                "<li class=\"finding finding-info\"><strong>Dica de bancada</strong></li>\n</ul>"),
            std::string::npos);
  report["findings"] = Json::array({"texto"});
  EXPECT_NE(render(report).find("Nenhum achado ou diagnóstico automático."), std::string::npos);
}

TEST(HtmlReport, InventoryIsCompletedInPlaceFromIdentityThenTopLevel) {
  Json report = load_report("full_run.json");
  report["identity"].erase("bios");
  report["bios"] = "2.0.0";
  report["identity"]["hostname"] = "";
  report["hostname"] = "TOPO";
  const std::string html = detail::render_html_report(report, fs::temp_directory_path());
  const Json& inv = report["inventory"];
  EXPECT_EQ(inv["manufacturer"], "Fabricante <Teste>");
  EXPECT_EQ(inv["serial_label"], "Service Tag");
  EXPECT_EQ(inv["os"], "Windows 11 Pro 23H2");
  EXPECT_EQ(inv["bios"], "2.0.0");     // the identity has none: the report's own member
  EXPECT_EQ(inv["hostname"], "TOPO");  // an empty identity value does not count
  EXPECT_NE(html.find("<h3>Identificação</h3>\n<table class=\"kv\">\n"
                      "<tr><th>Computador</th><td>TOPO</td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr><th>Service Tag</th><td>SN&amp;123</td></tr>"), std::string::npos);
  EXPECT_NE(html.find("<tr><th>L2 Cache Kb</th><td>8192</td></tr>"), std::string::npos);
  EXPECT_NE(html.find("<h3>Outros</h3>\n<table class=\"kv\">\n<tr><th>Serial Label</th>"
                      "<td>Service Tag</td></tr>\n<tr><th>Motherboard</th><td><pre "
                      "class=\"inline-pre\">{\n  &quot;manufacturer&quot;: &quot;Placa&quot;,"),
            std::string::npos);

  // Without an inventory object the identity still fills the section, but nothing is added to
  // the report.
  Json no_inventory = {{"identity", {{"hostname", "PC"}}}};
  EXPECT_NE(detail::render_html_report(no_inventory, fs::temp_directory_path())
                .find("<tr><th>Computador</th><td>PC</td></tr>"),
            std::string::npos);
  EXPECT_FALSE(no_inventory.contains("inventory"));
  Json blank = {{"inventory", {{"hostname", ""}, {"cpu", "N/D"}}}};
  EXPECT_NE(render(blank).find("Inventário vazio."), std::string::npos);
}

TEST(HtmlReport, ChargerBatteryAndDriveRecords) {
  Json report = load_report("full_run.json");
  const std::string html = render(report);
  EXPECT_NE(html.find("<tr><th>Conectado</th><td>Sim</td></tr>\n"
                      "<tr><th>Carregando</th><td>Não</td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find("<div class=\"alert alert-warn\">Adaptador abaixo do recomendado &amp; "
                      "lento</div>"),
            std::string::npos);
  EXPECT_EQ(html.find("Capacidade de projeto"), std::string::npos);  // design capacity 0
  EXPECT_NE(html.find("<tr><th>Capacidade atual (mWh)</th><td>45120</td></tr>\n"
                      "</table>"),  // last_rate_w is null: no row
            std::string::npos);
  EXPECT_NE(html.find("<tr><th>Saúde (%)</th><td>81.5</td></tr>"), std::string::npos);
  EXPECT_NE(html.find("<tr><th>Capacity Gb</th><td>953.9</td></tr>"), std::string::npos);

  report["storage"][0]["health_remaining_percent"] = 87.0;
  report["storage"][0].erase("model");
  report["storage"].push_back("texto solto <x>");
  const std::string drives = render(report);
  EXPECT_NE(drives.find("<h4>/dev/nvme0 — saúde: 87</h4>"), std::string::npos);
  EXPECT_NE(drives.find("<pre>texto solto &lt;x&gt;</pre>"), std::string::npos);
}

TEST(HtmlReport, GpuAndScanEvidence) {
  const std::string html = render(load_report("full_run.json"));
  for (const char* fragment : {
           "<p><strong>Resumo:</strong> 3 erros em 1 ciclo(s)</p>",
           "<p><strong>Veredito GPU:</strong> FALHOU — 3 erros na Varredura VRAM; cobertura "
           "71%</p>",
           "<p><strong>Pool VRAM:</strong> 4096 MB alocados / meta 5734 MB (71.43% da meta) · 4 "
           "buffer(s) · fonte OpenCL</p>\n<p class=\"muted\">Redução: falha de alocação</p>\n"
           "<p class=\"muted\">Tamanhos: [1024, 1024, 1024, 1024]</p>",
           "<p><strong>Perfil GPU:</strong> complete · VRAM automática · janela 100% · intervalo "
           "300s · padrões solid, checker</p>",
           "<h4>Histórico de ciclos MATS</h4>\n<table class=\"data\">\n<thead><tr><th>Ciclo</th>"
           "<th>Tempo (s)</th><th>Duração (s)</th><th>Cobertura (%)</th><th>Testado (MB)</th>"
           "<th>Seed</th><th>Padrões</th><th>Erros</th><th>Estado</th></tr></thead>\n<tbody>\n"
           "<tr><td>1</td><td>20.5</td><td>12.2</td><td>100</td><td>4096</td><td>4242</td>"
           "<td>solid, checker</td><td>3</td><td>FALHA</td></tr>",
           "<td>1</td><td>R00_A1</td><td>0</td><td>4096</td><td>checker</td><td>0xAAAAAAAA</td>"
           "<td>0xAAAAAAAB</td><td>reproduzível</td>",
           "<td>R01_B2</td><td>1</td><td>8192</td><td>solid</td><td>0x00000000</td>"
           "<td>0x00000010</td><td>intermitente</td>",
           "<tr><td>mats_errors</td><td>3 erros na VRAM &lt;ciclo 1&gt;</td><td>3</td>"
           "<td>66.4</td></tr>",
           "<td>66</td><td>gen4 x16</td>",
           "<td>67</td><td></td><td>nenhum</td>",  // PCIe generation unknown; an empty mask
           "<h4>Stress gráfico 3D verificável</h4>",
           "<tr><td>opencl</td><td>1920x1080</td><td></td><td>1200</td><td></td><td></td>"
           "<td>40</td><td></td><td>OK</td></tr>",
       }) {
    EXPECT_NE(html.find(fragment), std::string::npos) << fragment;
  }
  EXPECT_NE(html.find("<h4>Offsets de erro</h4>"), std::string::npos);
  EXPECT_EQ(html.find("Validação multi-API"), std::string::npos);  // empty list
}

TEST(HtmlReport, ManualVramModeAndFaultRowsCappedAtForty) {
  Json report = {{"gpu_profile",
                  {{"profile", ""},
                   {"adaptive_vram", false},
                   {"manual_vram_percent", 60},
                   {"mats_patterns", "solid"}}}};
  Json faults = Json::array();
  for (int i = 0; i < 30; ++i) faults.push_back({{"region", "R" + std::to_string(i)}});
  report["mats_cycles"] = {
      {{"cycle", 1}, {"faults", faults}}, "x", {{"cycle", 2}, {"faults", faults}}};
  const std::string html = render(report);
  EXPECT_NE(html.find("<strong>Perfil GPU:</strong> N/D · VRAM manual 60% · janela % · intervalo "
                      "s · padrões solid</p>"),
            std::string::npos);
  const auto offsets = html.find("Offsets de erro");
  ASSERT_NE(offsets, std::string::npos);
  EXPECT_EQ(count(html.substr(offsets), "<tr><td>"), 40u);
  EXPECT_NE(html.find("<td>2</td><td>R9</td>"), std::string::npos);
  EXPECT_EQ(html.find("<td>2</td><td>R10</td>"), std::string::npos);
  // The absent error count of a cycle reads 0, a missing `passed` FALHA.
  EXPECT_NE(html.find("<td></td><td>0</td><td>FALHA</td></tr>"), std::string::npos);
}

TEST(HtmlReport, ScanFilesAreEmbeddedOnlyFromInsideTheReportsFolder) {
  TempDir reports, elsewhere;
  testing::write_text(reports / "mats_report_c1.txt", "linha <1>\nREGIAO=R00\n");
  testing::write_text(elsewhere / "secret.txt", "segredo");
  fs::create_symlink(elsewhere / "secret.txt", reports / "mats_nanoreport_c1.txt");
  Json report = {{"mats",
                  {{"report_txt", (reports / "mats_report_c1.txt").string()},
                   {"nanoreport_txt", (reports / "mats_nanoreport_c1.txt").string()}}}};
  std::string html = render(report, reports.path());
  EXPECT_NE(html.find("<pre class=\"file-block\">linha &lt;1&gt;\nREGIAO=R00\n</pre>"),
            std::string::npos);
  EXPECT_NE(html.find("Arquivo: " + (reports / "mats_nanoreport_c1.txt").string()),
            std::string::npos);
  EXPECT_EQ(html.find("segredo"), std::string::npos);
  EXPECT_EQ(count(html, "file-block"), 1u);

  report["mats"]["report_txt"] =
      (reports / ".." / elsewhere.path().filename() / "secret.txt").string();
  report["mats"]["nanoreport_txt"] = (reports / "missing.txt").string();
  html = render(report, reports.path());
  EXPECT_EQ(html.find("segredo"), std::string::npos);
  EXPECT_EQ(html.find("file-block\">"), std::string::npos);
  EXPECT_NE(html.find("Arquivo: " + (reports / "missing.txt").string()), std::string::npos);
}

TEST(HtmlReport, LongScanFileIsCutAtTwelveThousandCharacters) {
  TempDir reports;
  std::string body;
  for (int i = 0; i < 13000; ++i) body += "é";
  body += "\xff";
  testing::write_text(reports / "r.txt", body);
  const auto text = detail::read_optional_file((reports / "r.txt").string(), reports.path());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, body.substr(0, 24000));
}

TEST(HtmlReport, EventLogMarksThrottleLines) {
  const Json report = load_report("full_run.json");
  const std::string html = render(report);
  EXPECT_NE(html.find("<tr class=\"\"><td>14:04:40  Teste iniciado</td></tr>\n"
                      "<tr class=\"event-throttle\"><td>14:04:52  CPU: Clock caiu para 45% do "
                      "máximo</td></tr>"),
            std::string::npos);
  const Json& events = report["throttling_events"];
  struct Case {
    const char* line;
    bool throttle;
  };
  for (const auto& c : std::vector<Case>{{"CPU THROTTLING ativo", true},
                                         {"Limitação de energia", true},
                                         {"PROCHOT sinalizado", true},
                                         {"clock em 0,8 GHz", true},
                                         {"CPU: Clock caiu para 45% do máximo", true},
                                         {"CPU: clock caiu para 45% do máximo", false},
                                         {"GPU: fase mats", false}}) {
    EXPECT_EQ(detail::is_throttle_event(c.line, events), c.throttle) << c.line;
  }
  const Json by_reason = Json::array({{{"message", ""}, {"reason", "PL1 atingido"}}});
  EXPECT_TRUE(detail::is_throttle_event("CPU: PL1 atingido", by_reason));
}

TEST(HtmlReport, FileNamedFromGeneratedAtOrNow) {
  TempDir dir;
  Json report = {{"generated_at", "2026-03-01T14:05:09"}};
  const auto nested = dir / "a/b";
  const auto path = generate_html_report(report, nested);
  EXPECT_EQ(path, nested / "relatorio_20260301_140509.html");
  EXPECT_NE(read_text(path).find("Gerado em 2026-03-01T14:05:09"), std::string::npos);
  report["result"] = "PASS";
  generate_html_report(report, nested);  // overwrites
  EXPECT_NE(read_text(path).find("badge badge-pass\">PASS"), std::string::npos);

  EXPECT_EQ(detail::stem_from_payload({{"generated_at", "em 2026-03-01 14:05:09.5+00:00"}}),
            "20260301_140509");
  const std::regex stamp("[0-9]{8}_[0-9]{6}");
  for (const Json& r :
       {Json::object(), Json{{"generated_at", "ontem"}}, Json{{"generated_at", 20260301}}}) {
    const std::string s = detail::stem_from_payload(r);
    EXPECT_TRUE(std::regex_match(s, stamp)) << s;
  }
  Json undated = Json::object();
  const auto now_path = generate_html_report(undated, dir.path());
  EXPECT_TRUE(std::regex_match(now_path.filename().string(),
                               std::regex("relatorio_[0-9]{8}_[0-9]{6}\\.html")));
  EXPECT_TRUE(std::regex_search(read_text(now_path),
                                std::regex("Gerado em [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}"
                                           ":[0-9]{2}</div>")));
}

TEST(HtmlReport, UnwritableFolderRaises) {
  TempDir dir;
  testing::write_text(dir / "file", "x");
  Json report = Json::object();
  EXPECT_THROW(generate_html_report(report, dir / "file"), std::runtime_error);
  EXPECT_THROW(generate_html_report(report, dir / "file" / "sub"), std::runtime_error);
}

TEST(HtmlReport, MembersOfUnexpectedTypesNeverBreakThePage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Json report = {{"application", 7},
                       {"result", Json::array({"PASS"})},
                       {"generated_at", nullptr},
                       {"inventory", Json::array()},
                       {"identity", "x"},
                       {"fault_locus", "VRAM"},
                       {"findings", Json::object()},
                       {"adapter", Json::array({1})},
                       {"battery", {{"health_percent", nan}, {"design_mwh", "0"}}},
                       {"storage", 5},
                       {"storage_benchmark", "feito"},
                       {"mats", Json::array()},
                       {"mats_summary", 3},
                       {"gpu_verdict", {{"reasons", "uma"}}},
                       {"gpu_allocation", "x"},
                       {"gpu_profile", {{"mats_patterns", {{"a", 1}}}, {"adaptive_vram", "não"}}},
                       {"mats_cycles", Json::array({Json::array(), {{"faults", "x"}}})},
                       {"gpu_alerts", Json::object({{"kind", "x"}})},
                       {"gpu_telemetry", Json::array({1, 2})},
                       {"gpu_graphics", Json::array({{{"hard_stress_suite", 1}}})},
                       {"throttling_events", "y"},
                       {"samples", Json::array({1, {{"second", "5"}}, {{"second", nan}}})},
                       {"events", 42},
                       {"errors", {{"a", 1}}}};
  std::string html;
  ASSERT_NO_THROW(html = render(report));
  EXPECT_EQ(h2_titles(html).size(), 12u);
  for (const char* fragment : {
           "<title>7 — Relatório [&quot;PASS&quot;]</title>",
           "<tr><th>Saúde (%)</th><td>N/D</td></tr>\n<tr><th>Capacidade de projeto (mWh)</th>"
           "<td>0</td></tr>",
           "<pre>5</pre>",
           "<p><strong>Resumo:</strong> 3</p>",
           "<p><strong>Veredito GPU:</strong>  — </p>",
           "VRAM manual % · janela % · intervalo s · padrões {&quot;a&quot;: 1}</p>",
           "<tr class=\"\"><td>42</td></tr>",
           "<li>{&quot;a&quot;: 1}</li>",
           "Benchmark de armazenamento não executado.",
           "Status do adaptador AC não incluído.",
       }) {
    EXPECT_NE(html.find(fragment), std::string::npos) << fragment;
  }
}

TEST(HtmlReport, BadgeClassPerResult) {
  for (const auto& [result, cls] :
       std::vector<std::pair<std::string, std::string>>{{"PASS", "badge-pass"},
                                                        {"FAIL", "badge-fail"},
                                                        {"ABORTED", "badge-aborted"},
                                                        {"CANCELLED", "badge-aborted"},
                                                        {"INTERRUPTED", "badge-aborted"},
                                                        {"INCONCLUSIVE", "badge-aborted"},
                                                        {"PASSOU", "badge-neutral"},
                                                        {"N/D", "badge-neutral"}}) {
    EXPECT_EQ(detail::badge_class(result), cls) << result;
  }
  const std::string html = render({{"result", "fail"}});
  EXPECT_NE(html.find("<span class=\"badge badge-fail\">FAIL</span>"), std::string::npos);
  EXPECT_NE(html.find("<title>Orvo Vantrex — Relatório fail</title>"), std::string::npos);
}

TEST(HtmlReport, StyleSheetPrintsOnA4) {
  const std::string css = detail::css();
  EXPECT_NE(css.find("@page { size: A4 portrait; margin: 12mm; }"), std::string::npos);
  EXPECT_NE(css.find("@media print"), std::string::npos);
  EXPECT_NE(render(Json::object()).find("<style>\n" + css + "</style>"), std::string::npos);
}

}  // namespace
}  // namespace orvo::verdict
