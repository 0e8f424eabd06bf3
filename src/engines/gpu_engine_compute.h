// The compute self-checks of the OpenCL GPU test: integer hash, FP32 multiply-add, local memory
// with a work-group barrier and the host copy path, each compared with a host result. Runs once
// per worker run on the worker's only thread; a failed check is an alert, never an exception.
#pragma once

#include <string>
#include <vector>

#include "engines/gpu_engine_cl.h"

namespace orvo::engines {

// The first two keys of a GPU alert.
struct ComputeAlert {
  std::string kind;
  std::string message;
  bool operator==(const ComputeAlert&) const = default;
};

// The four checks, always all of them, in this order; the alerts of those that failed. Creates
// its own small device buffers for the call. Throws OpenClError when the runtime fails.
std::vector<ComputeAlert> run_compute_suite(const GpuProgram& program, cl_command_queue queue,
                                            cl_context context, cl_device_id device);

}  // namespace orvo::engines
