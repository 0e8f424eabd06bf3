// smartctl's JSON report, as the drive inventory, the SMART logs and the self-test poll read it.
#include "diskevents/smart_logs.h"
#include "diskevents/storage.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::diskevents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto report = detail::load_json(orvo::testing::fuzzing::as_text(data, size));
  if (!report) return 0;
  for (const bool windows : {false, true}) {
    const StorageDevice d = detail::smartctl_device(*report, "/dev/sda", windows);
    // The record travels in the run report and must read back as itself.
    orvo::testing::fuzzing::check(storage_device_from_json(to_json(d)) == d,
                                  "the drive record reads back as itself");
  }
  detail::parse_ata_error_entries(*report);
  detail::parse_ata_selftest_entries(*report);
  detail::parse_nvme_selftest_entries(*report);
  detail::current_selftest_from_smartctl(*report);
  return 0;
}
