#include <dlfcn.h>

#include "platform/opencl_library.h"
#include "platform/system.h"
#include "platform/webgpu_library.h"

#ifndef ORVO_WEBGPU_DIR
#define ORVO_WEBGPU_DIR ""
#endif

namespace orvo::platform::detail {

// The names a system-wide WebGPU library goes by (Dawn's own, the generic one, wgpu-native's and
// the npm package's), opened through the system's library search.
constexpr const char* kSystemNames[] = {"libwebgpu_dawn.so", "libwebgpu.so", "libwgpu_native.so",
                                        "libwebgpu_wrapper.so"};

std::vector<std::string> webgpu_library_candidates() {
  constexpr const char* kName = "libwebgpu_wrapper.so";
  std::vector<std::string> out;
  if (const auto exe = executable_path(); !exe.empty()) {
    out.push_back((exe.parent_path() / kName).string());
  }
  // A library installed on the system, as a user who has one would expect it to be used; the
  // Vulkan loader and drivers it opens come from the system's search as well.
  for (const char* name : kSystemNames) out.emplace_back(name);
  // The build tree's copy, which scripts/setup installs for the tests.
  if (const std::string dir = ORVO_WEBGPU_DIR; !dir.empty()) out.push_back(dir + "/" + kName);
  return out;
}

std::string webgpu_library_file(void* library, const std::string& path) {
  // The file the system's search settled on, so the log names the library really used.
  Dl_info info{};
  void* symbol = find_shared_symbol(library, "wgpuCreateInstance");
  if (symbol && ::dladdr(symbol, &info) != 0 && info.dli_fname && *info.dli_fname) {
    return info.dli_fname;
  }
  return path;
}

void* open_webgpu_library(const std::string& path, std::string& error) {
  return open_shared_library(path, error);
}

}  // namespace orvo::platform::detail
