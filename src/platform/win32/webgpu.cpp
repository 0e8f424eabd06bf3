#include <windows.h>

#include "platform/webgpu_library.h"
#include "platform/win32/wide.h"

namespace orvo::platform::detail {

std::vector<std::string> webgpu_library_candidates() { return {"wgpu_native.dll"}; }

std::string webgpu_library_file(void*, const std::string& path) { return path; }

void* open_webgpu_library(const std::string& path, std::string& error) {
  // The system folder and the program's own folder only: the current folder and PATH could
  // hold a planted DLL of that name, which an elevated process must never load.
  HMODULE lib = LoadLibraryExW(widen(path).c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (!lib) error = "LoadLibrary falhou (erro " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(lib);
}

}  // namespace orvo::platform::detail
