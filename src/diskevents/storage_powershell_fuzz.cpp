// The JSON document of the Windows disk query (Get-PhysicalDisk, Get-Disk and the drives'
// reliability counters).
#include "diskevents/storage.h"
#include "testing/fake_process.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::diskevents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string out(orvo::testing::fuzzing::as_text(data, size));
  const orvo::platform::Runner runner = [&](const std::vector<std::string>&,
                                            const orvo::platform::RunOptions&) {
    return orvo::testing::exited(out);
  };
  for (const auto& d : detail::list_from_powershell(runner)) {
    orvo::testing::fuzzing::check(storage_device_from_json(to_json(d)) == d,
                                  "the drive record reads back as itself");
  }
  return 0;
}
