// The entry point of every fuzz target in the normal build: the target's own
// LLVMFuzzerTestOneInput under the deterministic driver. The libFuzzer build links the engine's
// main instead of this file.
#include "testing/fuzzing/driver.h"
#include "testing/fuzzing/fuzz_target.h"

int main(int argc, char** argv) {
  return orvo::testing::fuzzing::run_driver(argc, argv, LLVMFuzzerTestOneInput);
}
