#include "platform/blas_library.h"

#include "platform/opencl_library.h"

namespace orvo::platform::detail {

// The soname Debian's OpenBLAS packages provide (through the alternatives system).
const char* blas_library_name() { return "libopenblas.so.0"; }

void* open_blas_library(std::string& error) {
  return open_shared_library(blas_library_name(), error);
}

}  // namespace orvo::platform::detail
