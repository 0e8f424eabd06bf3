#include "platform/webgpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/powershell.h"
#include "platform/webgpu_library.h"

#if defined(__SANITIZE_ADDRESS__)
// A callback that writes into a waiting function's finished frame is only seen by the sanitizer
// when frames that returned are kept apart from the live stack.
extern "C" const char* __asan_default_options() {  // NOLINT(bugprone-reserved-identifier)
  return "detect_stack_use_after_return=1";
}
#endif

namespace orvo::platform {
namespace {

TEST(WebGpu, MissingOrForeignLibraryGivesNoRuntimeAndSaysWhy) {
  const auto absent = load_webgpu("/nonexistent/orvo/libwebgpu_wrapper.so");
  EXPECT_EQ(absent.api, nullptr);
  EXPECT_NE(absent.error.find("/nonexistent/orvo/libwebgpu_wrapper.so"), std::string::npos);
  // A real library that is not WebGPU is refused, not half bound.
  const auto foreign = load_webgpu(kIsWindows ? "kernel32.dll" : "libc.so.6");
  EXPECT_EQ(foreign.api, nullptr);
  EXPECT_NE(foreign.error.find("wgpuCreateInstance"), std::string::npos) << foreign.error;
}

TEST(WebGpu, ApiTextsAreCutByLengthOrByTheirEnd) {
  const char text[] = "SwiftShader\0tail";
  EXPECT_EQ(to_string({text, 5}), "Swift");
  EXPECT_EQ(to_string({text, wgpu::kNullTerminated}), "SwiftShader");
  EXPECT_EQ(to_string({nullptr, 4}), "");
  const std::string back = "Vulkan";
  EXPECT_EQ(to_string(view(back)), back);
}

// A stand-in implementation that holds every answer back until the test gives it, as a device
// does that answers after its caller stopped waiting.
struct LateDevice {
  std::vector<std::function<void()>> held;
  int adapters_released = 0;
  int devices_released = 0;

  static LateDevice* current;
  static wgpu::Adapter adapter() { return reinterpret_cast<wgpu::Adapter>(0x1000); }
  static wgpu::Device device() { return reinterpret_cast<wgpu::Device>(0x2000); }

  wgpu::Api api() {
    current = this;
    wgpu::Api a;
    a.InstanceProcessEvents = [](wgpu::Instance) {};
    a.AdapterRelease = [](wgpu::Adapter) { ++current->adapters_released; };
    a.DeviceRelease = [](wgpu::Device) { ++current->devices_released; };
    a.InstanceRequestAdapter = [](wgpu::Instance, const wgpu::RequestAdapterOptions*,
                                  wgpu::RequestAdapterCallbackInfo info) {
      current->held.push_back([info] {
        info.callback(wgpu::kStatusSuccess, adapter(), {"late", 4}, info.userdata1, info.userdata2);
      });
      return wgpu::Future{};
    };
    a.AdapterRequestDevice = [](wgpu::Adapter, const wgpu::DeviceDescriptor*,
                                wgpu::RequestDeviceCallbackInfo info) {
      current->held.push_back([info] {
        info.callback(wgpu::kStatusSuccess, device(), {"late", 4}, info.userdata1, info.userdata2);
      });
      return wgpu::Future{};
    };
    a.DevicePopErrorScope = [](wgpu::Device, wgpu::PopErrorScopeCallbackInfo info) {
      current->held.push_back([info] {
        info.callback(wgpu::kStatusSuccess, wgpu::ErrorType::Validation, {"late", 4},
                      info.userdata1, info.userdata2);
      });
      return wgpu::Future{};
    };
    a.QueueOnSubmittedWorkDone = [](wgpu::Queue, wgpu::QueueWorkDoneCallbackInfo info) {
      current->held.push_back(
          [info] { info.callback(wgpu::kStatusSuccess, {}, info.userdata1, info.userdata2); });
      return wgpu::Future{};
    };
    a.BufferMapAsync = [](wgpu::Buffer, wgpu::Flags, std::size_t, std::size_t,
                          wgpu::BufferMapCallbackInfo info) {
      current->held.push_back([info] {
        info.callback(wgpu::kStatusSuccess, {"late", 4}, info.userdata1, info.userdata2);
      });
      return wgpu::Future{};
    };
    return a;
  }
  void answer() {
    auto pending = std::move(held);
    held.clear();
    for (auto& f : pending) f();
  }
};
LateDevice* LateDevice::current = nullptr;

// Under the address sanitizer a late callback that wrote into the waiting helper's finished
// frame is reported; here each answer finds its state alive, and an adapter or device nobody
// took any more is released.
TEST(WebGpu, AnswersThatComeAfterTheWaitWriteIntoLiveStateAndFreeWhatTheyBring) {
  using std::chrono::milliseconds;
  LateDevice late;
  const wgpu::Api api = late.api();
  const auto instance = reinterpret_cast<wgpu::Instance>(0x3000);
  const auto queue = reinterpret_cast<wgpu::Queue>(0x4000);
  const auto buffer = reinterpret_cast<wgpu::Buffer>(0x5000);
  const milliseconds brief(20);

  EXPECT_EQ(request_adapter(api, instance, wgpu::PowerPreference::HighPerformance,
                            wgpu::BackendType::Undefined, nullptr, brief),
            nullptr);
  std::string error;
  EXPECT_EQ(request_device(api, instance, LateDevice::adapter(), {}, error, brief), nullptr);
  EXPECT_EQ(error, "o adaptador WebGPU não respondeu");
  EXPECT_FALSE(pop_error_scope(api, instance, LateDevice::device(), brief).answered);
  EXPECT_FALSE(wait_for_submitted_work(api, instance, LateDevice::device(), queue, brief));
  EXPECT_FALSE(map_for_reading(api, instance, LateDevice::device(), buffer, 4, brief).answered);
  ASSERT_EQ(late.held.size(), 5u);

  // Frames that reuse the finished ones' stack, then the late answers.
  std::vector<char> noise(4096, 'x');
  EXPECT_EQ(std::count(noise.begin(), noise.end(), 'x'), 4096);
  late.answer();
  EXPECT_EQ(late.adapters_released, 1);
  EXPECT_EQ(late.devices_released, 1);
}

TEST(WebGpu, AnswersWithinTheWaitAreTaken) {
  LateDevice late;
  wgpu::Api api = late.api();
  // This stand-in answers as soon as it is asked to run its callbacks.
  api.InstanceProcessEvents = [](wgpu::Instance) { LateDevice::current->answer(); };
  const auto instance = reinterpret_cast<wgpu::Instance>(0x3000);
  EXPECT_EQ(request_adapter(api, instance, wgpu::PowerPreference::HighPerformance),
            LateDevice::adapter());
  std::string error;
  EXPECT_EQ(request_device(api, instance, LateDevice::adapter(), {}, error), LateDevice::device());
  const ScopeOutcome scope = pop_error_scope(api, instance, LateDevice::device());
  EXPECT_TRUE(scope.answered && scope.ok);
  EXPECT_EQ(scope.type, wgpu::ErrorType::Validation);
  EXPECT_EQ(scope.message, "late");
  EXPECT_TRUE(wait_for_submitted_work(api, instance, LateDevice::device(),
                                      reinterpret_cast<wgpu::Queue>(1)));
  EXPECT_EQ(late.adapters_released, 0);
  EXPECT_EQ(late.devices_released, 0);
}

TEST(WebGpu, ASystemInstalledLibraryIsLookedForBeforeTheBuildTreesCopy) {
  if (kIsWindows) GTEST_SKIP() << "Windows looks only in its system folder and the program's";
  const auto candidates = detail::webgpu_library_candidates();
  const auto at = [&](const std::string& name) {
    return std::find(candidates.begin(), candidates.end(), name) - candidates.begin();
  };
  ASSERT_LT(static_cast<std::size_t>(at("libwebgpu_dawn.so")), candidates.size());
  // The program's own folder first, the build tree's copy last.
  EXPECT_EQ(at("libwebgpu_dawn.so"), 1);
  EXPECT_NE(candidates.back().find("build/webgpu"), std::string::npos) << candidates.back();
  EXPECT_LT(at("libwgpu_native.so"), static_cast<std::ptrdiff_t>(candidates.size()) - 1);
}

}  // namespace
}  // namespace orvo::platform
