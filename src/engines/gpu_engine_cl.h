// OpenCL plumbing of the VRAM engine: owned handles, the device program built once with its
// kernels looked up by name, positional kernel launches, the one-word error counter and the
// launch sizes. Everything here runs on the GPU worker's only thread through one in-order queue;
// failures of the OpenCL runtime are thrown as OpenClError, which the worker reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/opencl.h"

namespace orvo::engines {

// The OpenCL C text of kernels/gpu_program.cl, embedded at build time.
extern const std::string_view GPU_PROGRAM;

// The kernels of GPU_PROGRAM. Host code sets their arguments by position, so names and argument
// orders are fixed.
inline constexpr std::array<std::string_view, 24> GPU_KERNEL_NAMES = {"stress",
                                                                      "stress_int",
                                                                      "stress_fma_ref",
                                                                      "local_barrier_sum",
                                                                      "fill_const",
                                                                      "verify_const",
                                                                      "verify_seg",
                                                                      "fill_seg",
                                                                      "fill_addr_seg",
                                                                      "invert_seg",
                                                                      "verify_addr_seg",
                                                                      "fill_walk1_seg",
                                                                      "fill_prng_seg",
                                                                      "verify_prng_seg",
                                                                      "fill_mod20_seg",
                                                                      "verify_mod20_seg",
                                                                      "block_move_seg",
                                                                      "verify_block_move_seg",
                                                                      "memstress_check_flip_seg",
                                                                      "march_w0_tile",
                                                                      "march_r0w1_tile",
                                                                      "march_r1w0_tile",
                                                                      "march_r0_tile",
                                                                      "inject_fault_seg"};

class OpenClError : public std::runtime_error {
 public:
  OpenClError(const std::string& what, cl_int code) : std::runtime_error(what), code_(code) {}
  cl_int code() const { return code_; }

 private:
  cl_int code_;
};

// The process's OpenCL entry points; throws OpenClError when no runtime could be loaded.
const platform::OpenClApi& cl_api();

// Throws OpenClError "<call> falhou (código <rc>)" unless rc is CL_SUCCESS.
void check_cl(cl_int rc, std::string_view call);

namespace detail {
void release_cl(cl_mem h);
void release_cl(cl_context h);
void release_cl(cl_command_queue h);
void release_cl(cl_program h);
void release_cl(cl_kernel h);
}  // namespace detail

// An owned OpenCL object, released when dropped.
template <typename Handle>
class ClObject {
 public:
  ClObject() = default;
  explicit ClObject(Handle h) : h_(h) {}
  ClObject(ClObject&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  ClObject& operator=(ClObject&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ClObject(const ClObject&) = delete;
  ClObject& operator=(const ClObject&) = delete;
  ~ClObject() { reset(); }

  Handle get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_) detail::release_cl(std::exchange(h_, nullptr));
  }

 private:
  Handle h_ = nullptr;
};

using ClMem = ClObject<cl_mem>;
using ClContext = ClObject<cl_context>;
using ClQueue = ClObject<cl_command_queue>;

// A context holding only this device, and an in-order queue on it.
ClContext create_context(cl_device_id device);
ClQueue create_queue(cl_context context, cl_device_id device);
// A device buffer; with `host`, its `bytes` are copied in at creation.
ClMem create_buffer(cl_context context, cl_mem_flags flags, std::size_t bytes,
                    const void* host = nullptr);
// The 4-byte read-write error counter that every verify launch counts into.
ClMem create_error_counter(cl_context context);

std::uint32_t device_compute_units(cl_device_id device);

// The device program, compiled once with no build options, with every kernel of
// GPU_KERNEL_NAMES created up front.
class GpuProgram {
 public:
  GpuProgram() = default;
  GpuProgram(GpuProgram&&) noexcept = default;
  GpuProgram& operator=(GpuProgram&&) noexcept = default;

  // Throws OpenClError when the program has no kernel of that name.
  cl_kernel kernel(std::string_view name) const;
  cl_device_id device() const { return device_; }

 private:
  friend GpuProgram build_gpu_program(cl_context, cl_device_id, std::string_view);
  ClObject<cl_program> program_;
  std::map<std::string, ClObject<cl_kernel>, std::less<>> kernels_;
  cl_device_id device_ = nullptr;
};

// Compiles `source` for the device. A build failure throws OpenClError carrying the build log; a
// kernel name the text lacks throws too.
GpuProgram build_gpu_program(cl_context context, cl_device_id device,
                             std::string_view source = GPU_PROGRAM);

// The largest work-group the device runs this kernel with.
std::size_t kernel_work_group_size(const GpuProgram& program, std::string_view kernel);

// A kernel argument: a buffer, a 32-bit or 64-bit unsigned word or a float. Arguments are set in
// the order given, with the width the kernel declares.
using KernelArg = std::variant<cl_mem, cl_uint, cl_ulong, cl_float>;

// Enqueues one launch of `global` work-items (work-groups of `local` items, or the runtime's
// choice when 0). Does not wait.
void launch(const GpuProgram& program, cl_command_queue queue, std::string_view kernel,
            std::size_t global, std::initializer_list<KernelArg> args, std::size_t local = 0);
// Waits until everything enqueued has run.
void finish(cl_command_queue queue);

// The error-counter protocol around one verify launch: zero the counter and wait, launch, copy
// the word back and wait. The count wraps modulo 2^32, as the device word does.
void reset_error(cl_command_queue queue, cl_mem counter);
std::uint32_t read_error(cl_command_queue queue, cl_mem counter);
std::uint32_t count_mismatches(const GpuProgram& program, cl_command_queue queue, cl_mem counter,
                               std::string_view kernel, std::size_t global,
                               std::initializer_list<KernelArg> args);

// Launch sizes. The worker's work-item count caps every scan and hold launch; the compute suite
// has a smaller count of its own.
std::size_t worker_work_items(std::uint32_t compute_units);
std::size_t suite_work_items(std::uint32_t compute_units);
// Global size of a launch over n words: the work-item count, but never more items than words
// and at least one.
std::size_t launch_size(std::size_t work_items, std::uint64_t n);

}  // namespace orvo::engines
