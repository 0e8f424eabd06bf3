// The profile run of the storage test: the volume benchmark with the profile's size, samples
// and passes, and around it the drives' SMART counters before and after, the logs of the internal
// drive the volume most likely sits on and, for the longer profiles, that drive's own short
// self-test. A drive hook that fails leaves its part of the result absent; it never fails the run.
#include <map>
#include <stdexcept>

#include "common/text.h"
#include "diskevents/scratch.h"
#include "diskevents/volume_benchmark.h"

namespace orvo::diskevents {
namespace fs = std::filesystem;
using common::Json;

const std::array<StorageProfile, 3> STORAGE_PROFILES = {{
    {"quick", "R\xC3\xA1pido", 256, 1024, false, 0, false},
    {"complete", "Completo", 2048, 8192, true, 1, true},
    {"hunt",
     "Ca\xC3\xA7"
     "a falha",
     8192, 16384, true, 3, true},
}};

const StorageProfile& storage_profile(std::string_view key) {
  for (const auto& p : STORAGE_PROFILES) {
    if (p.key == key) return p;
  }
  return STORAGE_PROFILES[1];
}

std::vector<SmartSnapshotRow> smart_health_snapshot(const std::vector<Json>& devices) {
  std::vector<SmartSnapshotRow> rows;
  rows.reserve(devices.size());
  for (const auto& d : devices) rows.push_back(smart_snapshot_row_from_json(d));
  return rows;
}

namespace {

using Counter = std::optional<std::int64_t> SmartSnapshotRow::*;
using Change = std::optional<SmartCounterChange> SmartCounterChanges::*;
struct CounterPair {
  Counter row;
  Change change;
};
// Media errors, reallocated and pending sectors rising fail the test; the NVMe error-log count
// rising is a warning.
constexpr CounterPair kHardCounters[] = {
    {&SmartSnapshotRow::media_errors, &SmartCounterChanges::media_errors},
    {&SmartSnapshotRow::reallocated_sectors, &SmartCounterChanges::reallocated_sectors},
    {&SmartSnapshotRow::pending_sectors, &SmartCounterChanges::pending_sectors},
};
constexpr CounterPair kSoftCounters[] = {
    {&SmartSnapshotRow::data_integrity_errors, &SmartCounterChanges::data_integrity_errors},
};

template <std::size_t N>
SmartCounterChanges risen(const SmartSnapshotRow& before, const SmartSnapshotRow& after,
                          const CounterPair (&counters)[N]) {
  SmartCounterChanges changes;
  for (const auto& c : counters) {
    const auto& x = before.*c.row;
    const auto& y = after.*c.row;
    if (x && y && *y > *x) changes.*c.change = SmartCounterChange{*x, *y, *y - *x};
  }
  return changes;
}

}  // namespace

SmartDelta smart_delta(const std::vector<SmartSnapshotRow>& before,
                       const std::vector<SmartSnapshotRow>& after) {
  auto key_of = [](const SmartSnapshotRow& row, std::size_t pos) {
    for (const auto* text : {&row.serial, &row.model}) {
      if (*text && !(*text)->empty()) return **text;
    }
    return std::to_string(pos);
  };
  std::map<std::string, SmartSnapshotRow> by_key;
  for (std::size_t i = 0; i < before.size(); ++i) by_key[key_of(before[i], i)] = before[i];
  SmartDelta delta;
  for (std::size_t i = 0; i < after.size(); ++i) {
    const SmartSnapshotRow& row = after[i];
    const auto it = by_key.find(key_of(row, i));
    const SmartSnapshotRow prev = it == by_key.end() ? SmartSnapshotRow{} : it->second;
    if (auto hard = risen(prev, row, kHardCounters); !hard.empty()) {
      delta.worsened.push_back({row.model, row.serial, hard});
    }
    if (auto soft = risen(prev, row, kSoftCounters); !soft.empty()) {
      delta.warnings.push_back({row.model, row.serial, soft});
    }
  }
  const auto n = static_cast<std::int64_t>(delta.worsened.size());
  delta.hard_count = n;
  delta.count = n;
  delta.warning_count = static_cast<std::int64_t>(delta.warnings.size());
  return delta;
}

std::optional<Json> pick_device_for_volume(const std::vector<Json>& rows) {
  std::optional<Json> best;
  int best_score = 0;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    std::string text;
    for (const char* k : {"protocol", "interface", "device_type"}) {
      text += common::get_string(row, k).value_or("") + " ";
    }
    text = common::to_lower(text);
    int score = 0;
    if (text.find("usb") != std::string::npos) score -= 50;
    if (text.find("nvme") != std::string::npos) score += 5;
    if (row.contains("smart_passed") && !row["smart_passed"].is_null()) score += 3;
    if ((row.contains("media_errors") && !row["media_errors"].is_null()) ||
        (row.contains("temperature_c") && !row["temperature_c"].is_null())) {
      score += 2;
    }
    if (!best || score > best_score) {
      best = row;
      best_score = score;
    }
  }
  return best;
}

BenchmarkResult benchmark_volume_profile(const fs::path& root, const std::string& profile,
                                         const StopCheck& stop, const ProgressFn& progress,
                                         std::optional<std::int64_t> size_mb,
                                         const std::optional<std::vector<Json>>& devices,
                                         const DriveHooks& hooks,
                                         const std::optional<ScratchContext>& scratch) {
  const auto& prof = storage_profile(common::to_lower(profile));
  const std::int64_t size =
      capped_benchmark_size_mb(size_mb && *size_mb != 0 ? *size_mb : prof.size_mb, root,
                               scratch ? *scratch : process_scratch_context());

  auto inventory = [&]() -> std::optional<std::vector<Json>> {
    try {
      return hooks.inventory ? std::optional(hooks.inventory()) : std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
  };
  std::optional<std::vector<SmartSnapshotRow>> before;
  if (auto inv = inventory()) before = smart_health_snapshot(*inv);

  BenchmarkOptions o;
  o.size_mb = size;
  o.stop = stop;
  o.progress = progress;
  o.random_samples = prof.random_samples;
  o.verify = prof.verify;
  o.sustained_passes = prof.sustained_passes;
  o.profile_name = std::string(prof.key);
  o.scratch = scratch;
  auto res = benchmark_volume(root, o);

  res.smart_before = before;
  if (auto inv = inventory()) {
    res.smart_after = smart_health_snapshot(*inv);
    res.smart_delta =
        smart_delta(before.value_or(std::vector<SmartSnapshotRow>{}), *res.smart_after);
  }

  std::vector<Json> rows = devices.value_or(std::vector<Json>{});
  if (rows.empty()) rows = inventory().value_or(std::vector<Json>{});
  const auto target = pick_device_for_volume(rows);
  auto read_diag = [&]() -> std::optional<SmartDiag> {
    try {
      return hooks.smart_diag ? hooks.smart_diag(*target) : std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
  };
  if (target) res.smart_diag = read_diag();

  if (prof.firmware_self_test && !is_stopped(stop) && !res.stopped) {
    if (!target) {
      res.firmware_self_test = SelfTestRunResult::skipped(
          "Self-test Short pulado \xE2\x80\x94 nenhuma unidade interna encontrada.");
    } else {
      try {
        if (!hooks.self_test) throw std::runtime_error("indispon\xC3\xADvel");
        res.firmware_self_test = hooks.self_test(*target, stop, progress);
        if (auto fresh = read_diag()) res.smart_diag = fresh;
      } catch (const std::exception& e) {
        res.firmware_self_test = SelfTestRunResult::skipped(
            std::string("Self-test Short n\xC3\xA3o rodou: ") + e.what());
      }
    }
  }
  return res;
}

}  // namespace orvo::diskevents
