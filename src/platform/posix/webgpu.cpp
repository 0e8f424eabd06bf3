#include "platform/opencl_library.h"
#include "platform/system.h"
#include "platform/webgpu_library.h"

#ifndef ORVO_WEBGPU_DIR
#define ORVO_WEBGPU_DIR ""
#endif

namespace orvo::platform::detail {

std::vector<std::string> webgpu_library_candidates() {
  constexpr const char* kName = "libwebgpu_wrapper.so";
  std::vector<std::string> out;
  if (const auto exe = executable_path(); !exe.empty()) {
    out.push_back((exe.parent_path() / kName).string());
  }
  // The build tree's copy, which scripts/setup installs for the tests.
  if (const std::string dir = ORVO_WEBGPU_DIR; !dir.empty()) out.push_back(dir + "/" + kName);
  return out;
}

void* open_webgpu_library(const std::string& path, std::string& error) {
  return open_shared_library(path, error);
}

}  // namespace orvo::platform::detail
