// The workbench's start-up after the worker hand-off and the elevation request: the texts it
// shows, the thermal-driver step (the installer on a thread while the splash keeps painting), and
// the one-shot jobs armed on the main window's loop (driver note, unclean-exit dialog,
// removable-media notice, late scratch purge). Each job group is armed on its own, so a failure
// in one never keeps the later ones from running. UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/blackbox.h"
#include "runtime/usb_runtime.h"
#include "window/kit/dialogs.h"
#include "window/run/scheduler.h"

namespace orvo::window {

// "O Orvo Vantrex já está aberto." and what to do about it.
std::string already_open_text();
// The removable-media notice.
std::string usb_notice_text();
// The box after an installer that asks for a restart.
std::string driver_restart_text();

// The first event-log lines about the process's rights and mode. Off Windows, a process without
// root is told which readings need root.
std::vector<std::string> rights_event_lines(bool admin, bool usb);

// Whether an installer note asks for a restart ("REINICIE" in any case).
bool note_asks_restart(const std::string& note);

struct DriverStep {
  std::function<bool()> needed;          // the driver is missing and its installer was found
  std::function<std::string()> install;  // runs the installer; its outcome line (may be slow)
  static DriverStep system();
};

// Runs the driver step: when needed, shows the splash, runs install on a thread of its own while
// the loop keeps the splash painting, then closes the splash; a note asking for a restart is
// followed by the restart box, waited for. Returns the driver note ("" when nothing happened).
std::string run_driver_step(const DriverStep& step, Dialogs& dialogs);

struct StartupJobs {
  std::function<void(const std::string&)> log_event;
  std::function<std::optional<runtime::UncleanShutdownInfo>()> check_unclean;
  std::function<void(const runtime::UncleanShutdownInfo&)> show_unclean;
  std::function<void()> usb_notice;
  std::function<void()> late_purge;
};

// Arms the one-shot jobs on scheduler: the driver note after 400 ms, the unclean-exit dialog
// after 400 ms when the journal found one, the removable-media notice after usb_info_ms (2500
// when 0) in that mode, and the late purge after purge_ms (5000 when 0).
void arm_startup_jobs(Scheduler& scheduler, const runtime::BootProfile& profile,
                      const std::string& driver_note, const StartupJobs& jobs);

}  // namespace orvo::window
