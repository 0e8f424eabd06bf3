// Internal to the findings: what every rule reads of the report, worked out once, and the rule
// groups that build_findings runs in order. The rules read the run's evidence through its records
// and only the rest of the report (header, samples, inventory, GPU verdict) as JSON. Not for other
// modules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "verdict/diagnostics.h"
#include "verdict/run_records.h"

namespace orvo::verdict::detail {

struct FindingFlags {
  std::string result;  // upper case
  std::string test;    // upper case
  double elapsed = 0.0;
  bool short_stop = false;
  bool memory_test = false;
  bool memory_run = false;
  bool storage_test = false;
  bool power_test = false;
  bool drive_notes = false;
  std::int64_t cycle_errors = 0;
  bool ram_error_present = false;
  std::vector<std::string> errors;  // every error text of the run
};

FindingFlags finding_flags(const Json& report, const RunEvidence& ev);

// Adds one finding.
void add(std::vector<Finding>& out, std::string_view severity, std::string title,
         std::string message);

// The object members of a list member; nothing when it is not a list.
std::vector<const Json*> objects_in(const Json& j, std::string_view key);
// A number printed with a fixed count of decimals ("12", "12.5").
std::string fixed(double x, int decimals);
// A member printed as it stands (text unchanged, numbers as written), or "?" when missing.
std::string shown(const Json& j, std::string_view key);
// A count of a record, or "?" when it is missing.
std::string shown(std::optional<std::int64_t> count);
// The largest finite value of a member over the samples.
std::optional<double> peak_of_samples(const Json& report, std::string_view key);

// The rule groups, in the order build_findings runs them.
void drive_findings(const RunEvidence& ev, std::vector<Finding>& out);
void bitlocker_findings(const RunEvidence& ev, std::vector<Finding>& out);
void whea_findings(const RunEvidence& ev, std::vector<Finding>& out);
void vram_scan_findings(const RunEvidence& ev, const FindingFlags& f, std::vector<Finding>& out);
void driver_event_findings(const RunEvidence& ev, const FindingFlags& f, std::vector<Finding>& out);
void gpu_restart_findings(const RunEvidence& ev, std::vector<Finding>& out);
void ssd_latency_findings(const Json& report, const RunEvidence& ev, std::vector<Finding>& out);
void benchmark_findings(const Json& report, const RunEvidence& ev, std::vector<Finding>& out);
void soft_alert_findings(const RunEvidence& ev, const FindingFlags& f, std::vector<Finding>& out);
void hard_stress_findings(const RunEvidence& ev, std::vector<Finding>& out);
void serious_alert_findings(const RunEvidence& ev, const FindingFlags& f,
                            std::vector<Finding>& out);
void gpu_verdict_findings(const Json& report, std::vector<Finding>& out);
void allocation_findings(const RunEvidence& ev, std::vector<Finding>& out);

}  // namespace orvo::verdict::detail
