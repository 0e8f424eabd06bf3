// The RAM worker's records as they travel: a fault found by a pattern, the progress record
// (ram_progress), the memory-controller load phase's outcome and the worker's summary
// (ram_summary). Plain values, no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace orvo::engines {

// The first mismatching word one pattern found, in the words the operator reads.
struct RamFaultRecord {
  std::string pattern;                         // the pattern key
  std::optional<std::int64_t> offset_bytes{};  // from the buffer's start
  std::optional<double> offset_mb{};           // 3 decimals
  std::string address;          // "0x" and at least 8 upper-case hex digits of the offset
  std::string offset_readable;  // "{bytes} B · {MB, 3 decimals} MB · addr {0x, 8 hex digits}"
  std::string expected;         // "0x" and 8 upper-case hex digits
  std::string got;
  std::optional<std::int64_t> expected_dec{};
  std::optional<std::int64_t> got_dec{};
  std::string xor_bits;  // expected XOR got, written as `expected` is (key "xor")
  std::string detail;

  bool operator==(const RamFaultRecord&) const = default;
};
// Keys: pattern, offset_bytes, offset_mb, address, offset_readable, expected, got, expected_dec,
// got_dec, xor, detail; missing numbers are left out.
common::Json to_json(const RamFaultRecord& f);
RamFaultRecord ram_fault_from_json(const common::Json& j);

// Payload of a ram_progress message; which members are present depends on the phase.
struct RamProgress {
  std::string phase;  // allocated, imc_stress, running, fault, pass_ok, fault_continue, cycle_ok
  std::optional<std::string> pattern{};
  std::optional<std::string> pattern_label{};
  std::optional<double> coverage_percent{};
  std::optional<int> pass{};
  std::optional<int> passes{};
  std::optional<int> errors{};
  std::optional<double> allocated_mb{};
  std::optional<bool> pinned{};
  std::optional<std::string> detail{};
  std::optional<double> elapsed_s{};
  std::optional<RamFaultRecord> fault{};

  bool operator==(const RamProgress&) const = default;
};
// Members in the order their phase lists them: phase, pattern, pattern_label, then for allocated
// allocated_mb, pinned, detail; for imc_stress detail, elapsed_s; for the others
// coverage_percent, pass, passes, errors, then allocated_mb (running), fault, elapsed_s, and
// allocated_mb (the phases after a pattern). Coverage and sizes with 1 decimal, times with 2.
common::Json to_json(const RamProgress& p);
// Reads every key whatever the phase.
RamProgress ram_progress_from_json(const common::Json& j);

// What the memory-controller load phase did; it never fails the test.
struct ImcPhaseResult {
  bool ok = true;
  bool skipped = false;
  std::optional<std::string> reason{};  // only when skipped
  std::optional<std::int64_t> ops{};    // absent when skipped at the start
  double elapsed_s = 0.0;               // 2 decimals
  std::optional<std::string> note{};    // only when not skipped

  bool operator==(const ImcPhaseResult&) const = default;
};
// Keys: ok, skipped, reason, ops, elapsed_s, note; missing ones are left out.
common::Json to_json(const ImcPhaseResult& r);
ImcPhaseResult imc_phase_result_from_json(const common::Json& j);

struct RamRunSummary {
  bool ok = false;
  std::optional<std::string> error{};
  double coverage_percent = 0.0;  // 1 decimal
  int passes = 0;
  // Absent in the failures before the buffer was ready; with it come imc_stress and pinned.
  std::optional<std::vector<RamFaultRecord>> faults{};
  std::optional<std::string> last_pattern{};   // the pattern a failure ended the test in
  std::optional<std::string> detail{};         // the out-of-memory text of a pattern
  std::optional<bool> stopped{};               // true on every normal end
  std::optional<ImcPhaseResult> imc_stress{};  // null when the phase did not run
  bool pinned = false;

  bool operator==(const RamRunSummary&) const = default;
};
// Keys: ok, error (null when missing), coverage_percent, passes, faults, last_pattern, detail,
// stopped, then with the faults imc_stress (null when missing) and pinned.
common::Json to_json(const RamRunSummary& s);
// A fault list item that is not an object is skipped.
RamRunSummary ram_run_summary_from_json(const common::Json& j);

}  // namespace orvo::engines
