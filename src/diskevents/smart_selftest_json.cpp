// The JSON forms of the self-test records. A run's keys follow its outcome, because the readers
// of a run report tell the outcomes apart by which flags are present.
#include "diskevents/smart_selftest.h"

namespace orvo::diskevents {

using common::get_bool;
using common::get_int;
using common::get_string;
using common::Json;
using common::opt;
using Outcome = SelfTestRunResult::Outcome;

// Builds the result for a test that was not attempted. Its JSON has no "start" key, which is how
// the reader tells it from a start that was refused.
SelfTestRunResult SelfTestRunResult::skipped(std::string message) {
  SelfTestRunResult r;
  r.outcome = Outcome::skipped;
  r.message = std::move(message);
  return r;
}

Json to_json(const SelfTestStartResult& r) {
  Json j = Json::object();
  j["ok"] = r.ok;
  j["started"] = r.started;
  j["kind"] = r.kind;
  j["model"] = r.model;
  // These keys exist only for a started test, so a reader must expect serial, device and raw_tail
  // to be absent after a refusal.
  if (r.started) {
    j["serial"] = opt(r.serial);
    j["device"] = opt(r.device);
  }
  j["message"] = r.message;
  if (r.started) j["raw_tail"] = r.raw_tail;
  return j;
}

Json to_json(const SelfTestPollResult& r) {
  Json j = Json::object();
  j["ok"] = r.ok;
  j["in_progress"] = r.in_progress;
  j["status_pt"] = r.status_pt;
  j["percent"] = opt(r.percent);
  j["latest"] = r.latest ? to_json(*r.latest) : Json(nullptr);
  j["summary"] = r.summary;
  j["model"] = r.model;
  j["serial"] = opt(r.serial);
  // While a test is running the verdict keys are left out, so a missing "failed" means undecided;
  // selftest_poll_from_json reads it as false, with completed false beside it.
  if (r.completed) {
    j["completed"] = true;
    j["failed"] = r.failed;
    if (r.kind) j["kind"] = *r.kind;
  }
  return j;
}

Json to_json(const SelfTestAbortResult& r) {
  Json j = Json::object();
  j["ok"] = r.ok;
  j["model"] = r.model;
  j["message"] = r.message;
  return j;
}

// Writes flags that selftest_run_from_json turns back into the outcome, so a change to the keys of
// one case must be matched there.
Json to_json(const SelfTestRunResult& r) {
  Json j = Json::object();
  if (r.outcome == Outcome::skipped) {
    j["ok"] = r.ok;
    j["skipped"] = true;
    j["this_run"] = true;
    j["failed"] = r.failed;
    j["kind"] = r.kind;
    j["message"] = r.message;
    return j;
  }
  j["ok"] = r.ok;
  j["kind"] = r.kind;
  j["this_run"] = true;
  j["failed"] = r.failed;
  switch (r.outcome) {
    case Outcome::not_started:
      // Shares "skipped": true with a skipped run; the "start" object written below sets the two
      // apart.
      j["skipped"] = true;
      break;
    case Outcome::stopped:
      j["stopped"] = true;
      break;
    case Outcome::finished:
      // Here "stopped" tells that the log entry was cut short, and it can be true. In the stopped
      // case above it means the stop check ended the run.
      j["stopped"] = r.stopped;
      j["skipped"] = false;
      break;
    case Outcome::opaque:
      j["stopped"] = false;
      j["skipped"] = false;
      j["opaque"] = true;
      break;
    case Outcome::timed_out:
      j["timeout"] = true;
      break;
    case Outcome::skipped:
      break;
  }
  j["message"] = r.message;
  j["start"] = to_json(r.start);
  if (r.outcome != Outcome::not_started) {
    // A run can end before its first poll, for instance when stop is already raised; the empty
    // object marks that and is read back as no poll.
    j["poll"] = r.poll ? to_json(*r.poll) : Json::object();
  }
  // Written even when there is no entry, as null, because the presence of this key is what marks a
  // finished run.
  if (r.outcome == Outcome::finished) j["latest"] = r.latest ? to_json(*r.latest) : Json(nullptr);
  return j;
}

// Anything but an object gives a default result, and missing keys get fallbacks, so a partial
// report still loads.
SelfTestStartResult selftest_start_from_json(const Json& j) {
  SelfTestStartResult r;
  if (!j.is_object()) return r;
  r.ok = get_bool(j, "ok").value_or(false);
  r.started = get_bool(j, "started").value_or(false);
  r.kind = get_string(j, "kind").value_or("short");
  r.model = get_string(j, "model").value_or("Disco");
  r.serial = get_string(j, "serial");
  r.device = get_string(j, "device");
  r.message = get_string(j, "message").value_or("");
  r.raw_tail = get_string(j, "raw_tail").value_or("");
  return r;
}

SelfTestPollResult selftest_poll_from_json(const Json& j) {
  SelfTestPollResult r;
  if (!j.is_object()) return r;
  r.ok = get_bool(j, "ok").value_or(false);
  r.in_progress = get_bool(j, "in_progress").value_or(false);
  r.status_pt = get_string(j, "status_pt").value_or("");
  r.percent = get_int(j, "percent");
  if (const Json* latest = common::get_object(j, "latest")) {
    r.latest = selftest_entry_from_json(*latest);
  }
  r.summary = get_string(j, "summary").value_or("");
  r.model = get_string(j, "model").value_or("Disco");
  r.serial = get_string(j, "serial");
  r.completed = get_bool(j, "completed").value_or(false);
  r.failed = get_bool(j, "failed").value_or(false);
  r.kind = get_string(j, "kind");
  return r;
}

SelfTestRunResult selftest_run_from_json(const Json& j) {
  SelfTestRunResult r;
  if (!j.is_object()) return r;
  const bool flag_skipped = get_bool(j, "skipped").value_or(false);
  // The order of these tests matters. A finished run that was cut short carries both "latest" and
  // "stopped": true, so testing "stopped" first would load it as Outcome::stopped. contains is
  // used because a null "latest" counts too.
  if (j.contains("latest")) {
    r.outcome = Outcome::finished;
  } else if (get_bool(j, "opaque").value_or(false)) {
    r.outcome = Outcome::opaque;
  } else if (get_bool(j, "timeout").value_or(false)) {
    r.outcome = Outcome::timed_out;
  } else if (get_bool(j, "stopped").value_or(false)) {
    r.outcome = Outcome::stopped;
  } else if (flag_skipped && j.contains("start")) {
    r.outcome = Outcome::not_started;
  } else {
    // Also the fallback for an object with none of the known flags, such as an empty one.
    r.outcome = Outcome::skipped;
  }
  r.ok = get_bool(j, "ok").value_or(false);
  r.kind = get_string(j, "kind").value_or("short");
  r.failed = get_bool(j, "failed").value_or(false);
  // The flag is kept for finished runs alone; for a run ended by the stop check, the outcome
  // already says so.
  r.stopped = r.outcome == Outcome::finished && get_bool(j, "stopped").value_or(false);
  r.message = get_string(j, "message").value_or("");
  if (const Json* start = common::get_object(j, "start"))
    r.start = selftest_start_from_json(*start);
  if (const Json* poll = common::get_object(j, "poll"); poll && !poll->empty()) {
    r.poll = selftest_poll_from_json(*poll);
  }
  if (const Json* latest = common::get_object(j, "latest")) {
    r.latest = selftest_entry_from_json(*latest);
  }
  return r;
}

}  // namespace orvo::diskevents
