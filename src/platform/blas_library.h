// The BLAS library for the engines, opened on first use instead of linked, since a loaded OpenBLAS
// starts its thread pool at once. Each platform decides where it may come from.
#pragma once

#include <string>

namespace orvo::platform::detail {

// The library's file name on this platform (for messages).
const char* blas_library_name();
// Opens it for find_shared_symbol; null and a reason in error when it cannot be opened.
void* open_blas_library(std::string& error);

}  // namespace orvo::platform::detail
