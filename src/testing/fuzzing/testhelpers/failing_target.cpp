// A fuzz target that fails in the way its input names: "ABORT", "SEGV", "THROW" or "HANG"
// anywhere in it. Anything else passes.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "testing/fuzzing/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvo::testing::fuzzing::as_text(data, size);
  if (text.find("ABORT") != std::string_view::npos) std::abort();
  if (text.find("SEGV") != std::string_view::npos) ::raise(SIGSEGV);
  if (text.find("THROW") != std::string_view::npos) throw std::runtime_error("thrown on purpose");
  if (text.find("HANG") != std::string_view::npos) {
    for (;;) ::pause();
  }
  return 0;
}
