/*
 * Looks up four BLAS functions by name at run time and serves them as one table, filled once and
 * shared by all callers.
 */
#include "engines/blas.h"

#include <stdexcept>
#include <string>

#include "platform/blas_library.h"
#include "platform/opencl_library.h"

namespace orvo::engines {
namespace {

struct Loaded {
  BlasApi api;
  std::string error;
};

Loaded open_blas() {
  Loaded out;
  std::string why;
  const char* name = platform::detail::blas_library_name();
  void* lib = platform::detail::open_blas_library(why);
  if (!lib) {
    out.error = std::string("biblioteca BLAS indisponível (") + name + "): " + why;
    return out;
  }
  // Kept open for the life of the process: the pointers below live in it.
  auto find = [&](auto& slot, const char* symbol) {
    // The cast takes its type from the slot, so each pointer keeps the signature cblas.h declares.
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
        platform::detail::find_shared_symbol(lib, symbol));
    // Only the first missing function is named; later misses leave the text alone.
    if (!slot && out.error.empty()) {
      out.error = std::string("biblioteca BLAS sem a função ") + symbol;
    }
  };
  find(out.api.dgemm, "cblas_dgemm");
  find(out.api.dgemv, "cblas_dgemv");
  find(out.api.sgemm, "cblas_sgemm");
  find(out.api.set_num_threads, "openblas_set_num_threads");
  return out;
}

}  // namespace

const BlasApi& blas() {
  // The error is stored, not thrown, inside the initialiser: a static whose initialiser throws
  // would be initialised again on the next call, reopening the library.
  static const Loaded loaded = open_blas();
  if (!loaded.error.empty()) throw std::runtime_error(loaded.error);
  return loaded.api;
}

}  // namespace orvo::engines
