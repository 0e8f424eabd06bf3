// The records of a drive's own logs as the storage tab, the benchmark result and the verdicts
// carry them: error-log rows, self-test-log rows, the self-test running now, the whole SMART
// diagnosis of one drive and the outcome of a SMART text dump. Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace orvo::diskevents {

// One row of the drive's error log. ATA rows carry `severity` "ATA"; the single NVMe summary row
// carries `protocol` "NVMe" instead.
struct SmartErrorEntry {
  std::optional<std::int64_t> when_hours{};  // drive power-on hours
  std::string detail{};
  std::optional<std::string> severity{};  // written only when present
  std::optional<std::string> protocol{};  // written only when present

  bool operator==(const SmartErrorEntry&) const = default;
};

// One row of the self-test log, newest first.
struct SelfTestEntry {
  std::string kind{};       // the test type as smartctl names it
  std::string status{};     // smartctl's status text
  std::string status_pt{};  // its Portuguese label
  std::optional<std::int64_t> when_hours{};
  std::optional<std::int64_t> remaining_percent{};  // never known for NVMe
  bool failed = false;
  std::string protocol{};  // "ATA" or "NVMe"

  bool operator==(const SelfTestEntry&) const = default;
};

// The self-test the drive is running now. The brief form ({in_progress, status_pt} only) stands
// for a drive that cannot be asked (USB) or did not answer; the ATA form adds remaining_percent.
struct CurrentSelfTest {
  bool brief = false;
  std::optional<std::string> protocol{};  // "NVMe", "ATA" or absent
  bool in_progress = false;
  std::string status = "—";
  std::string status_pt = "—";
  std::optional<std::int64_t> percent{};            // completion
  std::optional<std::int64_t> remaining_percent{};  // written for ATA only

  bool operator==(const CurrentSelfTest&) const = default;
};

struct SmartDiag {
  // reading: smartctl answered; usb: refused up front; no_reading: nobody answered. The USB form
  // has no smart_passed key, the no-reading form neither usb nor smart_passed.
  enum class Form { reading, usb, no_reading };
  Form form = Form::no_reading;
  bool ok = false;
  std::string model = "Disco";
  std::optional<std::string> serial{};
  std::optional<std::string> device{};
  bool usb = false;
  std::string summary{};
  std::vector<SmartErrorEntry> error_entries{};
  std::vector<SelfTestEntry> selftest_entries{};
  CurrentSelfTest current{};
  std::int64_t error_count = 0;
  std::int64_t selftest_fail_count = 0;
  std::optional<bool> smart_passed{};

  bool operator==(const SmartDiag&) const = default;
};

struct SmartDumpResult {
  bool ok = false;  // something was written
  std::vector<std::string> paths{};
  std::string message{};

  bool operator==(const SmartDumpResult&) const = default;
};

common::Json to_json(const SmartErrorEntry& e);
common::Json to_json(const SelfTestEntry& e);
common::Json to_json(const CurrentSelfTest& c);
common::Json to_json(const SmartDiag& d);
common::Json to_json(const SmartDumpResult& r);
// Tolerant readers of the forms above: wrong types read as absent, unknown keys are ignored, list
// items that are not objects are skipped.
SmartErrorEntry smart_error_entry_from_json(const common::Json& j);
SelfTestEntry selftest_entry_from_json(const common::Json& j);
// The brief form is told by the absence of both `status` and `protocol`.
CurrentSelfTest current_selftest_from_json(const common::Json& j);
// The form is told by the keys present: `smart_passed` a reading, else `usb` the USB form.
SmartDiag smart_diag_from_json(const common::Json& j);
SmartDumpResult smart_dump_result_from_json(const common::Json& j);

}  // namespace orvo::diskevents
