// The report of one VRAM scan cycle: error counts per logical region, the faults with their place
// and re-test outcome, the patterns run and the pool, made into a human report, a KEY=VALUE
// nanoreport and the cycle record that carries it to the main window (its records are in
// engines/records/mats_cycle.h). Both scan engines fill it. Plain data; one report belongs to one
// thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "engines/records/mats_cycle.h"
#include "engines/records/vram_allocation.h"

namespace orvo::engines {

struct MatsReport {
  std::string gpu_name;
  std::int64_t vram_mb = 0;    // VRAM the scan covers
  int bus_width = 0;           // estimated, in bits
  int chip_count = 0;          // number of logical regions
  std::int64_t tested_mb = 0;  // scanned in this cycle
  std::vector<std::string> patterns_run;
  std::vector<MatsPartitionResult> partitions;
  std::tm started_at = common::local_now();
  std::optional<std::tm> finished_at;
  int cycle = 0;
  std::string profile = "complete";
  double coverage_percent = 100.0;  // share of each region scanned (the scan window)
  // False when a stop cut the cycle short; coverage_percent then is what it really covered.
  bool complete = true;
  double window_percent = 100.0;  // the scan window the cycle set out to cover
  double duration_s = 0.0;
  bool logical_segments = true;
  std::vector<std::string> notes;
  VramAllocation allocation;  // the pool's record, plus tested_mb
  std::vector<MatsFault> faults;
  std::optional<std::int64_t> seed;

  // The sum of the regions' totals, unless a count was set, which stands until
  // sync_total_errors drops it.
  std::int64_t total_errors() const;
  void set_total_errors(std::int64_t count) { total_errors_set_ = count; }
  std::int64_t sync_total_errors();
  // A cycle cut short proves nothing clean, whatever it found so far.
  bool passed() const { return complete && total_errors() == 0; }
  int segment_count() const { return chip_count; }

 private:
  std::optional<std::int64_t> total_errors_set_;
};

// Both texts use the finish time (now when there is none) and end without a line break.
std::string to_report_txt(const MatsReport& r);
std::string to_nanoreport_txt(const MatsReport& r);

// The cycle record a mats_report message carries, times and coverage rounded, the allocation
// with tested_mb when it has none. Synchronises the total first, so the counts and both texts
// are the sum of the regions.
MatsCycle to_payload(MatsReport& r, double elapsed_s = 0.0);

struct MatsSaveResult {
  std::filesystem::path report;
  std::filesystem::path nanoreport;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};
// Writes the two texts (UTF-8) as "<prefix>_report_<stamp>_c<cycle>.txt" and
// "<prefix>_nanoreport_<stamp>_c<cycle>.txt" into folder, made with its parents; the stamp is the
// finish time (or now) as YYYYmmdd_HHMMSS.
MatsSaveResult save(const MatsReport& r, const std::filesystem::path& folder,
                    const std::string& prefix = "mats");

}  // namespace orvo::engines
