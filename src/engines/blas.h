// OpenBLAS, opened on first use rather than linked. The library starts its thread pool as soon as
// it is loaded, and the window process, which is this same executable, never multiplies a matrix;
// the workers that do run it with one thread. Any thread: the first call opens it once.
#pragma once

#include <cblas.h>

namespace orvo::engines {

struct BlasApi {
  decltype(&cblas_dgemm) dgemm = nullptr;
  decltype(&cblas_dgemv) dgemv = nullptr;
  decltype(&cblas_sgemm) sgemm = nullptr;
  decltype(&openblas_set_num_threads) set_num_threads = nullptr;
};

// The library's entries. Throws std::runtime_error, in Portuguese, when it cannot be opened or
// lacks one of them; every later call throws the same.
const BlasApi& blas();

}  // namespace orvo::engines
