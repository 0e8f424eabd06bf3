/*
 * Checks `build_findings` by comparing ordered lists of severity and title, and the exact message
 * where the wording or the rounding matters. The reports are either JSON files from the test data
 * folder or short JSON texts written into the cases. Most tests are tables: a loop builds a report
 * from each case, runs the rules and compares the result. In several tables an empty expected list
 * stands for the single "ok" finding of a run without anomalies, since the result is never empty.
 * The locus tests also take a report through classifying, finding and storing, and check that only
 * the storing step changes it.
 */
#include "verdict/diagnostics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "verdict/fault_locus.h"

namespace orvo::verdict {
namespace {

using Heads = std::vector<std::pair<std::string, std::string>>;  // severity, title

// Reads a JSON file from the test data folder. The stream itself is not checked: a file that
// cannot be opened leaves the text empty, and the parse check reports it under the file's name.
// The caller then goes on with a null Json, since an ASSERT cannot be used in a function that
// returns a value.
Json load(const std::string& name) {
  std::ifstream in(std::string(ORVO_TESTDATA) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  auto j = common::parse_json(text.str());
  EXPECT_TRUE(j) << name;
  return j.value_or(Json());
}

// Keeps the order of the findings, so comparing two lists also checks the order in which the rules
// ran. Messages are left out and compared separately.
Heads heads(const std::vector<Finding>& findings) {
  Heads out;
  for (const auto& f : findings) out.emplace_back(f.severity, f.title);
  return out;
}

// Returns the first finding with that exact title, or null. The pointer leads into the given
// vector, so with a temporary vector it may only be used within the same expression.
const Finding* find(const std::vector<Finding>& findings, std::string_view title) {
  for (const auto& f : findings) {
    if (f.title == title) return &f;
  }
  return nullptr;
}

// `Json::parse` throws on malformed text, so a typing mistake in a case fails the test instead of
// passing as an empty report.
std::vector<Finding> findings_of(const char* report_json) {
  Json report = Json::parse(report_json);
  return build_findings(report);
}

// Saved reports and the findings they must give, written out by hand in <name>.golden.json.
TEST(Findings, SavedReportsMatchTheirGoldenLists) {
  // The names are relative to the test data folder and lack the extension, because each one stands
  // for two files: the report and its golden list.
  const char* const reports[] = {
      "findings/empty_report",        "findings/operator_stop_short",
      "findings/memory_fail_pattern", "findings/memory_oom_inconclusive",
      "findings/memory_interrupted",  "findings/completo_pass",
      "findings/storage_verify_fail", "findings/storage_inconclusive",
      "findings/gpu_vram_fail",       "findings/gpu_tdr",
      "findings/cpu_thermal_abort",   "completo/ram_early_exit_run",
  };
  for (const std::string name : reports) {
    Json report = load(name + ".json");
    const Json golden = load(name + ".golden.json");
    const auto findings = build_findings(report);

    Heads expected;
    // The golden list holds pairs of severity and title in the expected order. `at` throws when a
    // pair is incomplete.
    for (const auto& pair : golden.at("findings")) expected.emplace_back(pair.at(0), pair.at(1));
    EXPECT_EQ(heads(findings), expected) << name;
    // The golden messages are keyed by title and need not cover the whole list; a message is
    // compared only for the titles named here.
    for (const auto& [title, message] : golden.at("messages").items()) {
      const Finding* f = find(findings, title);
      // This has to be an ASSERT, because the next line dereferences the pointer.
      ASSERT_NE(f, nullptr) << name << ": " << title;
      EXPECT_EQ(f->message, message.get<std::string>()) << name << ": " << title;
    }
  }
}

// Follows one report through two runs: first without a stored locus, then with it.
TEST(Findings, FoundLocusIsHandedBackAndStoredAheadOfFindingsThenFoundAgainLater) {
  Json report = load("locus/row06_tdr_driver.json");
  // These two members are added beforehand so that the later check can see `fault_locus` being
  // placed ahead of them rather than at the end.
  report["findings"] = Json::array();
  report["report_files"] = Json::object({{"html", "teste.html"}});
  const Json before = report;
  std::optional<FaultLocus> found;
  const auto first = build_findings(report, &found);
  EXPECT_EQ(report, before);

  // The expected locus comes from a fresh copy of the file, classified directly, so it does not
  // depend on what `build_findings` handed back.
  const auto locus = classify_fault_locus(load("locus/row06_tdr_driver.json"));
  ASSERT_TRUE(locus);
  EXPECT_EQ(found, locus);
  // The locus finding joins the title and the confidence in brackets, and its message is the
  // advice. Confidence "média" gives a warning here.
  EXPECT_EQ(first.front(), (Finding{"warning", locus->title + " (média)", locus->advice}));

  store_fault_locus(report, *found);
  EXPECT_EQ(report["fault_locus"], to_json(*locus));
  std::vector<std::string> keys;
  for (const auto& item : report.items()) keys.push_back(item.key());
  // Guards the iterator arithmetic below, which steps back three places from the end.
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(keys.end() - 3, keys.end())),
            (std::vector<std::string>{"fault_locus", "findings", "report_files"}));

  // A stored locus is read back, not handed back again.
  EXPECT_EQ(build_findings(report, &found), first);
  // `found` still held the locus of the first run, so this shows that the call empties it when the
  // report already has one.
  EXPECT_FALSE(found);
}

// A stored record leads the findings with its own text. The confidence is added in brackets only
// when it is not empty: "T" with "alta" becomes "T (alta)", while an empty confidence leaves the
// bare title.
TEST(Findings, StoredLocusIsTakenAsItStands) {
  struct Case {
    const char* locus;  // the report's fault_locus member
    Finding first;
  };
  // The last case stores a record with an empty title. It still counts as stored, so no new locus
  // is worked out from the TDR event and the ordinary driver finding comes first.
  const Case cases[] = {
      // A stored record wins over the evidence (here a TDR event).
      {R"j({"locus": "DISCO", "confidence": "", "title": "Suspeita principal: armazenamento",
            "advice": "x"})j",
       {"critical", "Suspeita principal: armazenamento", "x"}},
      {R"j({"locus": "GPU_INSTAVEL", "confidence": "alta", "title": "T", "advice": ""})j",
       {"critical", "T (alta)", ""}},
      {R"j({"locus": "MISTO", "confidence": "média", "title": "M", "advice": "a"})j",
       {"warning", "M (média)", "a"}},
      // Without a title there is no locus finding.
      {R"j({"locus": "RAM", "title": ""})j",
       {"critical", "Reset ou travamento do driver de vídeo",
        "O Windows registrou 1 evento(s) TDR durante o teste. Verifique driver, GPU, VRAM e "
        "alimentação."}},
  };
  for (const auto& c : cases) {
    // The TDR event is evidence of its own, which lets the cases show that the stored record is
    // preferred to it.
    Json report = Json::parse(R"j({"result": "FAIL", "gpu_windows_events": [{"kind": "tdr"}]})j");
    report["fault_locus"] = Json::parse(c.locus);
    const Json before = report;
    const auto findings = build_findings(report);
    EXPECT_EQ(report, before) << c.locus;
    // An empty list must stop the test here, before `front()` is called.
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(findings.front(), c.first) << c.locus;
  }

  // A null `fault_locus` counts as absent. The run is classified anew, the locus is handed back,
  // and storing it replaces the null.
  Json null_locus = Json::parse(R"j({"result": "FAIL", "fault_locus": null, "errors": []})j");
  std::optional<FaultLocus> found;
  EXPECT_EQ(build_findings(null_locus, &found).front().title, "Falha sem locus claro (baixa)");
  ASSERT_TRUE(found);
  store_fault_locus(null_locus, *found);
  EXPECT_EQ(null_locus["fault_locus"]["locus"], "INCONCLUSIVO");
  // This report has none of the members that the locus must precede, so "result" has to remain the
  // first key.
  EXPECT_EQ(null_locus.begin().key(), "result");
}

// Covers reports that show no locus, where reading must leave the input as it was.
TEST(Findings, NoLocusLeavesTheReportAlone) {
  Json report = load("findings/memory_interrupted.json");
  const Json before = report;
  build_findings(report);
  EXPECT_EQ(report, before);

  // A null, a list and a bare string are no report objects. They count as an empty report, so even
  // the text "FAIL" gives the single "ok" finding instead of a failure.
  for (Json odd : {Json(), Json::array({1, 2}), Json("FAIL")}) {
    const Json copy = odd;
    EXPECT_EQ(heads(build_findings(odd)), (Heads{{"ok", "Nenhuma anomalia evidente neste ciclo"}}));
    EXPECT_EQ(odd, copy);
  }
}

// The limit is 90 seconds and exclusive: 89.9 is a short cycle and 90 is not. A missing time also
// counts as short. The result must be INTERRUPTED or ABORTED in any letter case; INCONCLUSIVE
// after 10 seconds is not a short stop.
TEST(Findings, ShortStopDependsOnTheElapsedTime) {
  const std::pair<const char*, const char*> cases[] = {
      {R"j({"test": "CPU", "result": "INTERRUPTED", "elapsed_seconds": 60})j",
       "Ciclo curto — sem veredito"},
      {R"j({"test": "CPU", "result": "aborted", "elapsed_seconds": 89.9})j",
       "Ciclo curto — sem veredito"},
      {R"j({"test": "CPU", "result": "INTERRUPTED", "elapsed_seconds": 120})j",
       "Nenhuma anomalia evidente neste ciclo"},
      {R"j({"test": "CPU", "result": "INTERRUPTED", "elapsed_seconds": 90})j",
       "Nenhuma anomalia evidente neste ciclo"},
      {R"j({"test": "CPU", "result": "INTERRUPTED"})j", "Ciclo curto — sem veredito"},
      {R"j({"test": "CPU", "result": "INCONCLUSIVE", "elapsed_seconds": 10})j",
       "Nenhuma anomalia evidente neste ciclo"},
  };
  // The comparison covers the whole list, so the short-cycle note must replace the general "ok"
  // finding and not stand beside it.
  for (const auto& [report, title] : cases) {
    EXPECT_EQ(heads(findings_of(report)), (Heads{{"ok", title}})) << report;
  }
}

// Shows how error texts are deduplicated, split into hard and soft ones, and cut to a maximum
// number.
TEST(Findings, ErrorTexts) {
  struct Case {
    const char* note;
    std::vector<std::string> errors;
    Heads heads;
    std::string last_message;
  };
  // In the first case two verify failures with different wording merge into the first text, while
  // the SMART text stays. In the second, six hard texts are given and "e6: falha" is dropped.
  // Repeats are recognised without regard to case and blanks, but the text shown keeps its
  // original blanks.
  const Case cases[] = {
      {"verify failures count once however they are worded",
       {"DISCO: verify falhou (3 páginas divergentes)", "Benchmark: VERIFY  FALHOU em 3 páginas",
        "DISCO: contadores SMART pioraram sob carga"},
       {{"critical", "Suspeita principal: armazenamento (alta)"},
        {"critical", "Falhas durante o teste"}},
       "DISCO: verify falhou (3 páginas divergentes); DISCO: contadores SMART pioraram sob carga"},
      {"five hard texts at most",
       {"e1: falha", "e2: falha", "e3: falha", "e4: falha", "e5: falha", "e6: falha"},
       {{"critical", "Falhas durante o teste"}},
       "e1: falha; e2: falha; e3: falha; e4: falha; e5: falha"},
      {"repeats differ only in case and blanks",
       {"  CPU 1: Erro X ", "cpu 1:   erro x"},
       {{"critical", "Falhas durante o teste"}},
       "  CPU 1: Erro X "},
      {"soft GPU text only",
       {"Completo/GPU: etapa incompleta (worker saiu cedo; sem falha dura de VRAM/TDR)"},
       {{"warning", "Etapa incompleta (sem falha dura)"}},
       "Completo/GPU: etapa incompleta (worker saiu cedo; sem falha dura de VRAM/TDR)"},
      {"allocation failure of the VRAM pool is soft",
       {"GPU: falha de alocação VRAM: CL_OUT_OF_RESOURCES"},
       {{"warning", "Etapa incompleta (sem falha dura)"}},
       "GPU: falha de alocação VRAM: CL_OUT_OF_RESOURCES"},
      {"blank entries name nothing",
       {"", "   "},
       {{"ok", "Nenhuma anomalia evidente neste ciclo"}},
       ""},
  };
  for (const auto& c : cases) {
    // INCONCLUSIVE keeps the "Falha sem locus claro" finding away, which a FAIL result would put
    // in front, so the lists show little beyond the error texts.
    Json report = Json::object({{"test", "GPU"}, {"result", "INCONCLUSIVE"}});
    report["errors"] = c.errors;
    const auto findings = build_findings(report);
    EXPECT_EQ(heads(findings), c.heads) << c.note;
    // An empty `last_message` means that the message is not compared, as in the case of blank
    // entries.
    if (!c.last_message.empty() && !findings.empty()) {
      EXPECT_EQ(findings.back().message, c.last_message) << c.note;
    }
  }

  // Six soft texts show five; out-of-memory texts go to their own finding, cut to 160 characters.
  Json report = Json::object({{"test", "MEMÓRIA + GPU"}, {"result", "FAIL"}});
  // The start has 50 characters in 52 bytes. The loop counts bytes and adds 174 two-byte letters,
  // which gives 224 characters in 400 bytes. The cut at 160 characters thus falls among the
  // two-byte letters, where a cut by bytes would give a different text.
  std::string long_oom = "RAM 3: memória insuficiente no padrão Xadrez AAAA ";
  while (long_oom.size() < 400) long_oom += "ç";
  // The out-of-memory text stands fourth. Five soft texts are still listed, up to "mats 5", so it
  // does not use up a place among them; the sixth is dropped.
  report["errors"] = {
      "nenhum ciclo de mats 1", "nenhum ciclo de mats 2", "nenhum ciclo de mats 3", long_oom,
      "nenhum ciclo de mats 4", "nenhum ciclo de mats 5", "nenhum ciclo de mats 6"};
  const auto findings = build_findings(report);
  // An ASSERT, since the lines below index the second and third findings.
  ASSERT_EQ(heads(findings),
            (Heads{{"warning", "Falha sem locus claro (baixa)"},
                   {"warning", "RAM: memória livre insuficiente (não prova módulo)"},
                   {"warning", "Etapa incompleta (sem falha dura)"}}));
  EXPECT_EQ(findings[1].message,
            "Não foi possível alocar o alvo para um padrão — feche programas ou reduza a meta %. "
            "Detalhe: " +
                common::cut_codepoints(long_oom, 160));
  EXPECT_EQ(findings[2].message,
            "nenhum ciclo de mats 1; nenhum ciclo de mats 2; nenhum ciclo de mats 3; nenhum ciclo "
            "de mats 4; nenhum ciclo de mats 5");
}

// Covers the notes of a RAM run and the suspicion about unequal modules, which needs a suitable
// run as well as the module sizes.
TEST(Findings, RamRunAndModulePair) {
  // The same 16 GB and 8 GB pair goes into every report of the table, so whether the pair finding
  // appears depends on the test, the result and the RAM figures alone.
  const char* mixed = R"j({"memory": {"modules": [{"capacity_gb": 16}, {"capacity_gb": 8}]}})j";
  struct Case {
    const char* test;
    const char* result;
    const char* ram_stress;
    std::vector<std::string> errors;
    Heads heads;
  };
  // A pattern failure as the run words it, with the value expected and the value read. As an error
  // text it brings "Erro de memória RAM", which the counter alone in the first case does not.
  const char* fault = "RAM 1: FALHA Sólido @ 0 B esperava 0x00000000 obteve 0x00000100";
  // The interrupted note is a warning in the first case, which has 50% coverage and 2 errors, and
  // "ok" in the second, which has no coverage. A COMPLETO run that failed shows the pair finding
  // even at 0%, while a passed one does not.
  const Case cases[] = {
      // The RAM counter alone gives the RAM locus.
      {"MEMÓRIA",
       "INTERRUPTED",
       R"j({"coverage_percent": 50, "errors": 2})j",
       {},
       {{"critical", "Suspeita principal: memória RAM (alta)"},
        {"warning", "Teste de RAM interrompido"},
        {"info", "Bancada: MemTest86+ (boot)"},
        {"info", "Congelamento = sinal forte"},
        {"warning", "Suspeita de par/IMC (capacidades diferentes)"}}},
      // Interrupted with no coverage yet: no stress evidence for the pair.
      {"MEMORIA",
       "ABORTED",
       R"j({"coverage_percent": 0})j",
       {},
       {{"ok", "Teste de RAM interrompido"},
        {"info", "Bancada: MemTest86+ (boot)"},
        {"info", "Congelamento = sinal forte"}}},
      // A RAM error text keeps the interrupted note and the bench advice away.
      {"MEMÓRIA",
       "INTERRUPTED",
       R"j({"coverage_percent": 50, "errors": 1})j",
       {fault},
       {{"critical", "Suspeita principal: memória RAM (alta)"},
        {"critical", "Falhas durante o teste"},
        {"critical", "Erro de memória RAM"},
        {"warning", "Suspeita de par/IMC (capacidades diferentes)"}}},
      {"COMPLETO",
       "PASS",
       R"j({"coverage_percent": 30.5})j",
       {},
       {{"ok", "RAM sem falha de padrão neste ciclo"}}},
      {"COMPLETO",
       "FAIL",
       R"j({"coverage_percent": 0})j",
       {"x: falha"},
       {{"warning", "Falha sem locus claro (baixa)"},
        {"critical", "Falhas durante o teste"},
        {"warning", "Suspeita de par/IMC (capacidades diferentes)"}}},
      // No coverage figure: no RAM-run note; a CPU run shows no pair.
      {"MEMÓRIA",
       "PASS",
       R"j({"coverage_percent": null})j",
       {},
       {{"ok", "Nenhuma anomalia evidente neste ciclo"}}},
      {"CPU",
       "FAIL",
       R"j({"coverage_percent": 10})j",
       {"x: falha"},
       {{"warning", "Falha sem locus claro (baixa)"}, {"critical", "Falhas durante o teste"}}},
  };
  for (const auto& c : cases) {
    Json report = Json::object({{"test", c.test}, {"result", c.result}});
    // Ten minutes is well above the 90-second limit, so the interrupted cases are not taken for
    // short cycles.
    report["elapsed_seconds"] = 600;
    report["ram_stress"] = Json::parse(c.ram_stress);
    report["errors"] = c.errors;
    report["inventory"] = Json::parse(mixed);
    EXPECT_EQ(heads(build_findings(report)), c.heads) << c.test << " " << c.result;
  }
  // Coverage of 30.5 prints as 30 without decimals. The pass count is given as text and leaves no
  // trace in the message.
  EXPECT_EQ(find(findings_of(R"j({"test": "COMPLETO", "result": "PASS",
                                  "ram_stress": {"coverage_percent": 30.5, "passes": "2"}})j"),
                 "RAM sem falha de padrão neste ciclo")
                ->message,
            "Alvo testado 30% sem divergência escrito≠lido.");
}

// Ten applications are given and the first eight are listed in the order of the report, not by
// size: app1, the smallest, comes first.
TEST(Findings, MemoryHungryApplications) {
  Json report =
      Json::parse(R"j({"test": "MEMÓRIA", "result": "PASS", "ram_consumers": {"top": []}})j");
  for (int i = 1; i <= 10; ++i) {
    // The count runs through 1, 2 and 0, and only 2 prints a multiplier. The extra half megabyte
    // checks the rounding: 100.5 prints as 100.
    report["ram_consumers"]["top"].push_back(
        {{"name", "app" + std::to_string(i)}, {"mb", 100.0 * i + 0.5}, {"count", i % 3}});
  }
  const auto findings = build_findings(report);
  const Finding* f = find(findings, "Apps em memória (antes do stress)");
  // The finding must exist before its members are read.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->severity, "info");
  EXPECT_EQ(f->message,
            "app1 100 MB · app2 ×2 200 MB · app3 300 MB · app4 400 MB · app5 ×2 500 MB · app6 600 "
            "MB · app7 700 MB · app8 ×2 800 MB");

  // An empty list gives no finding, although the object also holds a free-memory figure.
  Json empty = Json::parse(R"j({"test": "MEMÓRIA", "ram_consumers": {"free_gb": 3, "top": []}})j");
  EXPECT_EQ(find(build_findings(empty), "Apps em memória (antes do stress)"), nullptr);
}

// Covers the limits for CPU, GPU and RAM use, with values placed just at and just below each step.
TEST(Findings, TemperatureLimits) {
  struct Case {
    const char* report;
    Heads heads;
    std::string message;
  };
  // Configured CPU limits are held between 70 and 110 °C: 200 becomes 110 and 50 becomes 70. Zero
  // or text falls back to 90. The milder warning starts 5 °C below the limit, so with a limit of
  // 90 a peak of 85.0 warns and 84.9 does not. A GPU limit of 120 is lowered to 110, and samples
  // that are text or not objects are ignored, which leaves 105.0 as the peak.
  const Case cases[] = {
      {R"j({"test": "CPU", "cpu_temp_limit_c": 200, "samples": [{"cpu_temperature_c": 106.0}]})j",
       {{"warning", "CPU quente (dentro do limite)"}},
       "Pico 106.0 °C — limite 110 °C (ainda 4.0 °C abaixo do corte)."},
      {R"j({"test": "CPU", "cpu_temp_limit_c": 50, "samples": [{"cpu_temperature_c": 70.04}]})j",
       {{"warning", "Pico térmico CPU no limite"}},
       "Pico 70.0 °C ≥ limite 70 °C — sem abort registrado; não força FALHOU sozinho."},
      {R"j({"test": "CPU", "cpu_temp_limit_c": 0, "samples": [{"cpu_temperature_c": 84.9}]})j",
       {},
       ""},
      {R"j({"test": "CPU", "cpu_temp_limit_c": "95", "samples": [{"cpu_temperature_c": 85.0}]})j",
       {{"warning", "CPU quente (dentro do limite)"}},
       "Pico 85.0 °C — limite 90 °C (ainda 5.0 °C abaixo do corte)."},
      {R"j({"test": "CPU", "errors": ["limite termico GPU: 91 °C"], "cpu_temp_limit_c": 92.5,
            "samples": [{"cpu_temperature_c": 93.0}]})j",
       {{"warning", "Sinais mistos / incompletos (baixa)"},
        {"critical", "Falhas durante o teste"},
        {"critical", "Limite térmico CPU atingido"}},
       ""},
      {R"j({"test": "GPU", "gpu_temp_limit_c": 120, "samples": [{"gpu_temperature_c": 105.0},
            {"gpu_temperature_c": "110"}, "x"]})j",
       {{"warning", "GPU quente (dentro do limite)"}},
       "Pico 105.0 °C — limite configurado 110 °C."},
      {R"j({"test": "GPU", "samples": [{"gpu_temperature_c": 90.0}]})j",
       {{"warning", "Pico térmico GPU no limite"}},
       "Pico 90.0 °C ≥ limite 90 °C — sem abort registrado; não força FALHOU sozinho."},
      {R"j({"test": "ARMAZENAMENTO", "samples": [{"gpu_temperature_c": 99.0,
            "cpu_temperature_c": 90.0}]})j",
       {{"warning", "Pico térmico CPU no limite"}},
       ""},
      {R"j({"test": "CPU", "samples": [{"memory_percent": 91.9}, {"memory_percent": 92.0}]})j",
       {{"warning", "Memória sob pressão alta"}},
       "Uso de RAM chegou a 92%. Em PCs com tela azul 0x50/Hypervisor, repita o teste de Memória "
       "por mais tempo."},
  };
  for (const auto& c : cases) {
    const auto findings = findings_of(c.report);
    // Here an empty list means that no temperature rule spoke, which leaves the general "ok"
    // finding.
    if (c.heads.empty()) {
      EXPECT_EQ(heads(findings), (Heads{{"ok", "Nenhuma anomalia evidente neste ciclo"}}))
          << c.report;
      continue;
    }
    EXPECT_EQ(heads(findings), c.heads) << c.report;
    // Only the last finding's message is compared, and only where the case gives one.
    if (!c.message.empty()) {
      EXPECT_EQ(findings.back().message, c.message) << c.report;
    }
  }
}

// Checks how alert kinds are sorted into silent, soft and serious ones.
TEST(Findings, GpuAlerts) {
  struct Case {
    const char* alerts;
    const char* cycles;
    Heads heads;
    std::string message;
  };
  // The thermal and info alerts, "Thermal" with a capital included, give nothing. An empty kind is
  // serious even without a message. An alert without a message is shown by its kind, as with "x3"
  // and "graphics_skip", and the fifth serious alert is dropped.
  const Case cases[] = {
      {R"j([{"kind": "thermal_pause", "message": "pausa"}, {"kind": "info"}, {"kind": "Thermal"}])j",
       "[]",
       {},
       ""},
      {R"j([{"kind": "", "message": ""}])j",
       "[]",
       {{"critical", "Instabilidade detectada na GPU"}},
       ""},
      {R"j([{"kind": "compute", "message": "c1"}, {"kind": "vram_soak", "message": "c2"},
            {"kind": "x3"}, {"kind": "x4", "message": "c4"}, {"kind": "x5", "message": "c5"}])j",
       "[]",
       {{"critical", "Instabilidade detectada na GPU"}},
       "c1; c2; x3; c4"},
      {R"j([{"kind": "Soft", "message": "s1"}, {"kind": "warning", "message": "s2"},
            {"kind": "graphics_skip", "message": ""}])j",
       R"j([{"total_errors": 0}])j",
       {{"warning", "Aviso suave de GPU (sem erro na Varredura VRAM)"}},
       "s1; s2; graphics_skip"},
      // With scan errors the alerts add nothing of their own.
      {R"j([{"kind": "warning", "message": "s"}, {"kind": "weird", "message": "w"}])j",
       R"j([{"cycle": 3, "total_errors": 1}])j",
       {{"critical", "Erros na VRAM"}},
       "Varredura VRAM encontrou 1 erro(s) nos ciclos 3. Suspeite de VRAM, GPU, temperatura ou "
       "alimentação."},
  };
  for (const auto& c : cases) {
    Json report = Json::object({{"test", "GPU"}, {"result", "INCONCLUSIVE"}});
    report["gpu_alerts"] = Json::parse(c.alerts);
    report["mats_cycles"] = Json::parse(c.cycles);
    const auto findings = build_findings(report);
    if (c.heads.empty()) {
      EXPECT_EQ(heads(findings), (Heads{{"ok", "Nenhuma anomalia evidente neste ciclo"}}))
          << c.alerts;
      continue;
    }
    // The scan-error case carries the VRAM locus first.
    const Finding& last = findings.back();
    // Only the last finding is compared, because a fault locus may stand in front of it.
    EXPECT_EQ(Heads({{last.severity, last.title}}), c.heads) << c.alerts;
    if (!c.message.empty()) {
      EXPECT_EQ(last.message, c.message) << c.alerts;
    }
  }
}

// Covers the scan's summary text, the GPU verdict and the reduced VRAM pool, each as a few members
// added to a passed GPU run.
TEST(Findings, VramSummaryAndGpuVerdict) {
  struct Case {
    const char* members;
    Heads heads;
    std::string message;
  };
  // In the two PASS cases missing figures print as "?", numbers keep the form in which they were
  // written, such as 100.0, and the allocation's coverage is preferred to the verdict's.
  const Case cases[] = {
      {R"j({"mats_summary": "não testada"})j", {}, ""},
      {R"j({"mats_summary": "OK (4 ciclo(s))"})j", {}, ""},
      {R"j({"mats_summary": "em andamento"})j",
       {{"critical", "Erros na VRAM"}},
       "Resultado da Varredura VRAM: em andamento."},
      {R"j({"gpu_verdict": {"verdict": "INCONCLUSIVE", "reasons": []}})j",
       {{"warning", "Diagnóstico GPU inconclusivo"}},
       "Cobertura/alocação insuficiente para afirmar integridade da VRAM."},
      {R"j({"gpu_verdict": {"verdict": "INCONCLUSIVE", "reasons": ["a", "b", "c", "d"]}})j",
       {{"warning", "Diagnóstico GPU inconclusivo"}},
       "a; b; c"},
      {R"j({"gpu_verdict": {"verdict": "PASS", "coverage_of_target_pct": 71.5}})j",
       {{"ok", "GPU/VRAM sem erros com cobertura adequada"}},
       "? MB alocados · cobertura meta 71.5% · ? MB varridos."},
      {R"j({"gpu_verdict": {"verdict": "PASS", "tested_mb": 2048, "coverage_of_target_pct": 1},
            "gpu_allocation": {"allocated_mb": 2048, "coverage_of_target_pct": 100.0}})j",
       {{"ok", "GPU/VRAM sem erros com cobertura adequada"}},
       "2048 MB alocados · cobertura meta 100.0% · 2048 MB varridos."},
      {R"j({"gpu_verdict": {"verdict": "INTERRUPTED", "reasons": ["r"]}})j", {}, ""},
      {R"j({"gpu_allocation": {"reduction_reason": "pouca VRAM livre"}})j",
       {{"warning", "Alocação VRAM reduzida"}},
       "pouca VRAM livre"},
  };
  for (const auto& c : cases) {
    Json report = Json::object({{"test", "GPU"}, {"result", "PASS"}});
    // `update` adds the members of the case to the common report and would overwrite one of the
    // same name.
    report.update(Json::parse(c.members));
    const auto findings = build_findings(report);
    if (c.heads.empty()) {
      EXPECT_EQ(heads(findings), (Heads{{"ok", "Nenhuma anomalia evidente neste ciclo"}}))
          << c.members;
      continue;
    }
    const Finding& last = findings.back();
    // Compares the last finding only, so a locus drawn from the same members does not disturb the
    // check.
    EXPECT_EQ(Heads({{last.severity, last.title}}), c.heads) << c.members;
    EXPECT_EQ(last.message, c.message) << c.members;
  }
}

// Checks which Hard Stress entry is chosen and which of its outcomes wins.
TEST(Findings, HardStress) {
  struct Case {
    const char* graphics;
    Heads heads;
    std::string message;
  };
  // In the second case a thermal stop wins over a closed window. In the seventh the first suite
  // passed with 0 frames, so it is silent and also keeps the good entry after it from being used.
  // In the last, "yes" is no boolean and "x" is no object, so no result is found at all.
  const Case cases[] = {
      // Only the first Hard Stress result counts, even when a later one stopped hot.
      {R"j([{"api": "dx12"}, {"hard_stress": true, "present": false, "passed": true,
            "frames": 120, "message": "ok 120"}, {"hard_stress_suite": {"thermal_stop": true}}])j",
       {{"ok", "Hard Stress GPU [FECHADO] concluído"}},
       "ok 120"},
      {R"j([{"hard_stress_suite": {"display_mode": "aberto", "thermal_stop": true,
            "window_closed": true}}])j",
       {{"warning", "Hard Stress GPU [ABERTO]: limite térmico"}},
       "Parou no limite de temperatura do operador (não é FAIL sozinho)."},
      {R"j([{"hard_stress_suite": {"present": true, "stopped": true, "passed": true,
            "frames": 10}}])j",
       {{"warning", "Hard Stress GPU [ABERTO]: interrompido"}},
       "Janela fechada / parado antes do tempo — não é FAIL sozinho."},
      {R"j([{"hard_stress_suite": {"display_mode": "janela", "stopped": true,
            "completed_planned": true, "passed": true, "frames": 10, "peak_vram_percent": 40.4}}])j",
       {{"ok", "Hard Stress GPU [FECHADO] concluído"}},
       "10 frames · VRAM 40%"},
      {R"j([{"hard_stress_suite": {"peak_temp_c": 85.0, "message": "Pico 85°C · 120 W"},
            "hard_stress": true}])j",
       {{"warning", "Hard Stress GPU [FECHADO]: GPU bem quente"}},
       "Pico 85°C · 120 W — monitore throttle / pasta térmica / BGA."},
      {R"j([{"hard_stress_suite": {"peak_temp_c": 92.5, "peak_power_w": 120.4}}])j",
       {{"warning", "Hard Stress GPU [FECHADO]: GPU bem quente"}},
       "Pico 92°C sob carga 3D · 92°C · 120 W — monitore throttle / pasta térmica / BGA."},
      {R"j([{"hard_stress_suite": {"passed": true, "frames": 0}}, {"hard_stress": true,
            "passed": true, "frames": 5}])j",
       {},
       ""},
      {R"j([{"hard_stress": "yes", "passed": true, "frames": 5}, {"hard_stress_suite": "x"}])j",
       {},
       ""},
  };
  for (const auto& c : cases) {
    Json report = Json::object({{"test", "GPU"}, {"result", "PASS"}});
    report["gpu_graphics"] = Json::parse(c.graphics);
    const auto findings = build_findings(report);
    if (c.heads.empty()) {
      EXPECT_EQ(heads(findings), (Heads{{"ok", "Nenhuma anomalia evidente neste ciclo"}}))
          << c.graphics;
      continue;
    }
    EXPECT_EQ(heads(findings), c.heads) << c.graphics;
    // The expected lists here hold one finding, so the first is also the last.
    EXPECT_EQ(findings.front().message, c.message) << c.graphics;
  }
}

// Covers drive health, the drive's self-test, the verify result and latency under load.
TEST(Findings, DrivesAndDriveSelfTest) {
  struct Case {
    const char* members;
    Heads heads;
    std::string message;  // of the last finding
  };
  // Values without decimals round a tie to the even number: 7.5 prints as 8 and 76.5 as 76. A
  // counter of 1.5 or "3" is no whole number and is ignored. A self-test failure of this run hides
  // the log history, while an old failure lets both history findings through.
  const Case cases[] = {
      {R"j({"storage": [{"model": "A", "available_spare_percent": 8,
            "health_remaining_percent": 5}]})j",
       {{"critical", "Spare crítico — A"}},
       "Available Spare: 8%. Reserva NAND esgotando — priorize troca."},
      {R"j({"storage": [{"model": "B", "media_errors": 2, "data_integrity_errors": 10}]})j",
       {{"warning", "Erros de mídia históricos — B"}},
       "Contador SMART: 2 (FAIL se subir neste ciclo ou verify falhar)."},
      {R"j({"storage": [{"health_remaining_percent": 7.5}]})j",
       {{"warning", "Fim da endurance nominal — Unidade"}},
       "Restante estimado 8% (100−% Used). Não prova falha de mídia sozinho. Troca preventiva / "
       "aviso ao cliente; FAIL só com verify/SMART/spare."},
      {R"j({"storage": [{"model": "C", "media_errors": 1.5, "pending_sectors": "3",
            "reallocated_sectors": 0, "temperature_c": 69.9, "health_remaining_percent": 25.0}]})j",
       {{"warning", "Endurance baixa — C"}},
       "Restante estimado 25%. Planeje troca; não é FAIL automático."},
      {R"j({"storage_benchmark": {"firmware_self_test": {"ok": true, "this_run": true,
            "skipped": true, "message": "Disco USB sem suporte"}}})j",
       {{"warning", "Self-test Short não rodou"}},
       "Disco USB sem suporte"},
      {R"j({"storage_benchmark": {"firmware_self_test": {"ok": false, "this_run": true,
            "skipped": true, "message": ""}}})j",
       {},
       ""},
      {R"j({"storage_benchmark": {"firmware_self_test": {"ok": true, "this_run": false}}})j",
       {},
       ""},
      {R"j({"storage_benchmark": {"firmware_self_test": {"failed": true, "this_run": true},
            "smart_diag": {"selftest_fail_count": 2, "error_count": 4}}})j",
       {{"critical", "Self-test Short do firmware FALHOU"}},
       "O disco reportou falha no autodiagnóstico."},
      {R"j({"storage_benchmark": {"firmware_self_test": {"failed": true, "this_run": false},
            "smart_diag": {"selftest_fail_count": 2, "error_count": 4, "summary": "log antigo"}}})j",
       {{"warning", "Histórico de self-test com falha"},
        {"warning", "Log de erro do disco (histórico)"}},
       "log antigo"},
      {R"j({"storage_benchmark": {"verify_ok": false, "smart_delta": {"count": 3}}})j",
       {{"critical", "Suspeita principal: armazenamento (alta)"},
        {"critical", "Verify de SSD falhou"}},
       "Páginas divergentes: ?. Não trate como PASSOU — mídia/controlador sob suspeita."},
      {R"j({"storage_queue": {"latency_p99_ms": 3.0, "latency_peak_ms": 10.0},
            "samples": [{"ssd_temp_c": 70.0}, {"ssd_temp_c": 76.5}]})j",
       {{"warning", "SSD quente sob Completo"}},
       "Temperatura do SSD atingiu 76°C com GPU/CPU em stress — monitore throttle térmico do "
       "NVMe."},
      {R"j({"storage_queue": {"latency_p99_ms": 3.0, "latency_peak_ms": 80.0}})j",
       {{"warning", "Latência de SSD elevada sob carga"}},
       "Fila NVMe sob carga: p99 3.0 ms · pico 80.0 ms."},
      {R"j({"storage_queue": {"latency_peak_ms": 300.0}, "samples": [{"ssd_temp_c": 90}]})j",
       {},
       ""},
  };
  for (const auto& c : cases) {
    // INCONCLUSIVE keeps the general failure locus away. The verify case still begins with the
    // storage locus, which comes from the evidence itself.
    Json report = Json::object({{"test", "ARMAZENAMENTO"}, {"result", "INCONCLUSIVE"}});
    report.update(Json::parse(c.members));
    const auto findings = build_findings(report);
    if (c.heads.empty()) {
      EXPECT_EQ(heads(findings), (Heads{{"ok", "Nenhuma anomalia evidente neste ciclo"}}))
          << c.members;
      continue;
    }
    EXPECT_EQ(heads(findings), c.heads) << c.members;
    EXPECT_EQ(findings.back().message, c.message) << c.members;
  }

  // Drive notes belong to storage and Completo runs only.
  const char* drive = R"j(, "storage": [{"model": "D", "smart_passed": false}]})j";
  // The failed SMART status is left out of a CPU run, so even a critical drive fact stays silent
  // there.
  EXPECT_EQ(heads(findings_of((std::string(R"j({"test": "CPU")j") + drive).c_str())),
            (Heads{{"ok", "Nenhuma anomalia evidente neste ciclo"}}));
  EXPECT_EQ(heads(findings_of((std::string(R"j({"test": "COMPLETO")j") + drive).c_str())),
            (Heads{{"critical", "SMART com falha — D"}}));
  // The test name is trimmed and its letter case ignored: " disco " counts as a storage run.
  EXPECT_EQ(heads(findings_of((std::string(R"j({"test": " disco ")j") + drive).c_str())),
            (Heads{{"critical", "SMART com falha — D"}}));
}

// Covers battery, charger and BitLocker findings, which depend on the kind of test to different
// degrees.
TEST(Findings, PowerAndBitLocker) {
  struct Case {
    const char* report;
    Heads heads;
    std::string message;
  };
  // Battery wear of 30% already warns in a BATERIA run, while 45% in a combined battery and
  // storage run does not. The charger warning is shown for a GPU run and not for a memory run, and
  // an empty warning text is ignored.
  const Case cases[] = {
      {R"j({"test": "BATERIA", "battery": {"wear_percent": 30}, "adapter": {"warning": ""}})j",
       {{"warning", "Bateria desgastada"}},
       "Desgaste estimado em 30.0%."},
      {R"j({"test": "BATERIA + ARMAZENAMENTO", "battery": {"wear_percent": 45}})j", {}, ""},
      {R"j({"test": "MEMÓRIA", "adapter": {"warning": "Carregador genérico"}})j", {}, ""},
      {R"j({"test": "GPU", "adapter": {"warning": "Carregador genérico"}})j",
       {{"warning", "Identificação do carregador"}},
       "Carregador genérico"},
      {R"j({"test": "MEMÓRIA", "bitlocker": [{"mount_point": "C:", "query_ok": false,
            "detail": "Get-BitLockerVolume indisponível"}]})j",
       {{"warning", "BitLocker não confirmado"}},
       "Get-BitLockerVolume indisponível"},
      {R"j({"test": "CPU", "bitlocker": [{"mount_point": "C:", "query_ok": false},
            {"mount_point": "D:", "query_ok": false, "detail": "admin"}]})j",
       {{"warning", "BitLocker não confirmado"}},
       "A API do Windows negou a consulta — abra o Orvo como administrador para validar."},
      {R"j({"test": "CPU", "bitlocker": [{"mount_point": "C:", "query_ok": false},
            {"mount_point": "D:", "protected": true}]})j",
       {{"warning", "BitLocker ativo — D:"}},
       "Volume criptografado detectado. Guarde a chave de recuperação antes de "
       "formatar/clonar/trocar SSD."},
  };
  for (const auto& c : cases) {
    const auto findings = findings_of(c.report);
    if (c.heads.empty()) {
      EXPECT_EQ(heads(findings), (Heads{{"ok", "Nenhuma anomalia evidente neste ciclo"}}))
          << c.report;
      continue;
    }
    EXPECT_EQ(heads(findings), c.heads) << c.report;
    EXPECT_EQ(findings.back().message, c.message) << c.report;
  }
}

// Checks the saved form of the findings in both directions.
TEST(Findings, JsonFormKeepsTheMemberOrderAndReadsBack) {
  const std::vector<Finding> list = {{"critical", "Erros na VRAM", "m"}, {"ok", "t", ""}};
  // Comparing the dumped text, not the Json value, fixes the member order and the spacing as well.
  EXPECT_EQ(common::dump(to_json(list)),
            R"j([{"severity": "critical", "title": "Erros na VRAM", "message": "m"}, )j"
            R"j({"severity": "ok", "title": "t", "message": ""}])j");
  EXPECT_EQ(findings_from_json(to_json(list)), list);
  // A title that is not text reads as empty while the rest of the entry is kept; an entry that is
  // not an object is dropped.
  EXPECT_EQ(findings_from_json(Json::parse(R"j([{"title": 3, "severity": "info"}, "x"])j")),
            (std::vector<Finding>{{"info", "", ""}}));
  // An object in place of the list gives no findings, not an error.
  EXPECT_EQ(findings_from_json(Json::object()), std::vector<Finding>{});
}

}  // namespace
}  // namespace orvo::verdict
