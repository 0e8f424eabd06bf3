// The BLAS library's file name on this platform, for open_shared_library: the engines open it on
// first use instead of linking it, since a loaded OpenBLAS starts its thread pool at once.
#pragma once

namespace orvo::platform::detail {

const char* blas_library_name();

}  // namespace orvo::platform::detail
