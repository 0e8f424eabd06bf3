#include "platform/blas_library.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace orvo::platform::detail {

const char* blas_library_name() { return "libopenblas.dll"; }

void* open_blas_library(std::string& error) {
  // The program ships its own OpenBLAS beside it, in the install folder; the current folder and
  // PATH are never searched, since a DLL planted there would run in an elevated process. Its own
  // dependencies (the C++ runtime beside it) are looked up the same way.
  HMODULE lib = LoadLibraryExW(widen(blas_library_name()).c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib) error = "LoadLibrary falhou (erro " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(lib);
}

}  // namespace orvo::platform::detail
