// The operating-system half of the OpenCL loader: open the ICD loader library and look its
// entry points up by name. Kept free of OpenCL types so that each platform's side needs only
// its own loader calls (dlopen/dlsym here, LoadLibraryW/GetProcAddress on Windows).
#pragma once

#include <string>

namespace orvo::platform::detail {

// The loader library's file name on this platform ("libOpenCL.so.1", "OpenCL.dll").
const char* opencl_library_name();
// Opens a shared library; null and a reason in error when it cannot be opened.
void* open_shared_library(const std::string& name, std::string& error);
// The address of an exported symbol; null when the library has none by that name.
void* find_shared_symbol(void* library, const char* symbol);
void close_shared_library(void* library);

}  // namespace orvo::platform::detail
