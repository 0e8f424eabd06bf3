// The NVMe SMART / health information log page, as the drive's controller returns it.
#include "diskevents/nvme_win_ioctl.h"
#include "diskevents/storage.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::diskevents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto log = detail::parse_health_log(0, {data, size});
  if (!log) return 0;
  for (const bool windows : {false, true}) detail::device_from_health_log(*log, windows);
  return 0;
}
