#include "engines/vram_scan_cycle.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "common/clock.h"

namespace orvo::engines {
namespace {

using Clock = std::chrono::steady_clock;

struct SolidValue {
  std::uint32_t value;
  const char* label;
};

}  // namespace

MatsReport run_scan_cycle(VramScanSteps& steps, ScanCycleSetup setup, const VramPool& pool,
                          const std::vector<VramRegion>& regions,
                          const std::vector<std::string>& keys, const MatsScanOptions& o) {
  const auto t0 = Clock::now();
  MatsReport report;
  report.gpu_name = std::move(setup.gpu_name);
  report.vram_mb = pool.allocated_mb();
  report.bus_width = o.bus_width;
  report.chip_count = static_cast<int>(regions.size());
  report.patterns_run = std::move(setup.patterns_run);
  report.cycle = o.cycle;
  report.profile = o.profile;
  report.coverage_percent = o.coverage_percent;
  report.seed = o.seed;
  report.logical_segments = true;
  report.allocation = allocation_record(pool);
  report.notes = std::move(setup.notes);

  const auto has = [&](std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  std::vector<SolidValue> solids;
  if (has("solid"))
    solids.insert(solids.end(),
                  {{0x00000000u, "solid 0x00000000"}, {0xFFFFFFFFu, "solid 0xFFFFFFFF"}});
  if (has("checker"))
    solids.insert(solids.end(), {{0x55555555u, "checkerboard 0x55555555"},
                                 {0xAAAAAAAAu, "checkerboard 0xAAAAAAAA"}});
  const auto stop = [&] { return o.stop_event && o.stop_event(); };

  std::int64_t tested = 0;
  std::int64_t planned = 0;
  for (const VramRegion& region : regions) {
    const CoverageWindow w = coverage_window(region.size_bytes, o.coverage_percent, o.cycle);
    if (w.length >= 4) planned += w.length;
  }
  // Set once a stop is seen before the cycle's last pass: the regions reached after it, and the
  // one it broke into, are not covered.
  bool cut = false;
  bool injected = false;
  for (const VramRegion& region : regions) {
    if (stop()) {
      cut = true;
      break;
    }
    MatsPartitionResult part;
    part.label = region.label;
    part.buffer_index = region.buffer_index;
    part.offset_bytes = region.offset_bytes;
    part.size_bytes = region.size_bytes;
    const CoverageWindow w = coverage_window(region.size_bytes, o.coverage_percent, o.cycle);
    if (w.length < 4) {
      report.partitions.push_back(std::move(part));
      continue;
    }
    if (!steps.open_window(region, w)) {
      report.notes.push_back(
          fmt::format("Faixa {} fora do pool alocado: não testada.", region.label));
      report.partitions.push_back(std::move(part));
      continue;
    }
    const std::int64_t window_offset = region.offset_bytes + w.start;
    const RecordPass record = [&](std::int64_t count, std::int64_t MatsPartitionResult::*errors,
                                  std::string label) {
      if (count == 0) return;
      part.*errors += count;
      MatsFault fault;
      fault.region = region.label;
      fault.buffer_index = region.buffer_index;
      fault.offset_bytes = window_offset;
      fault.pattern = std::move(label);
      report.faults.push_back(std::move(fault));
    };

    for (const SolidValue& s : solids) {
      if (stop()) break;
      const bool plant =
          o.inject_fault && !injected && (o.cycle == 0 || o.cycle == 1) && region.index == 0;
      injected = injected || plant;
      record(steps.solid(s.value, plant), &MatsPartitionResult::write_errors, s.label);
    }
    if (has("address") && !stop())
      record(steps.address(), setup.address_errors, setup.address_label);
    steps.further_passes(record);
    // A stop seen after the region's passes may have cut one of them short.
    if (stop()) {
      cut = true;
    } else {
      tested += w.length;
      part.tested_bytes = w.length;
    }

    // Only the region's last fault is tested again, also after a stop.
    if (part.total() > 0 && !report.faults.empty()) {
      if (const std::optional<bool> again = steps.fails_again()) {
        MatsFault& last = report.faults.back();
        if (*again) {
          last.reproductions = 2;
        } else {
          last.intermittent = true;
        }
      }
    }
    report.partitions.push_back(std::move(part));
    if (cut) break;
  }
  // The regions the stop left unreached, untested, so the table lists every region.
  for (std::size_t i = report.partitions.size(); i < regions.size(); ++i) {
    MatsPartitionResult part;
    part.label = regions[i].label;
    part.buffer_index = regions[i].buffer_index;
    part.offset_bytes = regions[i].offset_bytes;
    part.size_bytes = regions[i].size_bytes;
    report.partitions.push_back(std::move(part));
  }
  report.window_percent = o.coverage_percent;
  if (cut) {
    report.complete = false;
    report.coverage_percent = planned > 0 ? o.coverage_percent * static_cast<double>(tested) /
                                                static_cast<double>(planned)
                                          : 0.0;
  }

  report.tested_mb = tested / kMiB;
  report.allocation.tested_mb = report.tested_mb;
  report.duration_s = std::chrono::duration<double>(Clock::now() - t0).count();
  report.finished_at = common::local_now();
  report.sync_total_errors();
  return report;
}

}  // namespace orvo::engines
