// The words in which the result window, the HTML report and the verdict sheet speak about a run:
// the label and colour of each verdict code, the kind of test a test name denotes, the domain of
// each finding with the domains' order and headings, the rule that a critical finding turns a pass
// into a failure, the one-line verdict, the key-figure chips, the action tip and the severity
// colours, and the figures of a saved run report they read (`ResultExtras`). Other modules match
// on these texts, so they are fixed. Constant tables and pure functions: safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "verdict/diagnostics.h"
#include "verdict/fault_locus.h"
#include "verdict/run_records.h"

namespace orvo::verdict {

using common::Json;

// Colours of the program's palette that the verdict labels and severity dots use.
inline constexpr std::string_view GREEN = "#059669";
inline constexpr std::string_view RED = "#DC2626";
inline constexpr std::string_view YELLOW = "#D97706";
inline constexpr std::string_view BLUE = "#2563EB";
inline constexpr std::string_view MUTED = "#64748B";

// What a run's test name is about: "SSD", "RAM", "GPU", "ENERGIA", "CPU", "COMPLETO" or "GERAL".
using TestKind = std::string;

// Where a finding belongs: one of the six domains of `detail::DOMAIN_ORDER`.
using FindingDomain = std::string;

// A verdict code's display text and colour.
struct ResultLabel {
  std::string_view code;
  std::string_view label;
  std::string_view color;
};

// Stored results may also say "CANCELLED" (an operator's cancel from older runs); it is shown as
// cancelled in the muted grey, so such a run is never painted like a verdict.
inline constexpr std::array<ResultLabel, 6> RESULT_LABEL = {{
    {"PASS", "PASSOU", GREEN},
    {"FAIL", "FALHOU", RED},
    {"ABORTED", "CANCELADO", YELLOW},
    {"INTERRUPTED", "INTERROMPIDO", YELLOW},
    {"INCONCLUSIVE", "INCONCLUSIVO", YELLOW},
    {"CANCELLED", "CANCELADO", MUTED},
}};

// The entry of `RESULT_LABEL` for a code as written (callers upper-case it); none for a code the
// table lacks, which the result window shows as "RESULTADO" in blue.
const ResultLabel* result_label(std::string_view code);

// The findings of a run by domain: every one of the six domains, in display order, with its
// findings in the order of the input list (empty when none falls there).
using GroupedFindings = std::vector<std::pair<FindingDomain, std::vector<Finding>>>;

// Key figures shown as chips: (caption, value text) pairs.
using KpiBits = std::vector<std::pair<std::string, std::string>>;

// Figures derived from a saved run report for the verdict line, the chips and the tip. An absent
// value and a null one read alike: every optional member is absent when the report gives no
// usable value.
struct ResultExtras {
  std::optional<double> cpu_temp_max{};
  std::optional<double> gpu_temp_max{};
  std::optional<double> ssd_temp_max{};
  // The benchmark's differing blocks, only when its verify did not pass and it counted some.
  std::optional<std::int64_t> verify_errors{};
  std::optional<std::int64_t> media_errors{};
  std::optional<std::string> mats{};  // the VRAM scan summary
  std::optional<double> vram_coverage_pct{};
  std::optional<double> battery_health{};
  // The report's `ram_stress` and `ram_consumers` objects as written: the chips and the RAM line
  // show only the figures the report gave.
  Json ram = Json::object();
  Json ram_consumers = Json::object();  // the memory-hungry applications seen before the run
  std::vector<std::string> errors{};
  std::optional<FaultLocus> fault_locus{};
  StageResults stage_results{};

  bool operator==(const ResultExtras&) const = default;
};

// Members in the order above, absent values as null, except `vram_coverage_pct`, which is left
// out when absent.
Json to_json(const ResultExtras& extras);

// Reads `samples`, `battery`, `ram_stress`, `ram_consumers` and `fault_locus` of a run report and
// its evidence (`run_evidence_from_json`: benchmark, drives, scan summary, pool sizing, errors,
// stage results); values of the wrong kind are skipped. The second form takes the evidence
// already read from the same report.
ResultExtras build_result_extras(const Json& report);
ResultExtras build_result_extras(const Json& report, const RunEvidence& ev);

namespace detail {

inline constexpr std::array<std::string_view, 6> DOMAIN_ORDER = {"SSD", "CPU",     "RAM",
                                                                 "GPU", "ENERGIA", "GERAL"};

// Each domain with its heading, in display order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> DOMAIN_TITLE = {{
    {"SSD", "SSD / armazenamento"},
    {"CPU", "CPU / térmica"},
    {"RAM", "Memória RAM"},
    {"GPU", "GPU / VRAM"},
    {"ENERGIA", "Energia / bateria"},
    {"GERAL", "Geral"},
}};

// The heading of a domain; empty for a name that is no domain.
std::string_view domain_title(std::string_view domain);

// Phrases (lower case) that make a critical finding a hard failure...
inline constexpr std::array<std::string_view, 14> HARD_PASS_FLIP_TITLE_HINTS = {
    "falhas durante o teste",
    "erro de memória ram",
    "smart com falha",
    "spare crítico",
    "erros na vram",
    "smart piorou",
    "tdr / reset",
    "verify falhou",
    "falha de integridade",
    "pico térmico cpu",
    "pico térmico gpu",
    "limite térmico",
    "whea: erro não corrigido",
    "whea não corrigido",
};

// ...unless it also holds one of these, which mark soft or incomplete evidence.
inline constexpr std::array<std::string_view, 15> SOFT_CRITICAL_BLOCK_HINTS = {
    "throttl",
    "log de erros nvme",
    "dentro do limite",
    "etapa incompleta",
    "aviso suave de gpu",
    "diagnóstico gpu inconclusivo",
    "alocação vram reduzida",
    "bateria desgast",
    "queda sustentada de clock",
    "fim da endurance",
    "endurance baixa",
    "saúde crítica",
    "memória livre insuficiente",
    "nao prova módulo",
    "não prova módulo",
};

TestKind test_kind(std::string_view test_name);
FindingDomain classify_finding(const Finding& finding);
// True for a critical finding that forbids showing a pass.
bool is_hard_pass_flip_finding(const Finding& finding);
GroupedFindings group_findings(const std::vector<Finding>& findings);
// The domains a kind of test is about, in display order (all six for "COMPLETO", "GERAL" and
// anything unknown).
std::vector<FindingDomain> primary_domains(std::string_view kind);
// The one-line verdict; never empty.
std::string primary_verdict(std::string_view result, std::string_view kind,
                            const ResultExtras& extras, const GroupedFindings& grouped);
KpiBits kpi_bits(std::string_view kind, const ResultExtras& extras);
// The operator's next step; never empty.
std::string action_tip(std::string_view result, std::string_view kind,
                       const GroupedFindings& grouped, const ResultExtras& extras);
// The palette colour of a severity, in any letter case.
std::string_view sev_color(std::string_view severity);

}  // namespace detail
}  // namespace orvo::verdict
