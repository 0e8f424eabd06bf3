// The operating-system half of the WebGPU loader: which library files may be opened. Kept apart
// so that each platform's side states its own search rule.
#pragma once

#include <string>
#include <vector>

namespace orvo::platform::detail {

// Library files to try, in order; the first that opens is used.
std::vector<std::string> webgpu_library_candidates();
// Opens a WebGPU library file from a candidate; null and a reason in error when it cannot.
void* open_webgpu_library(const std::string& path, std::string& error);
// The file an opened library was loaded from, for the log; the candidate itself when unknown.
std::string webgpu_library_file(void* library, const std::string& path);

}  // namespace orvo::platform::detail
