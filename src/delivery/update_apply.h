// The hand-over of a staged update: the pending record for the apply script, the script copied
// out of the verified staging folder (and only from there) into the program folder, its start in
// a console of its own, and the end of this process so the script can replace the program's
// files. The start and the exit go through HandOver so tests record the command line instead.
// Blocking, on the caller's thread (the window's download thread).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "delivery/update_download.h"
#include "delivery/update_launch.h"
#include "delivery/update_manifest.h"
#include "delivery/update_settings.h"

namespace orvo::delivery {

inline constexpr std::string_view kPendingUpdateFile = "update_pending.json";
inline constexpr std::string_view kApplyBatch = "update_apply.bat";
inline constexpr std::string_view kApplyPowerShell = "update_apply.ps1";
inline constexpr std::string_view kApplyLog = "update_apply.log";

// What the apply script reads beside the program.
struct PendingUpdate {
  std::string from_version;
  std::string to_version;
  std::string staging;
  std::string app_dir;
  std::string exe_name;
  long wait_pid = 0;
  std::string created;  // local time, YYYY-MM-DDTHH:MM:SS
  std::vector<std::string> preserve;

  common::Json to_json() const;
  static PendingUpdate from_json(const common::Json& j);
};

struct HandOver {
  // Starts the script in a console of its own; "" once it runs, else why not.
  std::function<std::string(const ApplyLaunch&)> start;
  // Ends this process at once with exit code 0, no clean-up; returns only in tests.
  std::function<void()> end_process;

  static HandOver real();
};

// cmd.exe's command line running a batch file with arguments: every argument quoted, "%" broken up
// so no environment variable is expanded, delayed expansion off, so "&", "^", "%" and "!" in a
// path stay literal. Absent for an argument holding a quote, a line break or a NUL.
std::optional<std::string> cmd_batch_command_line(const std::filesystem::path& batch,
                                                  const std::vector<std::string>& args);

// Writes "update_pending.json" in the program folder; its path, or why not.
UpdateResult<std::filesystem::path> write_pending(const UpdateContext& ctx, const UpdateInfo& info,
                                                  const std::filesystem::path& staging, long pid);

// Appends "[YYYY-MM-DD HH:MM:SS] message" to the log shared with the apply script; never through
// a link, and a failure is ignored.
void append_update_log(const UpdateContext& ctx, std::string_view message);

// Does not return once the script has started (except with a test's HandOver, then ""); else the
// failure text, and the program goes on.
std::string launch_apply_and_exit(const UpdateContext& ctx, const UpdateInfo& info,
                                  const std::filesystem::path& staging, const HandOver& hand_over);

// Everything before the hand-over: write probe, download, staging (the package is deleted
// afterwards either way). The staging folder, or the failure text.
UpdateResult<std::filesystem::path> prepare_update(const UpdateContext& ctx, const UpdateInfo& info,
                                                   const ProgressCb& progress);

// The whole second half: prepare_update, then the hand-over. Returns only with the failure text
// (or "" after a test's hand-over).
std::string download_stage_and_apply(const UpdateContext& ctx, const UpdateInfo& info,
                                     const ProgressCb& progress, const HandOver& hand_over);

}  // namespace orvo::delivery
