// The /proc text the live snapshot reads: the "cpu" line of /proc/stat and the clocks of
// /proc/cpuinfo.
#include "sensors/hardware_platform.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::sensors::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvo::testing::fuzzing::as_text(data, size);
  cpuinfo_mhz(text);
  parse_proc_stat(text);
  return 0;
}
