// The one VRAM scan cycle both engines run: the walk over the logical regions and their coverage
// windows, the solid, checkerboard and address passes, the error counts per region with their
// fault records, and the cycle's report. Each engine brings its device steps over one window.
// Runs on the GPU worker's only thread and blocks until the cycle ends; the stop test may be set
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engines/gpu_engine_window.h"
#include "engines/gpu_topology.h"
#include "engines/gpu_vram_pool.h"
#include "engines/mats_report.h"
#include "engines/worker_runtime.h"

namespace orvo::engines {

struct MatsScanOptions {
  double coverage_percent = 100.0;  // share of each region scanned (held to 1..100)
  int cycle = 0;
  StopTest stop_event;  // empty: never stopped
  std::string profile = "complete";
  std::string gpu_name;
  int bus_width = 0;
  std::uint32_t seed = 0;     // the cycle's pattern seed
  bool bit_fade = false;      // lets the "fade" key wait and verify
  bool inject_fault = false;  // test aid: plant one word in region 0 of cycle 0 or 1
};

// Files one pass's mismatches under the region being scanned: a count of 0 is no fault; any other
// count is added to the region's `errors` and becomes one fault labelled `label`.
using RecordPass = std::function<void(std::int64_t count, std::int64_t MatsPartitionResult::*errors,
                                      std::string label)>;

// One device's passes over one window of a pool buffer; each pass returns the mismatches it
// counted. A mismatch is never an exception; a device failure throws the engine's own error.
class VramScanSteps {
 public:
  virtual ~VramScanSteps() = default;
  // Makes the region's window the one the next passes work on. False when the window is not
  // inside the pool (a region list of another pool), so a stale list can never write past a
  // buffer; the region then stays untested.
  virtual bool open_window(const VramRegion& region, const CoverageWindow& window) = 0;
  // The value written and counted back, then its complement. With `plant`, one wrong word goes
  // in after the value's fill, so both counts see it.
  virtual std::int64_t solid(std::uint32_t value, bool plant) = 0;
  // Each word its own index, then the complement, each counted back.
  virtual std::int64_t address() = 0;
  // The device's own passes after the address walk, in their fixed order; each tests the stop
  // itself.
  virtual void further_passes(const RecordPass& /*record*/) {}
  // The re-check of a region with errors: whether the window fails once more. Empty where the
  // device has none, and the region's faults keep their one reading.
  virtual std::optional<bool> fails_again() { return std::nullopt; }
};

// What the engines' cycles differ in beyond their steps: the report's device name, pattern
// labels and opening notes, and how the address walk files its faults.
struct ScanCycleSetup {
  std::string gpu_name;
  std::vector<std::string> patterns_run;
  std::vector<std::string> notes;
  std::string address_label;
  std::int64_t MatsPartitionResult::*address_errors = &MatsPartitionResult::read_errors;
};

// Scans the windows of `regions` with the solid and checker values of `keys` (solid first
// whatever the key order), the address walk and then the steps' further passes. Region 0 of
// cycles 0 and 1 gets the planted word when the options ask for it.
MatsReport run_scan_cycle(VramScanSteps& steps, ScanCycleSetup setup, const VramPool& pool,
                          const std::vector<VramRegion>& regions,
                          const std::vector<std::string>& keys, const MatsScanOptions& options);

}  // namespace orvo::engines
