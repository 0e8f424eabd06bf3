// OpenCL reached at run time. The ICD loader is opened on first use, so a machine without an
// OpenCL driver still starts and simply has no OpenCL devices. One function table per process,
// loaded once and never unloaded; safe to use from any thread. The device listing is the one
// every GPU reader shares, with the same switch for admitting CPU devices.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// The OpenCL entry points the program uses, named without their "cl" prefix.
struct OpenClApi {
  decltype(&::clGetPlatformIDs) GetPlatformIDs = nullptr;
  decltype(&::clGetPlatformInfo) GetPlatformInfo = nullptr;
  decltype(&::clGetDeviceIDs) GetDeviceIDs = nullptr;
  decltype(&::clGetDeviceInfo) GetDeviceInfo = nullptr;
  decltype(&::clCreateContext) CreateContext = nullptr;
  decltype(&::clReleaseContext) ReleaseContext = nullptr;
  decltype(&::clCreateCommandQueue) CreateCommandQueue = nullptr;
  decltype(&::clReleaseCommandQueue) ReleaseCommandQueue = nullptr;
  decltype(&::clCreateBuffer) CreateBuffer = nullptr;
  decltype(&::clReleaseMemObject) ReleaseMemObject = nullptr;
  decltype(&::clCreateProgramWithSource) CreateProgramWithSource = nullptr;
  decltype(&::clBuildProgram) BuildProgram = nullptr;
  decltype(&::clGetProgramBuildInfo) GetProgramBuildInfo = nullptr;
  decltype(&::clReleaseProgram) ReleaseProgram = nullptr;
  decltype(&::clCreateKernel) CreateKernel = nullptr;
  decltype(&::clSetKernelArg) SetKernelArg = nullptr;
  decltype(&::clReleaseKernel) ReleaseKernel = nullptr;
  decltype(&::clGetKernelWorkGroupInfo) GetKernelWorkGroupInfo = nullptr;
  decltype(&::clEnqueueNDRangeKernel) EnqueueNDRangeKernel = nullptr;
  decltype(&::clEnqueueReadBuffer) EnqueueReadBuffer = nullptr;
  decltype(&::clEnqueueWriteBuffer) EnqueueWriteBuffer = nullptr;
  decltype(&::clEnqueueFillBuffer) EnqueueFillBuffer = nullptr;
  decltype(&::clFlush) Flush = nullptr;
  decltype(&::clFinish) Finish = nullptr;
  decltype(&::clWaitForEvents) WaitForEvents = nullptr;
  decltype(&::clReleaseEvent) ReleaseEvent = nullptr;
};

struct OpenClRuntime {
  const OpenClApi* api = nullptr;  // null when no usable loader was found
  std::string error;               // why, when api is null
};

// The process's OpenCL runtime, loaded at the first call, its platforms and devices set up then
// under the lock of that first call: drivers set themselves up on the first call that reaches
// them, and two threads doing so at once can crash the process (a CPU runtime reads a device
// name still being written).
const OpenClRuntime& opencl();

// Loads a runtime from the named library (not cached; each call opens it again and the library
// stays loaded when it is usable). opencl() is this with the platform's loader name.
OpenClRuntime load_opencl(const std::string& library_name);

// One device as the listing reports it. The handles stay valid for the life of the process.
struct OpenClDevice {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  std::string name;  // trimmed
  bool gpu = false;  // false for a CPU device admitted by the switch below
  std::uint32_t compute_units = 0;
  std::string opencl_c_version;  // e.g. "OpenCL C 1.2"; empty when the device gives none
  std::string version;           // the device's own version text
  std::uint64_t global_mem_bytes = 0;
};

struct OpenClListing {
  std::vector<OpenClDevice> devices;  // platforms in the runtime's order, devices in each one's
  std::string error;                  // set when the runtime or the platform query failed
};

// The environment switch ORVOVANTREX_OPENCL_CPU: "1" also admits CPU devices (for machines
// without a GPU and for tests on a CPU runtime).
inline constexpr std::string_view kOpenClCpuEnv = "ORVOVANTREX_OPENCL_CPU";
bool opencl_cpu_admitted();

// GPU devices of every platform, and CPU devices too when the switch is on.
OpenClListing list_opencl_devices();
OpenClListing list_opencl_devices(const OpenClRuntime& runtime, bool admit_cpu);

}  // namespace orvo::platform
