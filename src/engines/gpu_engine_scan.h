// One cycle of the VRAM scan on OpenCL: the OpenCL steps of the scan cycle (vram_scan_cycle.h),
// which writes a window of every logical region and reads it back with a fixed sequence of
// patterns, every mismatch counted becoming an error on the region and a fault record. Also the
// two calls that give the GPU worker its pool and its regions. Runs on the worker's only thread
// and blocks until the cycle ends; the stop test may be set from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "engines/gpu_engine_cl.h"
#include "engines/gpu_topology.h"
#include "engines/gpu_vram_pool.h"
#include "engines/mats_report.h"
#include "engines/vram_scan_cycle.h"  // IWYU pragma: export

namespace orvo::engines {

// Scans the windows of `regions` with the patterns of `keys` (run in their fixed order whatever
// the order of the keys; the report lists their labels in key order). Throws OpenClError when the
// runtime fails; a mismatch is never an exception.
MatsReport run_mats_on_pool(const GpuProgram& program, cl_command_queue queue, const VramPool& pool,
                            cl_mem error_counter, std::size_t work_items,
                            const std::vector<VramRegion>& regions,
                            const std::vector<std::string>& keys,
                            const MatsScanOptions& options = {});

// The worker's pool: adaptive sizing unless the options' adaptive_vram is false, then their
// manual_vram_percent; the notebook reserve always. Throws VramOutOfMemory when nothing can be
// allocated.
VramPool create_pool_for_device(cl_context context, cl_device_id device,
                                const common::Json& options, std::int64_t compute_overhead_bytes,
                                std::function<void(const std::string&)> notify = {});

// The logical regions over the pool's buffers, in buffer order.
std::vector<VramRegion> regions_for_pool(const VramPool& pool, int bus_width);

}  // namespace orvo::engines
