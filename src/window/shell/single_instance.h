// One open copy of the workbench. On Windows a machine-wide named mutex; elsewhere an exclusive
// lock on a file in the per-user folder, which the kernel drops when the process ends however it
// ends, so a crashed copy never blocks the next start. Either is held from the check until the
// window has closed (or the end of the process). Workers never take it. Main thread, once per
// process.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvo::window {

inline constexpr std::string_view SINGLE_INSTANCE_MUTEX = "Global\\OrvoVantrex.SingleInstance.v1";
inline constexpr std::string_view SINGLE_INSTANCE_LOCK_FILE = "OrvoVantrex.SingleInstance.v1.lock";

enum class InstanceCheck {
  only_copy,          // this process now holds the lock
  another_copy_open,  // another process holds it
  check_failed,       // no lock could be made; the program goes on
};

// Takes the lock, held until the process ends or lets it go. user_dir is the per-user folder
// (created with its parents when missing; ignored on Windows). The lock file is opened only as a
// plain file of that folder: a link, a folder or any other kind of file planted at its name fails
// the check.
InstanceCheck acquire_single_instance(const std::filesystem::path& user_dir);

// Lets the lock go while the process still runs: a closed window's last work (a report still
// printing) must not keep the next copy from starting. No effect without the lock.
void release_single_instance();

// The answer: true when this copy goes on (only copy, or the check itself failed).
inline bool ensure_single_instance(InstanceCheck check) {
  return check != InstanceCheck::another_copy_open;
}

}  // namespace orvo::window
