#include "engines/gpu_engine_cl.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvo::engines {

const platform::OpenClApi& cl_api() {
  const auto& rt = platform::opencl();
  if (!rt.api) throw OpenClError("OpenCL indisponível: " + rt.error, CL_INVALID_PLATFORM);
  return *rt.api;
}

void check_cl(cl_int rc, std::string_view call) {
  if (rc != CL_SUCCESS) throw OpenClError(fmt::format("{} falhou (código {})", call, rc), rc);
}

namespace detail {
void release_cl(cl_mem h) { cl_api().ReleaseMemObject(h); }
void release_cl(cl_context h) { cl_api().ReleaseContext(h); }
void release_cl(cl_command_queue h) { cl_api().ReleaseCommandQueue(h); }
void release_cl(cl_program h) { cl_api().ReleaseProgram(h); }
void release_cl(cl_kernel h) { cl_api().ReleaseKernel(h); }
}  // namespace detail

ClContext create_context(cl_device_id device) {
  cl_int rc = CL_SUCCESS;
  cl_context ctx = cl_api().CreateContext(nullptr, 1, &device, nullptr, nullptr, &rc);
  check_cl(rc, "clCreateContext");
  return ClContext(ctx);
}

ClQueue create_queue(cl_context context, cl_device_id device) {
  cl_int rc = CL_SUCCESS;
  cl_command_queue q = cl_api().CreateCommandQueue(context, device, 0, &rc);
  check_cl(rc, "clCreateCommandQueue");
  return ClQueue(q);
}

ClMem create_buffer(cl_context context, cl_mem_flags flags, std::size_t bytes, const void* host) {
  cl_int rc = CL_SUCCESS;
  if (host) flags |= CL_MEM_COPY_HOST_PTR;
  cl_mem m = cl_api().CreateBuffer(context, flags, bytes, const_cast<void*>(host), &rc);
  check_cl(rc, "clCreateBuffer");
  return ClMem(m);
}

ClMem create_error_counter(cl_context context) {
  const cl_uint zero = 0;
  return create_buffer(context, CL_MEM_READ_WRITE, sizeof zero, &zero);
}

std::uint32_t device_compute_units(cl_device_id device) {
  cl_uint units = 0;
  check_cl(
      cl_api().GetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr),
      "clGetDeviceInfo(CL_DEVICE_MAX_COMPUTE_UNITS)");
  return units;
}

cl_kernel GpuProgram::kernel(std::string_view name) const {
  const auto it = kernels_.find(name);
  if (it == kernels_.end())
    throw OpenClError(fmt::format("kernel {} ausente do programa", name), CL_INVALID_KERNEL_NAME);
  return it->second.get();
}

namespace {

std::string build_log(cl_program program, cl_device_id device) {
  const auto& cl = cl_api();
  std::size_t size = 0;
  if (cl.GetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) !=
          CL_SUCCESS ||
      size == 0)
    return {};
  std::string log(size, '\0');
  if (cl.GetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) !=
      CL_SUCCESS)
    return {};
  log.resize(std::min(log.find('\0'), log.size()));
  // The log of a bad text can be long; the first part names the first error.
  if (log.size() > 2000) log.resize(2000);
  return log;
}

// How the scan kernels share a range among work-items. A GPU runs neighbouring work-items side by
// side, so their accesses coalesce when each item strides by the whole grid; a CPU device runs
// one item's loop on one core, where that stride touches a new cache line and page at every step
// and a contiguous block per item streams instead.
const char* split_option(cl_device_id device) {
  cl_device_type type = 0;
  if (cl_api().GetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr) != CL_SUCCESS) {
    return "";
  }
  return (type & CL_DEVICE_TYPE_GPU) ? "" : "-D ORVO_BLOCK_PER_ITEM";
}

}  // namespace

GpuProgram build_gpu_program(cl_context context, cl_device_id device, std::string_view source) {
  const auto& cl = cl_api();
  GpuProgram out;
  out.device_ = device;
  const char* text = source.data();
  const std::size_t length = source.size();
  cl_int rc = CL_SUCCESS;
  out.program_ = ClObject<cl_program>(cl.CreateProgramWithSource(context, 1, &text, &length, &rc));
  check_cl(rc, "clCreateProgramWithSource");
  rc = cl.BuildProgram(out.program_.get(), 1, &device, split_option(device), nullptr, nullptr);
  if (rc != CL_SUCCESS) {
    throw OpenClError(fmt::format("clBuildProgram falhou (código {}): {}", rc,
                                  build_log(out.program_.get(), device)),
                      rc);
  }
  for (std::string_view name : GPU_KERNEL_NAMES) {
    const std::string n(name);
    cl_kernel k = cl.CreateKernel(out.program_.get(), n.c_str(), &rc);
    check_cl(rc, fmt::format("clCreateKernel({})", name));
    out.kernels_.emplace(n, ClObject<cl_kernel>(k));
  }
  return out;
}

std::size_t kernel_work_group_size(const GpuProgram& program, std::string_view kernel) {
  std::size_t size = 0;
  check_cl(cl_api().GetKernelWorkGroupInfo(program.kernel(kernel), program.device(),
                                           CL_KERNEL_WORK_GROUP_SIZE, sizeof size, &size, nullptr),
           "clGetKernelWorkGroupInfo");
  return size;
}

void launch(const GpuProgram& program, cl_command_queue queue, std::string_view kernel,
            std::size_t global, std::initializer_list<KernelArg> args, std::size_t local) {
  const auto& cl = cl_api();
  cl_kernel k = program.kernel(kernel);
  cl_uint index = 0;
  for (const KernelArg& arg : args) {
    const cl_int rc = std::visit(
        [&](const auto& value) { return cl.SetKernelArg(k, index, sizeof value, &value); }, arg);
    check_cl(rc, fmt::format("clSetKernelArg({}, {})", kernel, index));
    ++index;
  }
  check_cl(cl.EnqueueNDRangeKernel(queue, k, 1, nullptr, &global, local ? &local : nullptr, 0,
                                   nullptr, nullptr),
           fmt::format("clEnqueueNDRangeKernel({})", kernel));
}

void finish(cl_command_queue queue) { check_cl(cl_api().Finish(queue), "clFinish"); }

void reset_error(cl_command_queue queue, cl_mem counter) {
  const cl_uint zero = 0;
  check_cl(cl_api().EnqueueWriteBuffer(queue, counter, CL_TRUE, 0, sizeof zero, &zero, 0, nullptr,
                                       nullptr),
           "clEnqueueWriteBuffer(contador)");
  finish(queue);
}

std::uint32_t read_error(cl_command_queue queue, cl_mem counter) {
  cl_uint value = 0;
  check_cl(cl_api().EnqueueReadBuffer(queue, counter, CL_TRUE, 0, sizeof value, &value, 0, nullptr,
                                      nullptr),
           "clEnqueueReadBuffer(contador)");
  finish(queue);
  return value;
}

std::uint32_t count_mismatches(const GpuProgram& program, cl_command_queue queue, cl_mem counter,
                               std::string_view kernel, std::size_t global,
                               std::initializer_list<KernelArg> args) {
  reset_error(queue, counter);
  launch(program, queue, kernel, global, args);
  return read_error(queue, counter);
}

std::size_t worker_work_items(std::uint32_t compute_units) {
  return std::min<std::size_t>(2097152,
                               std::max<std::size_t>(65536, std::size_t{compute_units} * 4096));
}

std::size_t suite_work_items(std::uint32_t compute_units) {
  return std::min<std::size_t>(262144,
                               std::max<std::size_t>(65536, std::size_t{compute_units} * 2048));
}

std::size_t launch_size(std::size_t work_items, std::uint64_t n) {
  return static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(work_items, n)));
}

}  // namespace orvo::engines
