// The OpenCL VRAM engine of the GPU test, for the GPU worker: the device program and its launch
// helpers, the VRAM scan, the compute self-checks and the VRAM hold. All of it runs on the
// worker's only thread through one in-order queue.
#pragma once

#include "engines/gpu_engine_cl.h"       // IWYU pragma: export
#include "engines/gpu_engine_compute.h"  // IWYU pragma: export
#include "engines/gpu_engine_hold.h"     // IWYU pragma: export
#include "engines/gpu_engine_scan.h"     // IWYU pragma: export
#include "engines/gpu_engine_window.h"   // IWYU pragma: export
