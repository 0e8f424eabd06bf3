/*
 * Loads the OpenCL library at run time, fills a table of its functions and lists the devices found
 * through it. load_opencl gives either a complete table or an error text, and opencl() keeps one
 * such result for the whole process. list_opencl_devices then asks each platform for its devices
 * and copies their properties into plain records. Failures travel as text in the results; a
 * platform or property that cannot be read does not stop the rest.
 */
#include "platform/opencl.h"

#include <memory>
#include <vector>

#include "common/text.h"
#include "platform/opencl_library.h"
#include "platform/system.h"

namespace orvo::platform {
namespace {

// Looks up one symbol and stores it as the slot's own function type, so the slot must match the
// named function's signature. Only the first name not found is kept in missing, and later lookups
// go on regardless.
template <typename Fn>
bool bind(void* lib, const char* symbol, Fn& slot, std::string& missing) {
  slot = reinterpret_cast<Fn>(detail::find_shared_symbol(lib, symbol));
  if (!slot && missing.empty()) missing = symbol;
  return slot != nullptr;
}

// Asks twice, first for the size and then for the bytes. A failure in either call gives an empty
// text, which the caller cannot tell from an empty property.
std::string device_text(const OpenClApi& cl, cl_device_id dev, cl_device_info what) {
  size_t size = 0;
  if (cl.GetDeviceInfo(dev, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return {};
  std::string text(size, '\0');
  if (cl.GetDeviceInfo(dev, what, size, text.data(), nullptr) != CL_SUCCESS) return {};
  // The reported size includes the closing null: "GPU" comes back as 4 bytes and is cut to 3. Text
  // without a null keeps its full size.
  text.resize(text.find('\0') == std::string::npos ? size : text.find('\0'));
  return text;
}

// T must be the type OpenCL defines for the property, since a buffer that is too small makes the
// query fail. A failed query gives zero, the same as a real zero.
template <typename T>
T device_value(const OpenClApi& cl, cl_device_id dev, cl_device_info what) {
  T value{};
  if (cl.GetDeviceInfo(dev, what, sizeof value, &value, nullptr) != CL_SUCCESS) return T{};
  return value;
}

}  // namespace

OpenClRuntime load_opencl(const std::string& library_name) {
  OpenClRuntime rt;
  std::string why;
  void* lib = detail::open_shared_library(library_name, why);
  if (!lib) {
    rt.error = "biblioteca OpenCL não encontrada (" + library_name + "): " + why;
    return rt;
  }
  auto api = std::make_unique<OpenClApi>();
  std::string missing;
  // All the lookups run before the single check of missing below, so a table with an empty slot is
  // not handed out and callers need not test each function.
  bind(lib, "clGetPlatformIDs", api->GetPlatformIDs, missing);
  bind(lib, "clGetPlatformInfo", api->GetPlatformInfo, missing);
  bind(lib, "clGetDeviceIDs", api->GetDeviceIDs, missing);
  bind(lib, "clGetDeviceInfo", api->GetDeviceInfo, missing);
  bind(lib, "clCreateContext", api->CreateContext, missing);
  bind(lib, "clReleaseContext", api->ReleaseContext, missing);
  bind(lib, "clCreateCommandQueue", api->CreateCommandQueue, missing);
  bind(lib, "clReleaseCommandQueue", api->ReleaseCommandQueue, missing);
  bind(lib, "clCreateBuffer", api->CreateBuffer, missing);
  bind(lib, "clReleaseMemObject", api->ReleaseMemObject, missing);
  bind(lib, "clCreateProgramWithSource", api->CreateProgramWithSource, missing);
  bind(lib, "clBuildProgram", api->BuildProgram, missing);
  bind(lib, "clGetProgramBuildInfo", api->GetProgramBuildInfo, missing);
  bind(lib, "clReleaseProgram", api->ReleaseProgram, missing);
  bind(lib, "clCreateKernel", api->CreateKernel, missing);
  bind(lib, "clSetKernelArg", api->SetKernelArg, missing);
  bind(lib, "clReleaseKernel", api->ReleaseKernel, missing);
  bind(lib, "clGetKernelWorkGroupInfo", api->GetKernelWorkGroupInfo, missing);
  bind(lib, "clEnqueueNDRangeKernel", api->EnqueueNDRangeKernel, missing);
  bind(lib, "clEnqueueReadBuffer", api->EnqueueReadBuffer, missing);
  bind(lib, "clEnqueueWriteBuffer", api->EnqueueWriteBuffer, missing);
  bind(lib, "clEnqueueFillBuffer", api->EnqueueFillBuffer, missing);
  bind(lib, "clFlush", api->Flush, missing);
  bind(lib, "clFinish", api->Finish, missing);
  bind(lib, "clWaitForEvents", api->WaitForEvents, missing);
  bind(lib, "clReleaseEvent", api->ReleaseEvent, missing);
  if (!missing.empty()) {
    // Closing the library would leave the pointers found so far dangling; the table that holds
    // them is dropped on return.
    detail::close_shared_library(lib);
    rt.error = "biblioteca OpenCL incompleta (" + library_name + "): falta " + missing;
    return rt;
  }
  // The table lives as long as the library, which a usable runtime keeps for the whole process.
  rt.api = api.release();
  return rt;
}

const OpenClRuntime& opencl() {
  // A local static is initialised once, and threads arriving meanwhile wait for it. A failed load
  // is kept as well, so it is not tried again in this process.
  static const OpenClRuntime rt = [] {
    OpenClRuntime loaded = load_opencl(detail::opencl_library_name());
    if (const OpenClApi* cl = loaded.api) {
      cl_uint n = 0;
      if (cl->GetPlatformIDs(0, nullptr, &n) == CL_SUCCESS && n > 0) {
        std::vector<cl_platform_id> platforms(n);
        if (cl->GetPlatformIDs(n, platforms.data(), nullptr) == CL_SUCCESS) {
          for (cl_platform_id p : platforms) {
            cl_uint devices = 0;
            // The answer is ignored. What counts is that each platform's first device query from
            // here happens inside the one-time initialisation, before any caller receives the
            // table.
            cl->GetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 0, nullptr, &devices);
          }
        }
      }
    }
    return loaded;
  }();
  return rt;
}

// Anything but exactly "1" means no, including an unset variable or "true". The environment is
// read on each call, so a later change takes effect.
bool opencl_cpu_admitted() { return get_env(kOpenClCpuEnv).value_or("") == "1"; }

OpenClListing list_opencl_devices() { return list_opencl_devices(opencl(), opencl_cpu_admitted()); }

// Works on the runtime it is given, so a listing can be made from another table than the
// process-wide one.
OpenClListing list_opencl_devices(const OpenClRuntime& runtime, bool admit_cpu) {
  OpenClListing out;
  if (!runtime.api) {
    out.error = runtime.error;
    return out;
  }
  const OpenClApi& cl = *runtime.api;
  cl_uint n_platforms = 0;
  const cl_int rc = cl.GetPlatformIDs(0, nullptr, &n_platforms);
  if (rc != CL_SUCCESS || n_platforms == 0) {
    // The ICD loader answers "no platform" with an error code when no driver is registered.
    if (rc != CL_SUCCESS)
      out.error = "nenhuma plataforma OpenCL (código " + std::to_string(rc) + ")";
    // Success with zero platforms is not an error: the list is empty and so is the error text.
    return out;
  }
  std::vector<cl_platform_id> platforms(n_platforms);
  if (cl.GetPlatformIDs(n_platforms, platforms.data(), nullptr) != CL_SUCCESS) {
    out.error = "falha ao listar as plataformas OpenCL";
    return out;
  }
  // Device types are bit flags: GPU is 4 and CPU is 2, so the mask is 4, or 6 when processors are
  // admitted.
  const cl_device_type wanted = CL_DEVICE_TYPE_GPU | (admit_cpu ? CL_DEVICE_TYPE_CPU : 0);
  for (cl_platform_id p : platforms) {
    cl_uint n = 0;
    // OpenCL reports an error code when a platform has no device of the wanted types, so this is
    // an ordinary case and the next platform still gets its turn.
    if (cl.GetDeviceIDs(p, wanted, 0, nullptr, &n) != CL_SUCCESS || n == 0) continue;
    std::vector<cl_device_id> ids(n);
    if (cl.GetDeviceIDs(p, wanted, n, ids.data(), nullptr) != CL_SUCCESS) continue;
    for (cl_device_id id : ids) {
      OpenClDevice d;
      d.platform = p;
      d.device = id;
      d.name = common::trim(device_text(cl, id, CL_DEVICE_NAME));
      // Tests the bit rather than equality because a device may carry further flags: a default GPU
      // reports 4 + 1 = 5, and 5 & 4 is not zero. If the type query fails, the device is still
      // listed, with gpu false.
      d.gpu = (device_value<cl_device_type>(cl, id, CL_DEVICE_TYPE) & CL_DEVICE_TYPE_GPU) != 0;
      d.compute_units = device_value<cl_uint>(cl, id, CL_DEVICE_MAX_COMPUTE_UNITS);
      d.opencl_c_version = device_text(cl, id, CL_DEVICE_OPENCL_C_VERSION);
      d.version = device_text(cl, id, CL_DEVICE_VERSION);
      d.global_mem_bytes = device_value<cl_ulong>(cl, id, CL_DEVICE_GLOBAL_MEM_SIZE);
      out.devices.push_back(std::move(d));
    }
  }
  return out;
}

}  // namespace orvo::platform
