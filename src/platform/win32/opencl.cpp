#include <windows.h>

#include "platform/opencl_library.h"
#include "platform/win32/wide.h"

namespace orvo::platform::detail {

const char* opencl_library_name() { return "OpenCL.dll"; }

void* open_shared_library(const std::string& name, std::string& error) {
  // Only the system folder: a DLL of that name planted beside the program or in the current
  // folder must never be picked up by an elevated process.
  HMODULE lib = LoadLibraryExW(widen(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib) error = "LoadLibrary falhou (erro " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(lib);
}

void* find_shared_symbol(void* library, const char* symbol) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}

void close_shared_library(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace orvo::platform::detail
