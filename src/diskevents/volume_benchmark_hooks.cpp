#include "diskevents/storage.h"
#include "diskevents/volume_benchmark.h"

namespace orvo::diskevents {

DriveHooks default_drive_hooks() {
  DriveHooks h;
  h.inventory = [] { return devices_as_dicts(); };
  return h;
}

}  // namespace orvo::diskevents
