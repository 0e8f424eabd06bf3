// Internal to the findings: what every rule reads of the report, worked out once, and the rule
// groups that build_findings runs in order. Not for other modules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "verdict/diagnostics.h"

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
  std::vector<std::string> errors;  // every element of `errors`, as text
};

FindingFlags finding_flags(const Json& report);

// Adds one finding.
void add(std::vector<Finding>& out, std::string_view severity, std::string title,
         std::string message);

// The object members of a list member; nothing when it is not a list.
std::vector<const Json*> objects_in(const Json& j, std::string_view key);
// A number member; absent unless it is a finite number.
std::optional<double> number(const Json& j, std::string_view key);
// A number printed with a fixed count of decimals ("12", "12.5").
std::string fixed(double x, int decimals);
// A member printed as it stands (text unchanged, numbers as written), or "?" when missing.
std::string shown(const Json& j, std::string_view key);
// A whole-number member above 0; absent otherwise.
std::optional<std::int64_t> positive_count(const Json& j, std::string_view key);
// The largest finite value of a member over the samples.
std::optional<double> peak_of_samples(const Json& report, std::string_view key);

// The rule groups, in the order build_findings runs them.
void drive_findings(const Json& report, std::vector<Finding>& out);
void bitlocker_findings(const Json& report, std::vector<Finding>& out);
void whea_findings(const Json& report, std::vector<Finding>& out);
void vram_scan_findings(const Json& report, const FindingFlags& f, std::vector<Finding>& out);
void driver_event_findings(const Json& report, const FindingFlags& f, std::vector<Finding>& out);
void gpu_restart_findings(const Json& report, std::vector<Finding>& out);
void ssd_latency_findings(const Json& report, std::vector<Finding>& out);
void benchmark_findings(const Json& report, std::vector<Finding>& out);
void soft_alert_findings(const Json& report, const FindingFlags& f, std::vector<Finding>& out);
void hard_stress_findings(const Json& report, std::vector<Finding>& out);
void serious_alert_findings(const Json& report, const FindingFlags& f, std::vector<Finding>& out);
void gpu_verdict_findings(const Json& report, std::vector<Finding>& out);
void allocation_findings(const Json& report, std::vector<Finding>& out);

}  // namespace orvo::verdict::detail
