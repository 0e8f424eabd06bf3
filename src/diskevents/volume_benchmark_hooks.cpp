// The profile run's drive hooks on the real machine: the drive inventory, the SMART logs of the
// chosen drive and its own short self-test.
#include "diskevents/smart_logs.h"
#include "diskevents/smart_selftest.h"
#include "diskevents/storage.h"
#include "diskevents/volume_benchmark.h"

namespace orvo::diskevents {

DriveHooks default_drive_hooks() {
  DriveHooks h;
  h.inventory = [] { return devices_as_dicts(); };
  h.smart_diag = [](const common::Json& target) -> std::optional<SmartDiag> {
    return read_smart_diagnostic_logs(target);
  };
  h.self_test = [](const common::Json& target, const StopCheck& stop, const ProgressFn& progress) {
    return run_firmware_self_test(target, "short", stop, progress);
  };
  return h;
}

}  // namespace orvo::diskevents
