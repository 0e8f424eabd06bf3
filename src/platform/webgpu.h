// WebGPU reached at run time through the standard C API. The library is opened on first use, so a
// machine without it still starts and simply has no WebGPU adapters. One function table per
// process, loaded once and never unloaded. The few calls that only one implementation offers
// (listing every adapter, polling a device) have a portable stand-in here, so callers never ask
// which implementation they got. The helpers block their caller; a device and the objects made
// on it are used by one thread at a time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/webgpu_api.h"

namespace orvo::platform {

struct WebGpuRuntime {
  const wgpu::Api* api = nullptr;  // null when no usable library was found
  std::string error;               // why, when api is null
  std::string library;             // the file that was opened (or the last one tried)
};

// The process's WebGPU runtime, loaded at the first call from the places this platform allows:
// on Windows wgpu_native.dll from the system folder or the program's folder; elsewhere the
// library beside the program, then one installed on the system (the system's library search),
// then the build tree's copy.
const WebGpuRuntime& webgpu();

// Loads a runtime from one library file (not cached; a usable library stays loaded).
WebGpuRuntime load_webgpu(const std::string& library_path);

// The text of a C API string ("" for none).
std::string to_string(wgpu::StringView text);
wgpu::StringView view(const std::string& text);

// How long a helper waits for the implementation to answer before it gives up.
inline constexpr std::chrono::milliseconds kAnswerWait = std::chrono::seconds(120);

// Runs the implementation's callbacks until `done` is set or the time is up (false then). With a
// device, that device's callbacks are run too.
bool wait_until(const wgpu::Api& api, wgpu::Instance instance, wgpu::Device device,
                const bool& done, std::chrono::milliseconds timeout = kAnswerWait);

// The helpers below hand the implementation an answer that the waiting helper and the callback
// own together: a helper that gave up waiting returns, and a callback that comes later still
// writes into live memory (and releases the adapter or device it brings, which no one took).

// One adapter by preference and back-end (Undefined: any), able to present to `surface` when one
// is given; null when none comes back.
wgpu::Adapter request_adapter(const wgpu::Api& api, wgpu::Instance instance,
                              wgpu::PowerPreference power,
                              wgpu::BackendType backend = wgpu::BackendType::Undefined,
                              wgpu::Surface surface = nullptr,
                              std::chrono::milliseconds timeout = kAnswerWait);

// A device on the adapter; null and the implementation's message in `error` when refused.
wgpu::Device request_device(const wgpu::Api& api, wgpu::Instance instance, wgpu::Adapter adapter,
                            const wgpu::DeviceDescriptor& descriptor, std::string& error,
                            std::chrono::milliseconds timeout = kAnswerWait);

// Maps the first `size` bytes of `buffer` for reading and waits for the answer.
struct MapOutcome {
  bool answered = false;  // false: the device never called back within the wait
  bool ok = false;
  std::string message;  // the implementation's reason when refused
};
MapOutcome map_for_reading(const wgpu::Api& api, wgpu::Instance instance, wgpu::Device device,
                           wgpu::Buffer buffer, std::size_t size,
                           std::chrono::milliseconds timeout = kAnswerWait);

// Pops the device's innermost error scope and waits for what it caught.
struct ScopeOutcome {
  bool answered = false;  // false: the device never called back within the wait
  bool ok = false;        // false: the scope itself was lost (a lost device, say)
  wgpu::ErrorType type = wgpu::ErrorType::NoError;
  std::string message;
};
ScopeOutcome pop_error_scope(const wgpu::Api& api, wgpu::Instance instance, wgpu::Device device,
                             std::chrono::milliseconds timeout = kAnswerWait);

// Waits until the queue has finished the work submitted so far; false when it did not say so in
// time or said that the work failed.
bool wait_for_submitted_work(const wgpu::Api& api, wgpu::Instance instance, wgpu::Device device,
                             wgpu::Queue queue, std::chrono::milliseconds timeout = kAnswerWait);

// Every adapter the implementation offers, in its order; the caller releases them. Without an
// enumeration call of its own, the adapters that each back-end gives for the high-performance
// and the low-power preference stand in, each physical adapter once; when none of them answers,
// that counts as a failed enumeration. nullopt when the enumeration failed.
std::optional<std::vector<wgpu::Adapter>> enumerate_adapters(const wgpu::Api& api,
                                                             wgpu::Instance instance);

}  // namespace orvo::platform
