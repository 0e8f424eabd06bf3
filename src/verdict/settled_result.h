// The one result of a finished run that every output shows: the saved report, the HTML report's
// badge, the laudo and the result window all take it from here, so none of them can call a run
// passed that another calls failed. Settling re-checks a result against the assembled report: a
// pass with hard evidence, or with a critical finding that forbids approving the machine, fails;
// a pass with only incomplete or invalid evidence is inconclusive. Pure functions apart from the
// documented writes into the report; call them from one thread per report.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "verdict/diagnostics.h"
#include "verdict/fault_locus.h"
#include "verdict/result_wording.h"
#include "verdict/verdict_code.h"

namespace orvo::verdict {

using common::Json;

// `verdict_override` whenever settling changed the result: to a failure by hard evidence (the value
// saved reports have always had), or to inconclusive by invalid or incomplete evidence.
inline constexpr std::string_view OVERRIDE_HARD_FAIL = "hard_fail_enforced";
// When evidence that cannot be true (see invalid_evidence_reasons) made a pass inconclusive.
inline constexpr std::string_view OVERRIDE_INVALID_EVIDENCE = "invalid_evidence";
// Likewise when incomplete evidence did.
inline constexpr std::string_view OVERRIDE_INCOMPLETE = "incomplete_evidence";
// The finding that names the invalid evidence of a report.
inline constexpr std::string_view INVALID_EVIDENCE_FINDING = "Evidência inválida no relatório";

struct SettledResult {
  VerdictCode code{};  // upper case; empty only for a report that states no result
  // Why the result is what it is: the hard failures, the failing findings or the inconclusive
  // reasons; empty for a pass.
  std::vector<std::string> reasons{};
  // The run's error texts, with the texts that made a pass fail added once each.
  std::vector<std::string> errors{};
  bool overridden = false;        // the code differs from the report's own `result`
  bool invalid_evidence = false;  // the code is inconclusive because of invalid evidence

  bool operator==(const SettledResult&) const = default;
};

// The settled result of an assembled or saved run report. A report without a result text keeps
// none.
SettledResult settle_result(const Json& report);

// The `verdict_override` value of an overridden result.
std::string_view override_label(const SettledResult& s);

// Writes the settled result into the report: `result`, `errors`, and, when it changed,
// `verdict_override` (last) with the findings and the fault locus the report already holds built
// again for the new result. Settling a settled report changes nothing. Returns the code.
VerdictCode settle_report(Json& report);

// Evidence that cannot be true and so proves nothing: error counts that are negative, fractional
// or no numbers, a scan cycle marked failed without a count, event and alert kinds written in a
// letter case no producer writes. One Portuguese reason each, in report order.
std::vector<std::string> invalid_evidence_reasons(const Json& report);

// What the result window shows for a saved run report, all of it from the settled result: the
// verdict label and colour ("RESULTADO" in blue for a code outside `RESULT_LABEL`), the one-line
// verdict, the key figures, the locus, the findings by domain and the action tip. `test_name`
// empty takes the report's `test`.
struct ResultView {
  VerdictCode result{};
  std::string label{};
  std::string color{};
  TestKind kind{};
  std::string verdict_line{};
  KpiBits kpis{};
  std::optional<FaultLocus> fault_locus{};
  GroupedFindings grouped{};
  std::string action_tip{};
};
ResultView result_view(const Json& report, std::string_view test_name = {});

}  // namespace orvo::verdict
