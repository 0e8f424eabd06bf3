// The workshop dump: the deep sensor capture on the "WorkshopDump" thread, then, back on the UI
// thread, the storage tab's refresh, every tab's texts and the machine and operator identity,
// written as five files (handoff/workshop_dump.h). The capture thread touches no widget; it also
// lists the drives, so the UI thread waits on no drive query. UI thread only.
#pragma once

#include "common/json.h"
#include "window/handoff/workshop_dump.h"

namespace orvo::window {

class OrvoStressApp;

// The panel texts of every tab but the events tab, each refreshed with a fresh reading first.
// UI thread only.
common::Json collect_ui_panels(OrvoStressApp& window);

// The identity the dump records: the machine's, else a copy of summary, with the operator's
// e-mail and name from the workshop profile when set.
common::Json dump_identity(OrvoStressApp& window, const common::Json& summary);

// Returns at once. done later gets one result on the UI thread, progress each step's text on
// the UI thread (the finishing step's texts after done, since they are queued). Nothing reaches
// either once the window is gone. UI thread only.
void start_workshop_dump_async(OrvoStressApp& window, DumpDone done, DumpProgress progress);

}  // namespace orvo::window
