// Test-only: what a fuzz target file includes. A target defines LLVMFuzzerTestOneInput, the
// libFuzzer entry point, so the same file runs under the deterministic driver in the normal
// build and under libFuzzer in the clang build. It returns 0; anything else it finds wrong it
// reports by aborting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace orvo::testing::fuzzing {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? std::string_view{}
                   : std::string_view(reinterpret_cast<const char*>(data), size);
}

// Stops the run, as a crash would, when something that must hold of the parser's answer does not.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: check failed: %s\n", what);
  std::abort();
}

}  // namespace orvo::testing::fuzzing
