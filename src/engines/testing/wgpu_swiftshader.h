// The WebGPU library scripts/setup installs, run on the SwiftShader Vulkan driver that chromium
// ships, for the tests that need a real device. Where the library is absent, a test checks the
// missing-library state instead and is reported as skipped (REQUIRE_WEBGPU).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engines/gpu_engine_wgpu.h"

namespace orvo::engines::testing {

inline constexpr const char* kSwiftShaderIcd = "/usr/lib/chromium/vk_swiftshader_icd.json";

// Points the Vulkan loader at SwiftShader before the implementation first looks for drivers (a
// driver set by the caller's environment is kept), and gives the driver a runtime folder.
inline const platform::WebGpuRuntime& runtime_on_swiftshader() {
  static const bool ready = [] {
    if (!std::getenv("VK_ICD_FILENAMES") && std::filesystem::exists(kSwiftShaderIcd)) {
      ::setenv("VK_ICD_FILENAMES", kSwiftShaderIcd, 1);
    }
    if (!std::getenv("XDG_RUNTIME_DIR")) {
      const auto dir = std::filesystem::temp_directory_path() / "orvo-wgpu-runtime";
      std::filesystem::create_directories(dir);
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
      ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    return true;
  }();
  (void)ready;
  return platform::webgpu();
}

// True when the library is there; otherwise checks what the engine says without it.
inline bool webgpu_library_present() {
  const auto& rt = runtime_on_swiftshader();
  if (rt.api) return true;
  EXPECT_FALSE(rt.error.empty());
  EXPECT_TRUE(list_wgpu_gpus().empty());
  EXPECT_THROW(create_wgpu_context(), WgpuError);
  return false;
}

}  // namespace orvo::engines::testing

#define REQUIRE_WEBGPU()                                                               \
  if (!::orvo::engines::testing::webgpu_library_present()) {                           \
    GTEST_SKIP() << "WebGPU ausente, estado verificado: " << platform::webgpu().error; \
  }
