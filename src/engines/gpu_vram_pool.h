// The GPU test's video memory: a pool of several API buffers, since one buffer is limited to the
// device's largest single allocation. Sizing leaves a reserve free for the system, aims at the
// free VRAM (or a manual share of it) and is capped by the largest allocation; the pool is then
// allocated on OpenCL, each buffer shrinking on failure. Used on the GPU worker's only thread;
// the sizing functions are pure and thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engines/records/vram_allocation.h"
#include "platform/opencl.h"

namespace orvo::engines {

inline constexpr std::int64_t kMiB = 1048576;

// An API buffer object (OpenCL or WebGPU). Dropping the handle releases the object, which lets
// the API free the memory.
using BufferHandle = std::unique_ptr<void, std::function<void(void*)>>;

struct VramBuffer {
  int index = 0;                // position in the pool, in allocation order
  std::int64_t size_bytes = 0;  // a multiple of 4
  BufferHandle handle;          // empty once released
};

// The test's VRAM, owned by the GPU worker while it uses it (move-only: the handles are owned).
struct VramPool {
  std::vector<VramBuffer> buffers;
  std::int64_t total_bytes = 0;
  std::int64_t physical_vram_bytes = 0;
  std::optional<std::int64_t> free_at_start_bytes;
  std::int64_t target_bytes = 0;
  std::int64_t max_alloc_bytes = 0;
  std::int64_t reserve_bytes = 0;
  bool adaptive = true;
  std::optional<std::string> reduction_reason;
  std::string source = "OpenCL";  // "OpenCL", "nvidia-smi+OpenCL", "wgpu/<backend>", ...

  int buffer_count() const { return static_cast<int>(buffers.size()); }
  std::int64_t allocated_mb() const { return total_bytes / kMiB; }
  std::int64_t target_mb() const { return target_bytes / kMiB; }
  double coverage_of_target() const;    // percent, at most 100; 0 without a target
  double coverage_of_physical() const;  // percent, at most 100; 0 without a physical size
};

// The pool's allocation record, as the workers send it and the reports copy it: all 19 figures,
// free VRAM null without a reading (its MiB also when the reading is 0), percentages and buffer
// sizes with one decimal.
VramAllocation allocation_record(const VramPool& pool);

// The value cut down to a multiple of 4, never below 0.
std::int64_t align4(std::int64_t value);

// Bytes of VRAM to leave free for the system and the display.
std::int64_t compute_reserve_bytes(std::int64_t physical_vram_bytes, bool notebook = true);

struct TargetInput {
  std::int64_t physical_vram_bytes = 0;
  std::optional<std::int64_t> free_bytes{};  // absent without a reading
  std::int64_t max_alloc_bytes = 0;
  std::int64_t compute_overhead_bytes = 0;
  bool adaptive = true;
  std::optional<int> manual_percent{};  // used only when not adaptive; held within 20..90
  bool notebook = true;
};

struct TargetPlan {
  std::int64_t target_bytes = 0;
  std::int64_t reserve_bytes = 0;
  std::optional<std::string> reduction_reason;
};

TargetPlan compute_adaptive_target(const TargetInput& in);

// Buffer sizes for a target: 95 % of the largest allocation each, the last one taking the rest,
// at most 32 buffers. Empty when the target or the largest allocation is below 4 bytes.
std::vector<std::int64_t> plan_buffer_sizes(std::int64_t target_bytes,
                                            std::int64_t max_alloc_bytes);

// Video memory in bytes as the NVIDIA query tool reports it; all absent without a reading.
struct NvidiaMemory {
  std::optional<std::int64_t> total;
  std::optional<std::int64_t> free;
  std::optional<std::int64_t> used;
};

// The memory of the first GPU the tool lists, or of the GPU with that tool index.
NvidiaMemory query_nvidia_memory(std::optional<int> gpu_index = std::nullopt);

// The memory of the NVIDIA GPU that is this OpenCL device: the tool's GPU of the same name (and
// PCI bus when known), queried by its index. All absent when no listed GPU is surely this one,
// so a second card's figures are never taken for the device under test.
NvidiaMemory query_nvidia_memory_for(std::string_view device_name, std::optional<unsigned> pci_bus);

// Raised when no pool can be made; the text is for the operator.
class VramOutOfMemory : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One attempt to make a buffer: a handle, or the API's error text.
struct BufferAttempt {
  BufferHandle handle;
  std::string error;
};
using BufferFactory = std::function<BufferAttempt(std::int64_t size_bytes)>;

struct PoolOptions {
  bool adaptive = true;
  std::optional<int> manual_percent{};
  std::int64_t compute_overhead_bytes = 0;
  bool notebook = true;
  std::function<void(const std::string&)> notify{};  // allocator remarks for the operator
};

// What the allocator needs to know about an OpenCL device.
struct DeviceMemoryInfo {
  std::int64_t global_mem_bytes = 0;              // 0 when the device does not tell
  std::optional<std::int64_t> max_alloc_bytes{};  // absent when the device does not tell
  std::string name{};
  bool nvidia = false;
  std::optional<unsigned> pci_bus{};
};
DeviceMemoryInfo read_device_memory(const platform::OpenClApi& cl, cl_device_id device);

// Sizes the pool from the device (and, for an NVIDIA device, the query tool) and allocates it as
// read-write buffers in the context. Throws VramOutOfMemory when no pool can be made.
VramPool allocate_vram_pool(const platform::OpenClApi& cl, cl_context context, cl_device_id device,
                            const PoolOptions& options = {});
// The same with the buffer creation supplied by the caller.
VramPool allocate_vram_pool(const platform::OpenClApi& cl, cl_device_id device,
                            const PoolOptions& options, const BufferFactory& make_buffer);

// Drops every buffer so the API frees the memory; the figures stay. Nothing for no pool.
void release_pool(VramPool* pool);

namespace detail {

// One attempt at a buffer of size bytes: on success it joins the pool (numbered by its place)
// and nothing is returned; else the API's error text, "erro desconhecido" when it gave none. A
// factory that throws counts as a failed attempt with the exception's text.
std::optional<std::string> add_pool_buffer(VramPool& pool, const BufferFactory& make_buffer,
                                           std::int64_t size);

// The allocation once the device and the tool have been read.
VramPool allocate_pool(const DeviceMemoryInfo& device, const NvidiaMemory& nvidia,
                       const PoolOptions& options, const BufferFactory& make_buffer);

struct NvidiaGpuRow {
  int index = 0;
  std::string name;
  std::optional<unsigned> pci_bus;
};
// The GPUs the query tool lists; absent when it gave no listing.
std::optional<std::vector<NvidiaGpuRow>> list_nvidia_gpus(const std::filesystem::path& exe,
                                                          std::chrono::milliseconds timeout);
// The GPUs of an "index,name,pci.bus_id" listing's rows; rows without a valid index are skipped.
std::vector<NvidiaGpuRow> parse_nvidia_gpu_rows(
    const std::vector<std::vector<std::string>>& listing);
// The tool's GPU that is the device: same name and, when known, same PCI bus; absent when none
// matches or several match alike.
std::optional<int> match_nvidia_gpu(const std::vector<NvidiaGpuRow>& rows,
                                    std::string_view device_name, std::optional<unsigned> pci_bus);
// The bus number of a PCI address such as "00000000:0C:00.0".
std::optional<unsigned> parse_pci_bus(std::string_view bus_id);

}  // namespace detail
}  // namespace orvo::engines
