// The findings of a finished run: short statements with a severity, a Portuguese title and a
// Portuguese message that tell the workshop what it should know beyond the verdict code (the fault
// locus, hard and soft error texts, RAM, drives, BitLocker, hardware errors, VRAM scan, driver
// resets, GPU alerts, Hard Stress, temperatures, memory pressure). The result window, the reports
// and the verdict wording match on these titles, so the texts are fixed. Pure policy over a saved
// run report; no state; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "verdict/fault_locus.h"

namespace orvo::verdict {

using common::Json;

// How serious a finding is: "critical" (a hard fault, or a fact that forbids approving the
// machine), "warning" (worth attention, never a failure by itself), "info" (bench advice and
// context), "ok" (positive evidence).
using FindingSeverity = std::string;

inline constexpr std::string_view SEVERITY_CRITICAL = "critical";
inline constexpr std::string_view SEVERITY_WARNING = "warning";
inline constexpr std::string_view SEVERITY_INFO = "info";
inline constexpr std::string_view SEVERITY_OK = "ok";

struct Finding {
  FindingSeverity severity{};
  std::string title{};
  std::string message{};  // may be empty

  bool operator==(const Finding&) const = default;
};

// Members in the order `severity`, `title`, `message`.
Json to_json(const Finding& f);
Json to_json(const std::vector<Finding>& findings);
// Tolerant readers for the findings kept in a saved report; entries that are not objects are
// skipped.
Finding finding_from_json(const Json& j);
std::vector<Finding> findings_from_json(const Json& list);

// The findings of a run report, in rule order, never empty. Absent, null or ill-typed members
// count as empty. When the report has no `fault_locus` object and the run shows a locus, that
// locus leads the findings and `found_locus` (when given) receives it, for the caller to store
// with `store_fault_locus`; otherwise `found_locus` is left empty. The report is only read, so a
// long run's samples are never copied to find its findings.
std::vector<Finding> build_findings(const Json& report,
                                    std::optional<FaultLocus>* found_locus = nullptr);

// Sets the report's `fault_locus`, ahead of `findings`, `report_files` and `verdict_override`
// when the report already has them.
void store_fault_locus(Json& report, const FaultLocus& locus);

}  // namespace orvo::verdict
