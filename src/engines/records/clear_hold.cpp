#include "engines/records/clear_hold.h"

#include <tuple>

#include "common/record_fields.h"

namespace orvo::engines {

namespace fields = common::fields;
namespace {

using common::Json;
using fields::field;
using fields::field_or_null;
using fields::put;
using fields::take;

constexpr auto kPhaseFields = std::make_tuple(
    field("pattern", &ClearHoldPhase::pattern), field("hold_s", &ClearHoldPhase::hold_s),
    field_or_null("errors", &ClearHoldPhase::errors), field("stopped", &ClearHoldPhase::stopped));

constexpr const char* kMode = "mode";
constexpr const char* kModeValue = "vram_clear_hold";
constexpr const char* kSkipped = "skipped";
constexpr const char* kHold = "hold_s";
constexpr const char* kPatternCount = "pattern_count";
constexpr const char* kErrors = "errors";
constexpr const char* kPhases = "phases";
constexpr const char* kDuration = "duration_s";
constexpr const char* kStopped = "stopped";
constexpr const char* kPassed = "passed";
constexpr const char* kMessage = "message";

ClearHoldPhase phase_from_json(const Json& j) {
  ClearHoldPhase p;
  fields::take_all(j, p, kPhaseFields);
  return p;
}

}  // namespace

Json to_json(const ClearHoldResult& r) {
  Json j = Json::object();
  j[kMode] = kModeValue;
  put(j, kSkipped, r.skipped);
  put(j, kHold, r.hold_s);
  if (!r.skipped) put(j, kPatternCount, r.pattern_count);
  put(j, kErrors, r.errors);
  Json phases = Json::array();
  for (const auto& p : r.phases) {
    Json e = Json::object();
    fields::put_all(e, p, kPhaseFields);
    phases.push_back(std::move(e));
  }
  j[kPhases] = std::move(phases);
  put(j, kDuration, r.duration_s);
  if (!r.skipped) put(j, kStopped, r.stopped);
  put(j, kPassed, r.passed);
  put(j, kMessage, r.message);
  return j;
}

ClearHoldResult clear_hold_from_json(const Json& j) {
  ClearHoldResult r;
  r.passed = false;
  take(j, kSkipped, r.skipped);
  take(j, kHold, r.hold_s);
  take(j, kPatternCount, r.pattern_count);
  take(j, kErrors, r.errors);
  r.phases = fields::records_of<ClearHoldPhase>(j, kPhases, phase_from_json);
  take(j, kDuration, r.duration_s);
  take(j, kStopped, r.stopped);
  take(j, kPassed, r.passed);
  take(j, kMessage, r.message);
  return r;
}

}  // namespace orvo::engines
