#include "platform/blas_library.h"

namespace orvo::platform::detail {

// The soname Debian's OpenBLAS packages provide (through the alternatives system).
const char* blas_library_name() { return "libopenblas.so.0"; }

}  // namespace orvo::platform::detail
