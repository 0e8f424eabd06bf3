#include <dlfcn.h>

#include "platform/opencl_library.h"

namespace orvo::platform::detail {

const char* opencl_library_name() { return "libOpenCL.so.1"; }

void* open_shared_library(const std::string& name, std::string& error) {
  void* lib = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    error = why ? why : "dlopen falhou";
  }
  return lib;
}

void* find_shared_symbol(void* library, const char* symbol) {
  return library ? ::dlsym(library, symbol) : nullptr;
}

void close_shared_library(void* library) {
  if (library) ::dlclose(library);
}

}  // namespace orvo::platform::detail
