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
#include "diskevents/records/self_test_results.h"
#include "diskevents/smart_logs.h"
#include "diskevents/storage.h"
#include "diskevents/storage_progress.h"

namespace orvo::diskevents {

// The phase named in progress reports of a self-test run.
inline constexpr std::string_view kSelfTestPhase = "firmware_self_test";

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
