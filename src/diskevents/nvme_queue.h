// A queue load on a drive: a scratch file filled once, then random 4 KiB writes and reads until
// the run stops, with latency statistics every 2 s. Runs on one thread of the main window beside
// the other stress loads; leaves no file behind.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/json.h"
#include "diskevents/records/nvme_queue_stats.h"
#include "diskevents/scratch.h"
#include "diskevents/storage_progress.h"

namespace orvo::diskevents {

using QueueReportFn = std::function<void(const NvmeQueueReport&)>;

// Throws std::invalid_argument ("size_mb must be a positive integer", "size_mb too large: {n}",
// "benchmark root does not exist: {root}") and StorageError ("espaço insuficiente para fila
// NVMe", "volume não gravável: {root} (...)", I/O errors in Portuguese). `scratch`: where the
// scratch rules look and purge; absent, the process's own.
NvmeQueueResult nvme_queue_stress(const std::filesystem::path& root, const StopCheck& stop = {},
                                  std::int64_t size_mb = 64, const ProgressFn& progress = {},
                                  const QueueReportFn& report = {},
                                  const std::optional<ScratchContext>& scratch = std::nullopt);
// A truth value is no size.
template <typename B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
NvmeQueueResult nvme_queue_stress(const std::filesystem::path&, const StopCheck&, B,
                                  const ProgressFn& = {}, const QueueReportFn& = {}) = delete;

// The latency store: when it grows past 2048 entries it keeps the newest 1024.
void push_latency(std::deque<double>& store, double ms);
// Element int(0.99 * (n - 1)) of the sorted newest `window` latencies; 0.0 when empty.
double percentile99(const std::deque<double>& store, std::size_t window);

}  // namespace orvo::diskevents
