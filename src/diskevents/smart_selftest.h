// The drive's own self-test, run by its firmware over the whole medium without touching the
// customer's files: start, poll, abort, and a whole run that follows the test to one of five
// ends. The drive keeps testing on its own once started; this module only watches its self-test
// log and running-test status, and a stop or a time-out sends the abort command. Every call
// blocks on smartctl (a whole run for minutes to hours) and keeps no state, so calls run on
// background threads, an abort possibly while a run is polling the same drive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "diskevents/smart_logs.h"
#include "diskevents/storage.h"
#include "diskevents/storage_progress.h"

namespace orvo::diskevents {

// The phase named in progress reports of a self-test run.
inline constexpr std::string_view kSelfTestPhase = "firmware_self_test";

struct SelfTestStartResult {
  bool ok = false;
  bool started = false;
  std::string kind = "short";
  std::string model = "Disco";
  std::optional<std::string> serial;  // written only when started
  std::optional<std::string> device;  // written only when started
  std::string message;
  std::string raw_tail;  // the last 6 lines of smartctl's answer; written only when started

  bool operator==(const SelfTestStartResult&) const = default;
};

struct SelfTestPollResult {
  bool ok = false;
  bool in_progress = false;
  std::string status_pt;
  std::optional<std::int64_t> percent;
  std::optional<SelfTestEntry> latest;
  std::string summary;
  std::string model = "Disco";
  std::optional<std::string> serial;
  // Written when no test is running: completed, failed, and kind when the log has an entry.
  bool completed = false;
  bool failed = false;
  std::optional<std::string> kind;

  bool operator==(const SelfTestPollResult&) const = default;
};

struct SelfTestAbortResult {
  bool ok = false;
  std::string model = "Disco";
  std::string message;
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
  bool failed = false;
  // Finished form only: the drive's log shows this run aborted or interrupted, so it neither
  // passed nor failed.
  bool stopped = false;
  std::string message;
  SelfTestStartResult start;
  std::optional<SelfTestPollResult> poll;  // the last poll; written as {} when none was taken
  std::optional<SelfTestEntry> latest;     // finished form only

  // The form callers build when they do not run the test at all (kind "short").
  static SelfTestRunResult skipped(std::string message);

  bool operator==(const SelfTestRunResult&) const = default;
};

common::Json to_json(const SelfTestStartResult& r);
common::Json to_json(const SelfTestPollResult& r);
common::Json to_json(const SelfTestAbortResult& r);
common::Json to_json(const SelfTestRunResult& r);
SelfTestStartResult selftest_start_from_json(const common::Json& j);
SelfTestPollResult selftest_poll_from_json(const common::Json& j);
SelfTestRunResult selftest_run_from_json(const common::Json& j);

// kind is "short", "long", "offline" or "conveyance"; anything else means "short".
SelfTestStartResult start_firmware_self_test(const common::Json& device,
                                             std::string_view kind = "short",
                                             const SmartToolOptions& options = {});
SelfTestStartResult start_firmware_self_test(const StorageDevice& device,
                                             std::string_view kind = "short",
                                             const SmartToolOptions& options = {});
SelfTestPollResult poll_firmware_self_test(const common::Json& device,
                                           const SmartToolOptions& options = {});
SelfTestPollResult poll_firmware_self_test(const StorageDevice& device,
                                           const SmartToolOptions& options = {});
SelfTestAbortResult abort_firmware_self_test(const common::Json& device,
                                             const SmartToolOptions& options = {});
SelfTestAbortResult abort_firmware_self_test(const StorageDevice& device,
                                             const SmartToolOptions& options = {});

// How a run meets smartctl and time; tests hand in a scripted smartctl and a manual clock.
struct SelfTestRunHost {
  SmartToolOptions tool;
  common::MonotonicClock clock;               // empty: the steady clock
  std::function<void(double seconds)> sleep;  // empty: this thread sleeps
};

// The time-out defaults to 720 s for "short" and 8 h for any other kind; the drive is polled
// every max(1 s, poll_s), and the stop check is asked once per poll.
SelfTestRunResult run_firmware_self_test(const common::Json& device,
                                         std::string_view kind = "short",
                                         const StopCheck& stop = {},
                                         const ProgressFn& progress = {},
                                         std::optional<double> timeout_s = std::nullopt,
                                         double poll_s = 4.0, const SelfTestRunHost& host = {});
SelfTestRunResult run_firmware_self_test(const StorageDevice& device,
                                         std::string_view kind = "short",
                                         const StopCheck& stop = {},
                                         const ProgressFn& progress = {},
                                         std::optional<double> timeout_s = std::nullopt,
                                         double poll_s = 4.0, const SelfTestRunHost& host = {});

}  // namespace orvo::diskevents
