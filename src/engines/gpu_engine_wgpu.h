// The WebGPU VRAM engine's foundation: the adapter list for the GPU choice, one opened device
// with the compute pipelines of the VRAM scan, hold and load, and the test's VRAM pool as WebGPU
// storage buffers. A context and its pool belong to the thread that made them; nothing here
// starts a thread. Failures of the WebGPU library are thrown as WgpuError, a pool that cannot be
// had as VramOutOfMemory.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engines/gpu_vram_pool.h"
#include "platform/webgpu.h"

namespace orvo::engines {

// The WGSL text of kernels/gpu_program.wgsl, embedded at build time.
extern const std::string_view WGPU_PROGRAM;

// The program's entries, in the order their pipelines are made.
inline constexpr std::array<std::string_view, 7> WGPU_ENTRY_POINTS = {
    "fill_const",  "verify_const", "invert_seg", "fill_addr",
    "verify_addr", "inject_fault", "stress"};

class WgpuError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An owned WebGPU object, released through the function table when dropped.
template <typename Handle>
struct WgpuRelease {
  void (*release)(Handle) = nullptr;
  void operator()(Handle h) const {
    if (release && h) release(h);
  }
};
template <typename Handle>
using WgpuOwned = std::unique_ptr<std::remove_pointer_t<Handle>, WgpuRelease<Handle>>;

// One opened device with what the compute entries need. Move-only; the objects are released
// when it is dropped (the pool's buffers keep their own references).
struct WgpuContext {
  const platform::wgpu::Api* api = nullptr;
  // What the device reported outside any error scope (a bind group, dispatch or copy that failed
  // validation), oldest first. On the heap so the device's callback keeps its address when the
  // context moves; declared before the device so it outlives it.
  std::unique_ptr<std::vector<std::string>> device_errors =
      std::make_unique<std::vector<std::string>>();
  WgpuOwned<platform::wgpu::Instance> instance;
  WgpuOwned<platform::wgpu::Adapter> adapter;
  WgpuOwned<platform::wgpu::Device> device;
  WgpuOwned<platform::wgpu::Queue> queue;
  std::string backend;  // as the implementation names it ("Vulkan", "D3D12"); "wgpu" for none
  std::string gpu_name;
  std::string library;  // the WebGPU library file the device came from
  std::int64_t max_binding_bytes = 0;
  std::map<std::string, WgpuOwned<platform::wgpu::ComputePipeline>, std::less<>> pipelines;
  WgpuOwned<platform::wgpu::BindGroupLayout> layout;
  WgpuOwned<platform::wgpu::PipelineLayout> pipeline_layout;
  WgpuOwned<platform::wgpu::Buffer> err_buffer;     // 4 bytes: storage, copy source and target
  WgpuOwned<platform::wgpu::Buffer> params_buffer;  // 16 bytes: uniform, copy target
  std::array<std::uint8_t, 4> zero_err{};
  // What the pool is sized from.
  std::int64_t adapter_max_buffer_bytes = 0;  // 0 when the adapter does not tell
  bool nvidia = false;
};

// "{name} [{label}]" per adapter of the wanted back-end ("dx12", "vulkan"; absent: every one),
// in enumeration order without repeated texts. Empty when WebGPU cannot be loaded.
std::vector<std::string> list_wgpu_gpus(std::optional<std::string> backend = std::nullopt);
std::vector<std::string> list_wgpu_gpus(const platform::WebGpuRuntime& runtime,
                                        std::optional<std::string> backend);

struct WgpuContextOptions {
  int device_index = 0;  // position in the back-end's device list (best first), clamped to it
  bool prefer_vulkan = true;
  std::optional<std::string> backend{};  // "vulkan", "dx12"/"d3d12"/"directx12", ...
};

// Opens a device on the chosen adapter with its buffer limits, and makes the layout, the seven
// pipelines and the two small buffers. Throws WgpuError when WebGPU cannot be loaded, when no
// adapter exists ("nenhum adaptador wgpu encontrado") or a device or pipeline cannot be made.
WgpuContext create_wgpu_context(const WgpuContextOptions& options = {});
WgpuContext create_wgpu_context(const platform::WebGpuRuntime& runtime,
                                const WgpuContextOptions& options);

// Sizes the pool as the OpenCL pool is sized and makes it of WebGPU storage buffers, each
// shrinking by 15 % on failure. Throws VramOutOfMemory when no pool can be made.
VramPool allocate_wgpu_pool(const WgpuContext& context, const PoolOptions& options = {});
// Drops every buffer so the memory is freed; the figures stay. Nothing for no pool.
void release_wgpu_pool(VramPool* pool);

// n rounded up to a multiple of the alignment, and at least the alignment.
std::int64_t align_uniform(std::int64_t n, std::int64_t alignment = 16);

// A buffer made inside error scopes: WebGPU returns an object even for a failed allocation, so
// the scopes tell whether it is usable. Empty handle and the error text on failure.
BufferAttempt create_wgpu_buffer(const WgpuContext& context, std::int64_t size_bytes,
                                 platform::wgpu::Flags usage);
BufferAttempt create_wgpu_buffer(const platform::wgpu::Api& api, platform::wgpu::Instance instance,
                                 platform::wgpu::Device device, std::int64_t size_bytes,
                                 platform::wgpu::Flags usage);

namespace detail {

// Pops the device's innermost error scope: nothing when the work inside it went well, else the
// error text.
std::optional<std::string> pop_error_scope(
    const platform::wgpu::Api& api, platform::wgpu::Instance instance,
    platform::wgpu::Device device, std::chrono::milliseconds timeout = platform::kAnswerWait);
// The device's uncaptured-error callback: appends the error text to the std::vector<std::string>
// given as its first user data.
void on_uncaptured_error(const platform::wgpu::Device* device, platform::wgpu::ErrorType type,
                         platform::wgpu::StringView message, void* userdata, void* unused);

// What the list and the ranking read from an adapter.
struct WgpuAdapterFacts {
  std::string name;     // device name, else description, else "GPU"
  std::string backend;  // as the implementation names it; empty when it gives none
  bool discrete = false;
  bool nvidia = false;
};

std::string backend_name(platform::wgpu::BackendType type);
// The adapter's text in the device list: its name and back-end label.
std::string list_entry(const WgpuAdapterFacts& adapter);
// The device list for a back-end (absent: every test back-end), best first, each text once.
std::vector<std::string> gpu_list_entries(const std::vector<WgpuAdapterFacts>& adapters,
                                          const std::optional<std::string>& backend);
// Candidate positions, best first, for the wanted back-end (absent: any), each list text once:
// position i opens the adapter at position i of that back-end's list.
std::vector<std::size_t> rank_adapters(const std::vector<WgpuAdapterFacts>& adapters,
                                       const std::optional<std::string>& backend);
std::optional<std::string> wanted_backend(bool prefer_vulkan,
                                          const std::optional<std::string>& backend);
// The largest storage binding the limits allow.
std::int64_t max_binding_bytes(const platform::wgpu::Limits& limits);

struct WgpuPoolDevice {
  std::int64_t max_binding_bytes = 0;
  std::int64_t max_buffer_bytes = 0;  // 0 when unknown
  std::string backend;
};
// The allocation once the device and the NVIDIA tool have been read.
VramPool allocate_wgpu_pool(const WgpuPoolDevice& device, const NvidiaMemory& nvidia,
                            const PoolOptions& options, const BufferFactory& make_buffer);

}  // namespace detail
}  // namespace orvo::engines
