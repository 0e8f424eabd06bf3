#include "platform/webgpu.h"

#include <gtest/gtest.h>

#include "platform/powershell.h"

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

}  // namespace
}  // namespace orvo::platform
