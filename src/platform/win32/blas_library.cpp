#include "platform/blas_library.h"

namespace orvo::platform::detail {

const char* blas_library_name() { return "libopenblas.dll"; }

}  // namespace orvo::platform::detail
