// A run's keys follow its outcome, because the readers of a run report tell the outcomes apart by
// which flags are present.
#include "diskevents/records/self_test_results.h"

#include "common/record_fields.h"

namespace orvo::diskevents {

namespace fields = common::fields;
namespace {

using common::Json;
using fields::Field;
using Outcome = SelfTestRunResult::Outcome;

using St = SelfTestStartResult;
constexpr Field kStOk{"ok", &St::ok};
constexpr Field kStStarted{"started", &St::started};
constexpr Field kStKind{"kind", &St::kind};
constexpr Field kStModel{"model", &St::model};
constexpr Field kStSerial{"serial", &St::serial};
constexpr Field kStDevice{"device", &St::device};
constexpr Field kStMessage{"message", &St::message};
constexpr Field kStRawTail{"raw_tail", &St::raw_tail};

using P = SelfTestPollResult;
constexpr Field kPoOk{"ok", &P::ok};
constexpr Field kPoInProgress{"in_progress", &P::in_progress};
constexpr Field kPoStatusPt{"status_pt", &P::status_pt};
constexpr Field kPoPercent{"percent", &P::percent};
constexpr Field kPoLatest{"latest", &P::latest};
constexpr Field kPoSummary{"summary", &P::summary};
constexpr Field kPoModel{"model", &P::model};
constexpr Field kPoSerial{"serial", &P::serial};
constexpr Field kPoCompleted{"completed", &P::completed};
constexpr Field kPoFailed{"failed", &P::failed};
constexpr Field kPoKind{"kind", &P::kind};

using A = SelfTestAbortResult;
constexpr std::tuple kAbortFields{
    Field{"ok", &A::ok},
    Field{"model", &A::model},
    Field{"message", &A::message},
};

using R = SelfTestRunResult;
constexpr Field kOk{"ok", &R::ok};
constexpr Field kKind{"kind", &R::kind};
constexpr Field kThisRun{"this_run", &R::this_run};
constexpr Field kFailed{"failed", &R::failed};
constexpr Field kStopped{"stopped", &R::stopped};
constexpr Field kMessage{"message", &R::message};
// Flags that only tell the outcome.
constexpr const char* kSkipped = "skipped";
constexpr const char* kOpaque = "opaque";
constexpr const char* kTimeout = "timeout";
constexpr Field kStart{"start", &R::start};
constexpr Field kPoll{"poll", &R::poll};
constexpr Field kLatest{"latest", &R::latest};

bool flag(const Json& j, std::string_view key) { return common::get_bool(j, key).value_or(false); }

}  // namespace

SelfTestRunResult SelfTestRunResult::skipped(std::string message) {
  SelfTestRunResult r;
  r.outcome = Outcome::skipped;
  r.message = std::move(message);
  return r;
}

Json to_json(const SelfTestStartResult& r) {
  Json j = Json::object();
  fields::put_all(j, r, std::tuple{kStOk, kStStarted, kStKind, kStModel});
  if (r.started) fields::put_all(j, r, std::tuple{kStSerial, kStDevice});
  fields::put(j, r, kStMessage);
  if (r.started) fields::put(j, r, kStRawTail);
  return j;
}

SelfTestStartResult selftest_start_from_json(const Json& j) {
  SelfTestStartResult r;
  fields::take_all(j, r,
                   std::tuple{kStOk, kStStarted, kStKind, kStModel, kStSerial, kStDevice,
                              kStMessage, kStRawTail});
  return r;
}

Json to_json(const SelfTestPollResult& r) {
  Json j = Json::object();
  fields::put_all(j, r, std::tuple{kPoOk, kPoInProgress, kPoStatusPt, kPoPercent});
  fields::put_record(j, r, kPoLatest);
  fields::put_all(j, r, std::tuple{kPoSummary, kPoModel, kPoSerial});
  if (r.completed) {
    fields::put_all(j, r, std::tuple{kPoCompleted, kPoFailed});
    fields::put_present(j, r, kPoKind);
  }
  return j;
}

SelfTestPollResult selftest_poll_from_json(const Json& j) {
  SelfTestPollResult r;
  fields::take_all(j, r,
                   std::tuple{kPoOk, kPoInProgress, kPoStatusPt, kPoPercent, kPoSummary, kPoModel,
                              kPoSerial, kPoCompleted, kPoFailed, kPoKind});
  fields::take_record(j, r, kPoLatest, selftest_entry_from_json);
  return r;
}

Json to_json(const SelfTestAbortResult& r) {
  Json j = Json::object();
  fields::put_all(j, r, kAbortFields);
  return j;
}

SelfTestAbortResult selftest_abort_from_json(const Json& j) {
  SelfTestAbortResult r;
  fields::take_all(j, r, kAbortFields);
  return r;
}

Json to_json(const SelfTestRunResult& r) {
  Json j = Json::object();
  if (r.outcome == Outcome::skipped) {
    fields::put(j, r, kOk);
    j[kSkipped] = true;
    fields::put_all(j, r, std::tuple{kThisRun, kFailed, kKind, kMessage});
    return j;
  }
  fields::put_all(j, r, std::tuple{kOk, kKind, kThisRun, kFailed});
  switch (r.outcome) {
    case Outcome::not_started:
      j[kSkipped] = true;
      break;
    case Outcome::stopped:
      j[std::string(kStopped.key)] = true;
      break;
    case Outcome::finished:
      fields::put(j, r, kStopped);
      j[kSkipped] = false;
      break;
    case Outcome::opaque:
      j[std::string(kStopped.key)] = false;
      j[kSkipped] = false;
      j[kOpaque] = true;
      break;
    case Outcome::timed_out:
      j[kTimeout] = true;
      break;
    case Outcome::skipped:
      break;
  }
  fields::put(j, r, kMessage);
  fields::put_record(j, r, kStart);
  if (r.outcome != Outcome::not_started) {
    // A run that never polled writes an empty poll, not null.
    j[std::string(kPoll.key)] = r.poll ? to_json(*r.poll) : Json::object();
  }
  if (r.outcome == Outcome::finished) fields::put_record(j, r, kLatest);
  return j;
}

SelfTestRunResult selftest_run_from_json(const Json& j) {
  SelfTestRunResult r;
  if (!j.is_object()) return r;
  if (j.contains(kLatest.key)) {
    r.outcome = Outcome::finished;
  } else if (flag(j, kOpaque)) {
    r.outcome = Outcome::opaque;
  } else if (flag(j, kTimeout)) {
    r.outcome = Outcome::timed_out;
  } else if (flag(j, kStopped.key)) {
    r.outcome = Outcome::stopped;
  } else if (flag(j, kSkipped) && j.contains(kStart.key)) {
    r.outcome = Outcome::not_started;
  } else {
    r.outcome = Outcome::skipped;
  }
  fields::take_all(j, r, std::tuple{kOk, kKind, kThisRun, kFailed, kMessage});
  // Only a finished run keeps `stopped` apart from its outcome.
  if (r.outcome == Outcome::finished) fields::take(j, r, kStopped);
  fields::take_record(j, r, kStart, selftest_start_from_json);
  if (const Json* poll = common::get_object(j, kPoll.key); poll && !poll->empty()) {
    r.poll = selftest_poll_from_json(*poll);
  }
  fields::take_record(j, r, kLatest, selftest_entry_from_json);
  return r;
}

}  // namespace orvo::diskevents
