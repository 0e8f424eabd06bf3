/*
 * Checks an OpenCL device by running small jobs on it and comparing what comes back with what the
 * host expects. Each check makes its own buffer, reads the result through read_back and returns a
 * verdict; run_compute_suite turns the verdicts into alerts. The checks share only the program,
 * queue and context, so none depends on the data of another. A runtime error leaves as an
 * exception instead and takes the alerts gathered so far with it.
 */
#include "engines/gpu_engine_compute.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace orvo::engines {
namespace {

// CL_TRUE makes the read block, so `out` is filled on return and callers can compare at once. No
// event is waited on, so only the order of the queue puts the read after the kernel. `out` must
// have room for `bytes`.
void read_back(cl_command_queue queue, cl_mem buf, std::size_t bytes, void* out) {
  check_cl(cl_api().EnqueueReadBuffer(queue, buf, CL_TRUE, 0, bytes, out, 0, nullptr, nullptr),
           "clEnqueueReadBuffer");
}

bool integer_hash_ok(const GpuProgram& program, cl_command_queue queue, cl_context context) {
  constexpr std::size_t kCount = 65536;
  constexpr cl_uint kRounds = 32, kSeed = 0xC0FFEE;
  std::vector<cl_uint> words(kCount);
  for (std::size_t i = 0; i < kCount; ++i) words[i] = static_cast<cl_uint>(i);
  ClMem buf = create_buffer(context, CL_MEM_READ_WRITE, kCount * 4, words.data());
  launch(program, queue, "stress_int", kCount, {buf.get(), kRounds, kSeed});
  // All 65536 words are hashed on the device, but only the first 16 are read back and compared.
  cl_uint got[16] = {};
  read_back(queue, buf.get(), sizeof got, got);
  for (cl_uint i = 0; i < 16; ++i) {
    // Each input word equals its index, so word 2 starts as 2 ^ 0xC0FFF0 = 0xC0FFF2. Unsigned
    // arithmetic wraps at 32 bits here as in the kernel, which makes an exact comparison possible.
    cl_uint x = i ^ (kSeed + i);
    for (cl_uint r = 0; r < kRounds; ++r) {
      x = x * 1664525u + 1013904223u;
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
    }
    if (got[i] != x) return false;
  }
  return true;
}

bool fma_ok(const GpuProgram& program, cl_command_queue queue, cl_context context,
            std::size_t items) {
  constexpr cl_uint kCount = 8192;
  ClMem buf = create_buffer(context, CL_MEM_WRITE_ONLY, kCount * sizeof(cl_float));
  // Never more work-items than elements: 65536 suite items come down to 8192.
  launch(program, queue, "stress_fma_ref", std::min<std::size_t>(items, kCount),
         {buf.get(), kCount, cl_float{1.5f}, cl_float{-0.25f}});
  std::vector<cl_float> got(kCount);
  read_back(queue, buf.get(), kCount * sizeof(cl_float), got.data());
  float worst = 0.0f;
  for (cl_uint i = 0; i < kCount; ++i) {
    const float want = (static_cast<float>(i) * 0.0001f) * 1.5f - 0.25f;
    const float diff = std::fabs(got[i] - want);
    // A NaN from the device is a failure, not a difference that compares false.
    if (!std::isfinite(diff)) return false;
    worst = std::max(worst, diff);
  }
  // The kernel's mad may round differently from the separate multiply and add above, so a small
  // difference is allowed.
  return worst <= 0.001f;
}

// The barrier check needs work-groups of 256; a device that runs the kernel only in smaller
// groups would fail the launch on a healthy card, so the check is skipped with a remark.
std::optional<ComputeAlert> local_memory_check(const GpuProgram& program, cl_command_queue queue,
                                               cl_context context) {
  constexpr std::size_t kGroup = 256, kCount = 1024;
  const std::size_t largest = kernel_work_group_size(program, "local_barrier_sum");
  if (largest < kGroup) {
    return ComputeAlert{
        "info", fmt::format("memória local/barreira não verificada: o dispositivo só aceita grupos "
                            "de {} itens (o teste usa {})",
                            largest, kGroup)};
  }
  // Zeroed first, so a kernel that writes nothing reads as 0 rather than as leftover memory.
  const std::vector<cl_uint> zeros(kCount, 0);
  ClMem buf = create_buffer(context, CL_MEM_WRITE_ONLY, kCount * 4, zeros.data());
  // The group size is passed explicitly; 1024 items make four whole groups of 256.
  launch(program, queue, "local_barrier_sum", kCount, {buf.get(), cl_uint{kCount}}, kGroup);
  cl_uint first = 0;
  read_back(queue, buf.get(), sizeof first, &first);
  // A healthy first group stores the sum of 3k + 1 for k = 0..255, which is 98176, so zero means
  // that no proper sum arrived.
  if (first == 0)
    return ComputeAlert{"compute_fail", "kernel de memória local/barreira retornou zero"};
  return std::nullopt;
}

bool host_copy_ok(cl_command_queue queue, cl_context context) {
  constexpr std::size_t kCount = 262144;
  std::vector<cl_uint> sent(kCount);
  // Every word gets a different value, up to 786436, so swapped or shifted words show up as well
  // as damaged ones.
  for (std::size_t i = 0; i < kCount; ++i) sent[i] = static_cast<cl_uint>(3 * i + 7);
  ClMem buf = create_buffer(context, CL_MEM_READ_WRITE, kCount * 4, sent.data());
  std::vector<cl_uint> back(kCount, 0);
  read_back(queue, buf.get(), kCount * 4, back.data());
  return back == sent;
}

}  // namespace

std::vector<ComputeAlert> run_compute_suite(const GpuProgram& program, cl_command_queue queue,
                                            cl_context context, cl_device_id device) {
  const std::size_t items = suite_work_items(device_compute_units(device));
  std::vector<ComputeAlert> alerts;
  if (!integer_hash_ok(program, queue, context))
    alerts.push_back({"compute_fail", "checksum inteiro/bitwise divergente (núcleo GPU)"});
  if (!fma_ok(program, queue, context, items))
    alerts.push_back({"compute_fail", "FMA FP32 divergente da referência CPU"});
  // A skipped check also adds an entry, of kind "info", so a list that is not empty need not mean
  // a failure.
  if (auto alert = local_memory_check(program, queue, context)) alerts.push_back(*alert);
  if (!host_copy_ok(queue, context))
    alerts.push_back({"pcie_fail", "cópia host↔GPU divergente (PCIe/DMA)"});
  return alerts;
}

}  // namespace orvo::engines
