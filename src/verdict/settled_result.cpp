#include "verdict/settled_result.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/numbers.h"
#include "common/text.h"
#include "diskevents/records/hw_events.h"
#include "engines/records/gpu_messages.h"
#include "verdict/error_match.h"
#include "verdict/run_records.h"
#include "verdict/run_verdict.h"

namespace orvo::verdict {
namespace {

// The finding made of the run's own error texts: its texts are already in the error list.
constexpr std::string_view kErrorsFinding = "Falhas durante o teste";

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::string shown(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// A count as a producer writes it: a whole number of zero or more that a count can hold; one
// beyond the integer range would be read as no count at all.
bool valid_count(const Json& v) {
  const auto d = common::as_number(v);
  constexpr double kLargestCount = 9.0e18;
  return d && std::isfinite(*d) && *d >= 0 && *d == std::floor(*d) && *d <= kLargestCount;
}

void check_count(const Json* record, std::string_view key, std::string_view where,
                 std::vector<std::string>& out) {
  if (!record || !record->is_object()) return;
  const auto it = record->find(key);
  if (it == record->end() || it->is_null() || valid_count(*it)) return;
  out.push_back(
      fmt::format("Evidência inválida — {}: {} não é uma contagem de erros", where, shown(*it)));
}

const Json* scan_cycles(const Json& report) {
  const Json* cycles = common::get_array(report, "mats_cycles");
  if (cycles && !cycles->empty()) return cycles;
  const Json* mats = common::get_object(report, "mats");
  return mats ? common::get_array(*mats, "cycles") : nullptr;
}

// A kind that names a known kind only once its letter case is changed: written by no producer,
// and read as no kind at all it would hide the event.
template <typename Known>
void check_kinds(const Json& report, std::string_view key, std::string_view where, Known known,
                 std::vector<std::string>& out) {
  const Json* list = common::get_array(report, key);
  if (!list) return;
  for (const auto& item : *list) {
    const auto kind = common::get_string(item, "kind");
    if (!kind || known(*kind) || !known(common::to_lower(*kind))) continue;
    out.push_back(fmt::format("Evidência inválida — {}: tipo \"{}\" fora do padrão", where, *kind));
  }
}

}  // namespace

std::vector<std::string> invalid_evidence_reasons(const Json& report) {
  std::vector<std::string> out;
  check_count(common::get_object(report, "ram_stress"), "errors", "RAM", out);
  if (const Json* cycles = scan_cycles(report)) {
    std::size_t n = 0;
    for (const auto& cycle : *cycles) {
      ++n;
      if (!cycle.is_object()) continue;
      const std::string where = fmt::format("Varredura VRAM ciclo {}", n);
      check_count(&cycle, "total_errors", where, out);
      const Json* total = common::get_value(cycle, "total_errors");
      if (common::get_bool(cycle, "passed") == false && !total) {
        out.push_back(fmt::format(
            "Evidência inválida — {}: marcado como falho sem contagem de erros", where));
      }
    }
  }
  if (const Json* bench = common::get_object(report, "storage_benchmark")) {
    check_count(bench, "verify_errors", "Benchmark verify", out);
    const Json* delta = common::get_object(*bench, "smart_delta");
    for (const char* key : {"count", "hard_count", "warning_count"}) {
      check_count(delta, key, "SMART antes/depois", out);
    }
  }
  if (const Json* alerts = common::get_array(report, "gpu_alerts")) {
    for (const auto& alert : *alerts) check_count(&alert, "total_errors", "Alerta GPU", out);
  }
  check_kinds(
      report, "gpu_windows_events", "Evento GPU Windows",
      [](const std::string& k) {
        return diskevents::gpu_event_kind_from_name(k) != diskevents::GpuEventKind::other ||
               k == diskevents::kind_name(diskevents::GpuEventKind::other);
      },
      out);
  check_kinds(
      report, "gpu_alerts", "Alerta GPU",
      [](const std::string& k) { return engines::gpu_alert_kind_from_name(k).has_value(); }, out);
  return detail::uniq(out);
}

SettledResult settle_result(const Json& report) {
  SettledResult s;
  const RunEvidence ev = run_evidence_from_json(report);
  s.errors = ev.errors;
  const auto stated = common::get_string(report, "result");
  if (!stated || common::trim(*stated).empty()) return s;
  const std::string original = common::to_upper(*stated);

  VerdictResult checked = enforce_pass_integrity(stated, ev);
  s.code = checked.code;
  s.reasons = std::move(checked.reasons);
  if (s.code == VERDICT_FAIL && is_pass_like(original)) {
    for (const auto& reason : s.reasons) {
      if (!contains(s.errors, reason) && !looks_like_soft_incomplete_gpu(reason)) {
        s.errors.push_back(reason);
      }
    }
  }

  if (is_pass_like(s.code)) {
    // A critical finding that forbids approving the machine fails the run for every output, not
    // only in the window that reads the findings.
    std::vector<std::string> flips;
    // The findings read the report's own `result`: a pass-like code here is that result in
    // upper case, as the findings read it, so the long run's samples need no copy with the code
    // put in.
    for (const auto& f : build_findings(report)) {
      if (!detail::is_hard_pass_flip_finding(f)) continue;
      std::string text = f.title + (f.message.empty() ? "" : ": " + f.message);
      if (f.title != kErrorsFinding && !contains(s.errors, text)) s.errors.push_back(text);
      flips.push_back(std::move(text));
    }
    if (!flips.empty()) {
      s.code = std::string(VERDICT_FAIL);
      s.reasons = std::move(flips);
    } else if (auto invalid = invalid_evidence_reasons(report); !invalid.empty()) {
      s.code = std::string(VERDICT_INCONCLUSIVE);
      s.reasons = std::move(invalid);
    }
  }
  s.overridden = s.code != original;
  return s;
}

VerdictCode settle_report(Json& report) {
  SettledResult s = settle_result(report);
  if (!s.overridden) return s.code;
  report["result"] = s.code;
  report["errors"] = s.errors;
  // The locus and the findings of the old result may speak of a pass; they are made again (the
  // findings store a locus they find ahead of themselves).
  const bool had_locus = report.erase("fault_locus") > 0;
  if (report.contains("findings")) {
    std::optional<FaultLocus> found;
    const std::vector<Finding> findings = build_findings(report, &found);
    if (found) store_fault_locus(report, *found);
    report["findings"] = to_json(findings);
  } else if (had_locus) {
    if (const auto locus = classify_fault_locus(report)) report["fault_locus"] = to_json(*locus);
  }
  report.erase("verdict_override");
  report["verdict_override"] = OVERRIDE_HARD_FAIL;
  return s.code;
}

ResultView result_view(const Json& report, std::string_view test_name) {
  Json settled = report;
  settle_report(settled);
  ResultView v;
  v.result = common::get_string(settled, "result").value_or("");
  if (const ResultLabel* label = result_label(v.result)) {
    v.label = std::string(label->label);
    v.color = std::string(label->color);
  } else {
    v.label = "RESULTADO";
    v.color = std::string(BLUE);
  }
  const std::string test =
      test_name.empty() ? common::get_string(settled, "test").value_or("") : std::string(test_name);
  v.kind = detail::test_kind(test);
  std::optional<FaultLocus> found;
  const std::vector<Finding> findings = build_findings(settled, &found);
  if (found) store_fault_locus(settled, *found);
  const ResultExtras extras = build_result_extras(settled);
  v.grouped = detail::group_findings(findings);
  v.verdict_line = detail::primary_verdict(v.result, v.kind, extras, v.grouped);
  v.kpis = detail::kpi_bits(v.kind, extras);
  v.fault_locus = extras.fault_locus;
  v.action_tip = detail::action_tip(v.result, v.kind, v.grouped, extras);
  return v;
}

}  // namespace orvo::verdict
