/*
 * Opens a WebGPU library at run time, fills a table with its entry points, and turns its
 * callback-style requests into calls that block until an answer or a timeout. webgpu() tries
 * candidate files through load_webgpu and keeps the first complete table. Each request helper
 * makes a Shared answer, hands the library a ticket as user data, and polls with wait_until until
 * the matching callback has redeemed the ticket, written its fields and set done. A helper that
 * times out leaves its share to the callback; adapter and device requests are also marked
 * abandoned, so that a late object gets released.
 */
#include "platform/webgpu.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <tuple>

#include "platform/opencl_library.h"
#include "platform/webgpu_library.h"

namespace orvo::platform {
namespace {

using wgpu::Adapter;
using wgpu::BackendType;
using wgpu::PowerPreference;

// Stores one looked-up symbol in its slot. missing is written only while it is empty, so it ends
// up naming the first absent symbol in binding order. Passing null for missing makes a symbol
// optional: its slot just stays null.
template <typename Fn>
void bind(void* lib, const char* symbol, Fn& slot, std::string* missing) {
  slot = reinterpret_cast<Fn>(detail::find_shared_symbol(lib, symbol));
  if (!slot && missing && missing->empty()) *missing = symbol;
}

// Back-ends a test adapter can come from, asked in this order when the implementation cannot
// list its adapters itself.
constexpr BackendType kProbedBackends[] = {BackendType::D3D12, BackendType::Vulkan,
                                           BackendType::Metal};

// A callback's answer, owned by the waiting helper and by the callback together. The callback's
// user data is a heap-held reference that the callback takes over and drops once it has written,
// so the answer lives until both are done with it, whichever finishes first. A callback that
// never comes keeps its reference (a few bytes) for the life of the process.
template <typename Answer>
class Shared {
 public:
  // The helper's own share: the count starts at 1 and each ticket() adds one, so the answer is
  // freed once the helper and its callback have both let go.
  Shared() : answer_(std::make_shared<Answer>()) {}
  // The user data of one callback; handed out once per call.
  void* ticket() const { return new std::shared_ptr<Answer>(answer_); }
  // In the callback: the answer, alive for as long as the returned reference is held.
  static std::shared_ptr<Answer> redeem(void* ticket) {
    // Takes the heap-held reference back, so it is deleted on return, after the returned copy has
    // been made. A ticket can therefore be redeemed once; a second redeem would read freed memory.
    const std::unique_ptr<std::shared_ptr<Answer>> held(
        static_cast<std::shared_ptr<Answer>*>(ticket));
    return *held;
  }
  // Gives a writable answer even through a const Shared, which is how the helpers set api and
  // abandoned on a const local.
  Answer* operator->() const { return answer_.get(); }

 private:
  std::shared_ptr<Answer> answer_;
};

// on_adapter can run after the helper has returned, so the answer carries its own api pointer for
// releasing a late adapter. The table behind it must outlive the request; tables handed out by
// load_webgpu are not freed.
struct AdapterRequest {
  bool done = false;
  bool abandoned = false;  // the helper stopped waiting: a late adapter is nobody's
  const wgpu::Api* api = nullptr;
  Adapter adapter = nullptr;
};

struct DeviceRequest {
  bool done = false;
  bool abandoned = false;
  const wgpu::Api* api = nullptr;
  wgpu::Device device = nullptr;
  // A copy, because the view a callback receives is valid only while that callback runs.
  std::string message;
};

// Needs no abandoned flag: a map answer brings no object that somebody would have to release, so a
// late one is just written and dropped.
struct MapRequest {
  bool done = false;
  // Zero differs from kStatusSuccess, so an unwritten answer cannot pass for a success.
  std::uint32_t status = 0;
  std::string message;
};

struct ScopeRequest {
  bool done = false;
  std::uint32_t status = 0;
  wgpu::ErrorType type = wgpu::ErrorType::NoError;
  std::string message;
};

struct WorkDoneRequest {
  bool done = false;
  std::uint32_t status = 0;
};

// Like the other callbacks, it sets done last, after the fields that the helper reads once
// wait_until has seen done.
void on_mapped(std::uint32_t status, wgpu::StringView message, void* userdata, void*) {
  const auto request = Shared<MapRequest>::redeem(userdata);
  request->status = status;
  request->message = to_string(message);
  request->done = true;
}

void on_device(std::uint32_t status, wgpu::Device device, wgpu::StringView message, void* userdata,
               void*) {
  const auto request = Shared<DeviceRequest>::redeem(userdata);
  // A failed request counts as bringing no device, whatever handle came with it, so the code below
  // can test the pointer alone.
  if (status != wgpu::kStatusSuccess) device = nullptr;
  // The helper has given up and nobody will pick this device up, so its reference is dropped here;
  // otherwise it would leak.
  if (request->abandoned) {
    if (device) request->api->DeviceRelease(device);
    device = nullptr;
  }
  request->device = device;
  request->message = to_string(message);
  request->done = true;
}

// Works as on_device does but drops the message, since request_adapter reports a failure through
// null alone.
void on_adapter(std::uint32_t status, Adapter adapter, wgpu::StringView, void* userdata, void*) {
  const auto request = Shared<AdapterRequest>::redeem(userdata);
  if (status != wgpu::kStatusSuccess) adapter = nullptr;
  if (request->abandoned) {
    if (adapter) request->api->AdapterRelease(adapter);
    adapter = nullptr;
  }
  request->adapter = adapter;
  request->done = true;
}

// Keeps both status and type: status says whether the scope could be popped, type what it had
// caught. A successful pop can still carry a Validation error.
void on_scope(std::uint32_t status, wgpu::ErrorType type, wgpu::StringView message, void* userdata,
              void*) {
  const auto request = Shared<ScopeRequest>::redeem(userdata);
  request->status = status;
  request->type = type;
  request->message = to_string(message);
  request->done = true;
}

void on_work_done(std::uint32_t status, wgpu::StringView, void* userdata, void*) {
  const auto request = Shared<WorkDoneRequest>::redeem(userdata);
  request->status = status;
  request->done = true;
}

}  // namespace

// Opens one file and binds every entry point; api is set only when all required ones were found.
// Callers may thus call a required entry without a null test, and need one only for
// InstanceEnumerateAdapters and DevicePoll. On failure api stays null and error says why.
WebGpuRuntime load_webgpu(const std::string& library_path) {
  WebGpuRuntime rt;
  rt.library = library_path;
  std::string why;
  void* lib = detail::open_webgpu_library(library_path, why);
  if (!lib) {
    rt.error = "biblioteca WebGPU não encontrada (" + library_path + "): " + why;
    return rt;
  }
  // Owned locally until the check below, so an incomplete library frees its table on the early
  // return.
  auto api = std::make_unique<wgpu::Api>();
  std::string missing;
  bind(lib, "wgpuCreateInstance", api->CreateInstance, &missing);
  bind(lib, "wgpuInstanceRelease", api->InstanceRelease, &missing);
  bind(lib, "wgpuInstanceRequestAdapter", api->InstanceRequestAdapter, &missing);
  bind(lib, "wgpuInstanceProcessEvents", api->InstanceProcessEvents, &missing);
  bind(lib, "wgpuAdapterGetInfo", api->AdapterGetInfo, &missing);
  bind(lib, "wgpuAdapterInfoFreeMembers", api->AdapterInfoFreeMembers, &missing);
  bind(lib, "wgpuAdapterGetLimits", api->AdapterGetLimits, &missing);
  bind(lib, "wgpuAdapterRequestDevice", api->AdapterRequestDevice, &missing);
  bind(lib, "wgpuAdapterRelease", api->AdapterRelease, &missing);
  bind(lib, "wgpuDeviceGetLimits", api->DeviceGetLimits, &missing);
  bind(lib, "wgpuDeviceGetQueue", api->DeviceGetQueue, &missing);
  bind(lib, "wgpuDeviceCreateShaderModule", api->DeviceCreateShaderModule, &missing);
  bind(lib, "wgpuDeviceCreateBindGroupLayout", api->DeviceCreateBindGroupLayout, &missing);
  bind(lib, "wgpuDeviceCreatePipelineLayout", api->DeviceCreatePipelineLayout, &missing);
  bind(lib, "wgpuDeviceCreateComputePipeline", api->DeviceCreateComputePipeline, &missing);
  bind(lib, "wgpuDeviceCreateBuffer", api->DeviceCreateBuffer, &missing);
  bind(lib, "wgpuDevicePushErrorScope", api->DevicePushErrorScope, &missing);
  bind(lib, "wgpuDevicePopErrorScope", api->DevicePopErrorScope, &missing);
  bind(lib, "wgpuDeviceRelease", api->DeviceRelease, &missing);
  bind(lib, "wgpuQueueRelease", api->QueueRelease, &missing);
  bind(lib, "wgpuShaderModuleRelease", api->ShaderModuleRelease, &missing);
  bind(lib, "wgpuBindGroupLayoutRelease", api->BindGroupLayoutRelease, &missing);
  bind(lib, "wgpuPipelineLayoutRelease", api->PipelineLayoutRelease, &missing);
  bind(lib, "wgpuComputePipelineRelease", api->ComputePipelineRelease, &missing);
  bind(lib, "wgpuBufferDestroy", api->BufferDestroy, &missing);
  bind(lib, "wgpuBufferRelease", api->BufferRelease, &missing);
  bind(lib, "wgpuDeviceCreateBindGroup", api->DeviceCreateBindGroup, &missing);
  bind(lib, "wgpuBindGroupRelease", api->BindGroupRelease, &missing);
  bind(lib, "wgpuDeviceCreateCommandEncoder", api->DeviceCreateCommandEncoder, &missing);
  bind(lib, "wgpuCommandEncoderRelease", api->CommandEncoderRelease, &missing);
  bind(lib, "wgpuCommandEncoderBeginComputePass", api->CommandEncoderBeginComputePass, &missing);
  bind(lib, "wgpuCommandEncoderCopyBufferToBuffer", api->CommandEncoderCopyBufferToBuffer,
       &missing);
  bind(lib, "wgpuCommandEncoderFinish", api->CommandEncoderFinish, &missing);
  bind(lib, "wgpuCommandBufferRelease", api->CommandBufferRelease, &missing);
  bind(lib, "wgpuComputePassEncoderSetPipeline", api->ComputePassEncoderSetPipeline, &missing);
  bind(lib, "wgpuComputePassEncoderSetBindGroup", api->ComputePassEncoderSetBindGroup, &missing);
  bind(lib, "wgpuComputePassEncoderDispatchWorkgroups", api->ComputePassEncoderDispatchWorkgroups,
       &missing);
  bind(lib, "wgpuComputePassEncoderEnd", api->ComputePassEncoderEnd, &missing);
  bind(lib, "wgpuComputePassEncoderRelease", api->ComputePassEncoderRelease, &missing);
  bind(lib, "wgpuQueueSubmit", api->QueueSubmit, &missing);
  bind(lib, "wgpuQueueOnSubmittedWorkDone", api->QueueOnSubmittedWorkDone, &missing);
  bind(lib, "wgpuQueueWriteBuffer", api->QueueWriteBuffer, &missing);
  bind(lib, "wgpuBufferMapAsync", api->BufferMapAsync, &missing);
  bind(lib, "wgpuBufferGetConstMappedRange", api->BufferGetConstMappedRange, &missing);
  bind(lib, "wgpuBufferUnmap", api->BufferUnmap, &missing);
  bind(lib, "wgpuDeviceCreateTexture", api->DeviceCreateTexture, &missing);
  bind(lib, "wgpuTextureCreateView", api->TextureCreateView, &missing);
  bind(lib, "wgpuTextureGetWidth", api->TextureGetWidth, &missing);
  bind(lib, "wgpuTextureGetHeight", api->TextureGetHeight, &missing);
  bind(lib, "wgpuTextureDestroy", api->TextureDestroy, &missing);
  bind(lib, "wgpuTextureRelease", api->TextureRelease, &missing);
  bind(lib, "wgpuTextureViewRelease", api->TextureViewRelease, &missing);
  bind(lib, "wgpuDeviceCreateSampler", api->DeviceCreateSampler, &missing);
  bind(lib, "wgpuSamplerRelease", api->SamplerRelease, &missing);
  bind(lib, "wgpuDeviceCreateRenderPipeline", api->DeviceCreateRenderPipeline, &missing);
  bind(lib, "wgpuRenderPipelineRelease", api->RenderPipelineRelease, &missing);
  bind(lib, "wgpuCommandEncoderBeginRenderPass", api->CommandEncoderBeginRenderPass, &missing);
  bind(lib, "wgpuCommandEncoderCopyTextureToBuffer", api->CommandEncoderCopyTextureToBuffer,
       &missing);
  bind(lib, "wgpuRenderPassEncoderSetPipeline", api->RenderPassEncoderSetPipeline, &missing);
  bind(lib, "wgpuRenderPassEncoderSetBindGroup", api->RenderPassEncoderSetBindGroup, &missing);
  bind(lib, "wgpuRenderPassEncoderSetVertexBuffer", api->RenderPassEncoderSetVertexBuffer,
       &missing);
  bind(lib, "wgpuRenderPassEncoderDraw", api->RenderPassEncoderDraw, &missing);
  bind(lib, "wgpuRenderPassEncoderEnd", api->RenderPassEncoderEnd, &missing);
  bind(lib, "wgpuRenderPassEncoderRelease", api->RenderPassEncoderRelease, &missing);
  bind(lib, "wgpuQueueWriteTexture", api->QueueWriteTexture, &missing);
  bind(lib, "wgpuInstanceCreateSurface", api->InstanceCreateSurface, &missing);
  bind(lib, "wgpuSurfaceGetCapabilities", api->SurfaceGetCapabilities, &missing);
  bind(lib, "wgpuSurfaceCapabilitiesFreeMembers", api->SurfaceCapabilitiesFreeMembers, &missing);
  bind(lib, "wgpuSurfaceConfigure", api->SurfaceConfigure, &missing);
  bind(lib, "wgpuSurfaceGetCurrentTexture", api->SurfaceGetCurrentTexture, &missing);
  bind(lib, "wgpuSurfacePresent", api->SurfacePresent, &missing);
  bind(lib, "wgpuSurfaceUnconfigure", api->SurfaceUnconfigure, &missing);
  bind(lib, "wgpuSurfaceRelease", api->SurfaceRelease, &missing);
  // These two are optional: with null for missing, their absence leaves the slot null and does not
  // reject the library.
  bind(lib, "wgpuInstanceEnumerateAdapters", api->InstanceEnumerateAdapters, nullptr);
  bind(lib, "wgpuDevicePoll", api->DevicePoll, nullptr);
  if (!missing.empty()) {
    // The slots already bound point into this library, so it may be closed only because the table
    // is discarded with it.
    detail::close_shared_library(lib);
    rt.error = "biblioteca WebGPU incompleta (" + library_path + "): falta " + missing;
    return rt;
  }
  // Replaces the requested path with the file reported for the open handle; the error messages
  // above still show the path that was asked for.
  rt.library = detail::webgpu_library_file(lib, library_path);
  rt.api = api.release();  // lives as long as the library, which stays loaded
  return rt;
}

// The static is initialised once, and threads arriving meanwhile wait for it, so all callers share
// one result. A failure is cached too: a library installed later is not noticed until the program
// restarts.
const WebGpuRuntime& webgpu() {
  static const WebGpuRuntime rt = [] {
    WebGpuRuntime last;
    last.error = "biblioteca WebGPU não encontrada";
    for (const auto& path : detail::webgpu_library_candidates()) {
      // Each attempt overwrites the previous result. If the first candidate cannot be opened and
      // the second, last one lacks a symbol, the caller sees the second error; with no candidates
      // at all, the preset text remains.
      last = load_webgpu(path);
      if (last.api) break;
    }
    return last;
  }();
  return rt;
}

// The null test comes first because a null pointer may arrive together with kNullTerminated, and a
// string cannot be built from a null C string. The marker is tested next, since as a length it
// would be SIZE_MAX.
std::string to_string(wgpu::StringView text) {
  if (!text.data) return {};
  if (text.length == wgpu::kNullTerminated) return text.data;
  return {text.data, text.length};
}

// Borrows the characters: text must outlive every use of the view, so a temporary string is good
// only within the full expression that makes it.
wgpu::StringView view(const std::string& text) { return {text.data(), text.size()}; }

// Polls, tests, then sleeps, with the sleep doubling from 20 µs: 20, 40, 80, 160, 320, 640, 1280,
// then 2000 from there on. Quick answers cost little delay and long waits little processor time.
// Even a zero timeout gets one poll, and an answer already present returns true without polling.
bool wait_until(const wgpu::Api& api, wgpu::Instance instance, wgpu::Device device,
                const bool& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::microseconds(20);
  while (!done) {
    // The zero keeps DevicePoll from blocking; waiting inside it would put the deadline out of
    // reach. Without a device, or without that extension, the instance's event pump runs the
    // callbacks.
    if (device && api.DevicePoll) {
      api.DevicePoll(device, 0, nullptr);
    } else {
      api.InstanceProcessEvents(instance);
    }
    // Tested before the deadline, so an answer delivered by the last poll still counts. The sleep
    // is not cut to the time left, so a timeout can come about 2 ms late or a little more.
    if (done) break;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  return true;
}

// Blocks until on_adapter has answered. Null covers both a refusal and a timeout; an adapter that
// is returned belongs to the caller, who must release it.
Adapter request_adapter(const wgpu::Api& api, wgpu::Instance instance, PowerPreference power,
                        BackendType backend, wgpu::Surface surface,
                        std::chrono::milliseconds timeout) {
  wgpu::RequestAdapterOptions options;
  options.power_preference = power;
  options.backend_type = backend;
  options.compatible_surface = surface;
  const Shared<AdapterRequest> request;
  // Set before the ticket goes out, because a late callback has no other way to reach
  // AdapterRelease.
  request->api = &api;
  wgpu::RequestAdapterCallbackInfo info;
  info.callback = on_adapter;
  info.userdata1 = request.ticket();
  api.InstanceRequestAdapter(instance, &options, info);
  if (!wait_until(api, instance, nullptr, request->done, timeout)) {
    // From here on the callback is the only owner of the answer, and the flag tells it to release
    // whatever adapter it brings.
    request->abandoned = true;
    return nullptr;
  }
  return request->adapter;
}

// The returned device belongs to the caller. Success is judged by the pointer, not by error, which
// is overwritten with the implementation's message whenever an answer came.
wgpu::Device request_device(const wgpu::Api& api, wgpu::Instance instance, Adapter adapter,
                            const wgpu::DeviceDescriptor& descriptor, std::string& error,
                            std::chrono::milliseconds timeout) {
  const Shared<DeviceRequest> request;
  request->api = &api;
  wgpu::RequestDeviceCallbackInfo info;
  info.callback = on_device;
  info.userdata1 = request.ticket();
  api.AdapterRequestDevice(adapter, &descriptor, info);
  // Device is null here because the one being requested does not exist yet, so the wait goes
  // through InstanceProcessEvents.
  if (!wait_until(api, instance, nullptr, request->done, timeout)) {
    request->abandoned = true;
    error = "o adaptador WebGPU não respondeu";
    return nullptr;
  }
  error = request->message;
  return request->device;
}

// Returns once the range is readable or refused. After ok the caller reads through
// BufferGetConstMappedRange and then unmaps, since a mapped buffer cannot be used by submitted
// work. After a timeout the map request is still pending on the buffer.
MapOutcome map_for_reading(const wgpu::Api& api, wgpu::Instance instance, wgpu::Device device,
                           wgpu::Buffer buffer, std::size_t size,
                           std::chrono::milliseconds timeout) {
  const Shared<MapRequest> request;
  wgpu::BufferMapCallbackInfo info;
  info.callback = on_mapped;
  info.userdata1 = request.ticket();
  api.BufferMapAsync(buffer, wgpu::map_mode::kRead, 0, size, info);
  if (!wait_until(api, instance, device, request->done, timeout)) return {};
  return {true, request->status == wgpu::kStatusSuccess, request->message};
}

// ok means only that the scope was popped; the caller must also look at type. For example,
// answered and ok with type Validation means that a call inside the scope was invalid.
ScopeOutcome pop_error_scope(const wgpu::Api& api, wgpu::Instance instance, wgpu::Device device,
                             std::chrono::milliseconds timeout) {
  const Shared<ScopeRequest> request;
  wgpu::PopErrorScopeCallbackInfo info;
  info.callback = on_scope;
  info.userdata1 = request.ticket();
  api.DevicePopErrorScope(device, info);
  if (!wait_until(api, instance, device, request->done, timeout)) return {};
  return {true, request->status == wgpu::kStatusSuccess, request->type, request->message};
}

bool wait_for_submitted_work(const wgpu::Api& api, wgpu::Instance instance, wgpu::Device device,
                             wgpu::Queue queue, std::chrono::milliseconds timeout) {
  const Shared<WorkDoneRequest> request;
  wgpu::QueueWorkDoneCallbackInfo info;
  info.callback = on_work_done;
  info.userdata1 = request.ticket();
  api.QueueOnSubmittedWorkDone(queue, info);
  // The order matters: status is meaningful only after an answer, and the && leaves it unread
  // after a timeout.
  return wait_until(api, instance, device, request->done, timeout) &&
         request->status == wgpu::kStatusSuccess;
}

// Uses the library's own list when it has one, otherwise asks for adapters one at a time. Zero
// listed adapters give an empty vector, whereas probing that finds nothing gives nullopt. Every
// adapter in the result carries a reference that the caller must drop.
std::optional<std::vector<Adapter>> enumerate_adapters(const wgpu::Api& api,
                                                       wgpu::Instance instance) {
  if (api.InstanceEnumerateAdapters) {
    // The first call, with a null list, only counts; the second fills the list, and its own count
    // sets the final size in case fewer adapters came back.
    const std::size_t n = api.InstanceEnumerateAdapters(instance, nullptr, nullptr);
    std::vector<Adapter> adapters(n);
    if (n > 0) adapters.resize(api.InstanceEnumerateAdapters(instance, nullptr, adapters.data()));
    return adapters;
  }
  // One physical adapter may answer several requests; it is kept once, by its identity.
  using Identity = std::tuple<BackendType, std::uint32_t, std::uint32_t, std::string>;
  // Runs parallel to adapters: both grow together. The back-end is part of the identity, so one
  // GPU reached through D3D12 and through Vulkan is kept once for each.
  std::vector<Identity> seen;
  std::vector<Adapter> adapters;
  for (const BackendType backend : kProbedBackends) {
    for (const PowerPreference power :
         {PowerPreference::HighPerformance, PowerPreference::LowPower}) {
      // Three back-ends times two preferences make six requests. Where a back-end has a single
      // GPU, both preferences usually give it, and the second answer is dropped as a duplicate
      // below.
      Adapter adapter = request_adapter(api, instance, power, backend);
      if (!adapter) continue;
      wgpu::AdapterInfo info;
      // Without its info an adapter cannot be compared with those already kept, so it is released
      // and skipped.
      if (api.AdapterGetInfo(adapter, &info) != wgpu::kStatusSuccess) {
        api.AdapterRelease(adapter);
        continue;
      }
      // The name is copied before AdapterInfoFreeMembers, which ends the life of the text that
      // info.device points to.
      Identity id{info.backend_type, info.vendor_id, info.device_id, to_string(info.device)};
      api.AdapterInfoFreeMembers(info);
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
        // Each request brings a reference of its own, so a duplicate must be released even though
        // the kept handle stands for the same adapter.
        api.AdapterRelease(adapter);
        continue;
      }
      seen.push_back(std::move(id));
      adapters.push_back(adapter);
    }
  }
  // No back-end answered: as good as an enumeration that failed.
  if (adapters.empty()) return std::nullopt;
  return adapters;
}

}  // namespace orvo::platform
