// What one successful multi-API pre-flight of the GPU worker found (gpu_engine_report): the
// engine, its adapter, the small pool it held and the 3D checks it ran. Plain values, no shared
// state.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"

namespace orvo::engines {

struct GpuEngineReport {
  std::string engine;   // "DX12" or "Vulkan"
  std::string backend;  // as the WebGPU context names its adapter's back-end
  std::string gpu_name;
  std::int64_t allocated_mb = 0;
  std::int64_t buffer_count = 0;
  std::int64_t hold_errors = 0;  // a pre-flight with hold errors fails instead of reporting
  common::Json graphics = common::Json::object();  // the offscreen 3D record, with its add-ons
  double duration_s = 0.0;                         // rounded to 3 decimals
  bool passed = true;

  bool operator==(const GpuEngineReport&) const = default;
};

// Keys in order: engine, backend, gpu_name, allocated_mb, buffer_count, hold_errors, graphics,
// duration_s, passed.
common::Json to_json(const GpuEngineReport& r);
// Tolerant reader; a missing `passed` reads as false, a graphics value that is no object as {}.
GpuEngineReport gpu_engine_report_from_json(const common::Json& j);

}  // namespace orvo::engines
