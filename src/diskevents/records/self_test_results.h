// The records of a drive's own self-test as the storage tab, the benchmark result and the verdicts
// carry them: a start, a poll, an abort and a whole run. Plain values; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "diskevents/records/smart_diag.h"

namespace orvo::diskevents {

struct SelfTestStartResult {
  bool ok = false;
  bool started = false;
  std::string kind = "short";
  std::string model = "Disco";
  std::optional<std::string> serial{};  // written only when started
  std::optional<std::string> device{};  // written only when started
  std::string message{};
  std::string raw_tail{};  // the last 6 lines of smartctl's answer; written only when started

  bool operator==(const SelfTestStartResult&) const = default;
};

struct SelfTestPollResult {
  bool ok = false;
  bool in_progress = false;
  std::string status_pt{};
  std::optional<std::int64_t> percent{};
  std::optional<SelfTestEntry> latest{};
  std::string summary{};
  std::string model = "Disco";
  std::optional<std::string> serial{};
  // Written when no test is running: completed, failed, and kind when the log has an entry.
  bool completed = false;
  bool failed = false;
  std::optional<std::string> kind{};

  bool operator==(const SelfTestPollResult&) const = default;
};

struct SelfTestAbortResult {
  bool ok = false;
  std::string model = "Disco";
  std::string message{};

  bool operator==(const SelfTestAbortResult&) const = default;
};

// The outcome of one self-test run; which keys its JSON form has depends on the outcome.
// Readers: failed is a failed storage test; timeout, or stopped without failed, is inconclusive;
// skipped and opaque are only logged.
struct SelfTestRunResult {
  enum class Outcome {
    not_started,  // refused (USB, unsupported, no smartctl): "skipped"
    stopped,      // the operator stopped the run; the drive was told to abort
    finished,     // the drive's log or progress told how it ended
    opaque,       // accepted, but no progress or log entry ever showed
    timed_out,    // the drive was told to abort
    skipped,      // never tried: built by callers with skipped()
  };
  Outcome outcome = Outcome::skipped;
  bool ok = false;
  std::string kind = "short";
  bool this_run = true;  // the result belongs to this run (the program only writes such results)
  bool failed = false;
  // Finished form only: the drive's log shows this run aborted or interrupted, so it neither
  // passed nor failed.
  bool stopped = false;
  std::string message{};
  SelfTestStartResult start{};
  std::optional<SelfTestPollResult> poll{};  // the last poll; written as {} when none was taken
  std::optional<SelfTestEntry> latest{};     // finished form only

  // The form callers build when they do not run the test at all (kind "short").
  static SelfTestRunResult skipped(std::string message);

  // The drive failed the test this run started: proof of a fault.
  bool failed_this_run() const { return failed && this_run; }

  bool operator==(const SelfTestRunResult&) const = default;
};

common::Json to_json(const SelfTestStartResult& r);
common::Json to_json(const SelfTestPollResult& r);
common::Json to_json(const SelfTestAbortResult& r);
common::Json to_json(const SelfTestRunResult& r);
// Tolerant readers: wrong types read as absent, unknown keys are ignored.
SelfTestStartResult selftest_start_from_json(const common::Json& j);
SelfTestPollResult selftest_poll_from_json(const common::Json& j);
SelfTestAbortResult selftest_abort_from_json(const common::Json& j);
// The outcome is told by the keys present: `latest` finished, `opaque`, `timeout` or `stopped`
// true, `skipped` true with `start` not started, else skipped.
SelfTestRunResult selftest_run_from_json(const common::Json& j);

}  // namespace orvo::diskevents
