// The volume benchmark of the storage test: sequential write and read of a scratch file in 4 MiB
// blocks (optionally verified against a reproducible pattern), random 4 KiB reads and writes,
// and around it the drives' SMART counters before and after, the SMART logs of the best-described
// internal drive and, for the longer profiles, that drive's own short self-test. Runs on one
// background thread of the main window; leaves no file behind, whatever the outcome.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "diskevents/records/benchmark_result.h"
#include "diskevents/scratch.h"
#include "diskevents/storage_progress.h"

namespace orvo::diskevents {

struct StorageProfile {
  std::string_view key;
  std::string_view label;
  std::int64_t size_mb;
  std::int64_t random_samples;
  bool verify;
  int sustained_passes;
  bool firmware_self_test;
};
extern const std::array<StorageProfile, 3> STORAGE_PROFILES;
const StorageProfile& storage_profile(std::string_view key);  // "complete" for unknown keys

// Test seam: sees every block read back before it is compared (offset in the file).
using ReadHook = std::function<void(std::uint64_t offset, std::uint8_t* data, std::size_t n)>;

struct BenchmarkOptions {
  std::int64_t size_mb = 128;
  StopCheck stop;
  ProgressFn progress;
  std::optional<std::int64_t> random_samples;
  bool verify = false;
  int sustained_passes = 0;
  std::string profile_name = "quick";
  ReadHook read_hook;
  // Where the scratch rules look and purge; absent: the process's own.
  std::optional<ScratchContext> scratch;
};

// Throws std::invalid_argument ("size_mb must be a positive integer", "size_mb too large: {n}",
// "benchmark root does not exist: {root}") and StorageError ("insufficient free space: ...",
// "volume não gravável: {root} (...)", and I/O errors as "{cause} ({phase})", in Portuguese).
BenchmarkResult benchmark_volume(const std::filesystem::path& root, const BenchmarkOptions& opts);

// What the profile run needs from the drives; the defaults read the real machine.
struct DriveHooks {
  std::function<std::vector<common::Json>()> inventory;  // devices as dicts
  std::function<std::optional<SmartDiag>(const common::Json&)> smart_diag;
  std::function<SelfTestRunResult(const common::Json& target, const StopCheck&, const ProgressFn&)>
      self_test;  // may throw
};
DriveHooks default_drive_hooks();

BenchmarkResult benchmark_volume_profile(
    const std::filesystem::path& root, const std::string& profile = "complete",
    const StopCheck& stop = {}, const ProgressFn& progress = {},
    std::optional<std::int64_t> size_mb = std::nullopt,
    const std::optional<std::vector<common::Json>>& devices = std::nullopt,
    const DriveHooks& hooks = default_drive_hooks(),
    const std::optional<ScratchContext>& scratch = std::nullopt);

// One row per drive dictionary (anything but an object gives an empty row).
std::vector<SmartSnapshotRow> smart_health_snapshot(const std::vector<common::Json>& devices);
// Rows are matched by serial, else model, else position.
SmartDelta smart_delta(const std::vector<SmartSnapshotRow>& before,
                       const std::vector<SmartSnapshotRow>& after);
std::optional<common::Json> pick_device_for_volume(const std::vector<common::Json>& devices);
double rate(double amount, double seconds, double unit);
// size_mb in bytes; throws std::invalid_argument for a size of 0 or less, or one too large to
// represent (never a run of 0 bytes).
std::uint64_t benchmark_size_bytes(std::int64_t size_mb);

// The bytes written at one place of the file: first `size` bytes of MT19937 seeded by
// init_by_array({(seed ^ 0xA5A55A5A) mod 2^32}), 32-bit outputs least significant byte first.
void pattern_block(std::uint64_t seed, std::uint8_t* out, std::size_t size);

}  // namespace orvo::diskevents
