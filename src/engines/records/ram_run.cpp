#include "engines/records/ram_run.h"

#include <tuple>

#include "common/numbers.h"
#include "common/record_fields.h"

namespace orvo::engines {

namespace fields = common::fields;
namespace {

using common::Json;
using fields::field;
using fields::put;

using F = RamFaultRecord;
constexpr auto kFaultFields = std::make_tuple(
    field("pattern", &F::pattern), field("offset_bytes", &F::offset_bytes),
    field("offset_mb", &F::offset_mb), field("address", &F::address),
    field("offset_readable", &F::offset_readable), field("expected", &F::expected),
    field("got", &F::got), field("expected_dec", &F::expected_dec), field("got_dec", &F::got_dec),
    field("xor", &F::xor_bits), field("detail", &F::detail));

using P = RamProgress;
constexpr auto kPhase = field("phase", &P::phase);
constexpr auto kPattern = field("pattern", &P::pattern);
constexpr auto kLabel = field("pattern_label", &P::pattern_label);
constexpr auto kCoverage = field("coverage_percent", &P::coverage_percent);
constexpr auto kPass = field("pass", &P::pass);
constexpr auto kPasses = field("passes", &P::passes);
constexpr auto kErrors = field("errors", &P::errors);
constexpr auto kAllocated = field("allocated_mb", &P::allocated_mb);
constexpr auto kPinned = field("pinned", &P::pinned);
constexpr auto kDetail = field("detail", &P::detail);
constexpr auto kElapsed = field("elapsed_s", &P::elapsed_s);
constexpr const char* kFault = "fault";
// Every progress key but the fault, for the reader.
constexpr auto kProgressFields =
    std::make_tuple(kPhase, kPattern, kLabel, kCoverage, kPass, kPasses, kErrors, kAllocated,
                    kPinned, kDetail, kElapsed);

using I = ImcPhaseResult;
constexpr auto kImcOk = field("ok", &I::ok);
constexpr auto kImcSkipped = field("skipped", &I::skipped);
constexpr auto kImcReason = field("reason", &I::reason);
constexpr auto kImcOps = field("ops", &I::ops);
constexpr auto kImcElapsed = field("elapsed_s", &I::elapsed_s);
constexpr auto kImcNote = field("note", &I::note);
constexpr auto kImcFields =
    std::make_tuple(kImcOk, kImcSkipped, kImcReason, kImcOps, kImcElapsed, kImcNote);

using S = RamRunSummary;
constexpr auto kOk = field("ok", &S::ok);
constexpr auto kError = fields::field_or_null("error", &S::error);
constexpr auto kSummaryCoverage = field("coverage_percent", &S::coverage_percent);
constexpr auto kSummaryPasses = field("passes", &S::passes);
constexpr const char* kFaults = "faults";
constexpr auto kLastPattern = field("last_pattern", &S::last_pattern);
constexpr auto kSummaryDetail = field("detail", &S::detail);
constexpr auto kStopped = field("stopped", &S::stopped);
constexpr const char* kImcStress = "imc_stress";
constexpr auto kSummaryPinned = field("pinned", &S::pinned);
// Every summary key but the faults and the load phase, for the reader.
constexpr auto kSummaryFields =
    std::make_tuple(kOk, kError, kSummaryCoverage, kSummaryPasses, kLastPattern, kSummaryDetail,
                    kStopped, kSummaryPinned);

// A member written rounded to `places` decimals, when it is there.
template <typename Field>
void put_rounded(Json& j, const Field& f, const std::optional<double>& v, int places) {
  if (v) j[std::string(f.key)] = common::round_half_even(*v, places);
}

template <typename Field>
void put_rounded(Json& j, const Field& f, double v, int places) {
  j[std::string(f.key)] = common::round_half_even(v, places);
}

}  // namespace

Json to_json(const RamFaultRecord& f) {
  Json j = Json::object();
  fields::put_all(j, f, kFaultFields);
  return j;
}

RamFaultRecord ram_fault_from_json(const Json& j) {
  RamFaultRecord f;
  fields::take_all(j, f, kFaultFields);
  return f;
}

Json to_json(const RamProgress& p) {
  Json j = Json::object();
  put(j, p, kPhase);
  put(j, p, kPattern);
  put(j, p, kLabel);
  if (p.phase == "allocated") {
    put_rounded(j, kAllocated, p.allocated_mb, 1);
    put(j, p, kPinned);
    put(j, p, kDetail);
    return j;
  }
  if (p.phase == "imc_stress") {
    put(j, p, kDetail);
    put_rounded(j, kElapsed, p.elapsed_s, 2);
    return j;
  }
  put_rounded(j, kCoverage, p.coverage_percent, 1);
  put(j, p, kPass);
  put(j, p, kPasses);
  put(j, p, kErrors);
  if (p.phase == "running") put_rounded(j, kAllocated, p.allocated_mb, 1);
  if (p.fault) j[kFault] = to_json(*p.fault);
  put_rounded(j, kElapsed, p.elapsed_s, 2);
  if (p.phase != "running") put_rounded(j, kAllocated, p.allocated_mb, 1);
  return j;
}

RamProgress ram_progress_from_json(const Json& j) {
  RamProgress p;
  fields::take_all(j, p, kProgressFields);
  if (const Json* f = fields::find(j, kFault); f && f->is_object())
    p.fault = ram_fault_from_json(*f);
  return p;
}

Json to_json(const ImcPhaseResult& r) {
  Json j = Json::object();
  put(j, r, kImcOk);
  put(j, r, kImcSkipped);
  put(j, r, kImcReason);
  put(j, r, kImcOps);
  put_rounded(j, kImcElapsed, r.elapsed_s, 2);
  put(j, r, kImcNote);
  return j;
}

ImcPhaseResult imc_phase_result_from_json(const Json& j) {
  ImcPhaseResult r;
  fields::take_all(j, r, kImcFields);
  return r;
}

Json to_json(const RamRunSummary& s) {
  Json j = Json::object();
  put(j, s, kOk);
  put(j, s, kError);
  put_rounded(j, kSummaryCoverage, s.coverage_percent, 1);
  put(j, s, kSummaryPasses);
  if (s.faults) {
    Json list = Json::array();
    for (const auto& f : *s.faults) list.push_back(to_json(f));
    j[kFaults] = std::move(list);
  }
  put(j, s, kLastPattern);
  put(j, s, kSummaryDetail);
  put(j, s, kStopped);
  if (s.faults) {
    j[kImcStress] = s.imc_stress ? to_json(*s.imc_stress) : Json(nullptr);
    put(j, s, kSummaryPinned);
  }
  return j;
}

RamRunSummary ram_run_summary_from_json(const Json& j) {
  RamRunSummary s;
  fields::take_all(j, s, kSummaryFields);
  if (auto faults =
          fields::list_from_json<RamFaultRecord>(fields::find(j, kFaults), ram_fault_from_json)) {
    s.faults = std::move(faults);
  }
  if (const Json* imc = fields::find(j, kImcStress); imc && imc->is_object()) {
    s.imc_stress = imc_phase_result_from_json(*imc);
  }
  return s;
}

}  // namespace orvo::engines
