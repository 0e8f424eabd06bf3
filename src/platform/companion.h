// Which copies of outside programs this process may start. Elevated (administrator, root), it
// starts a companion program only from a place no unelevated user can change, since a copy the
// user could replace would run with the elevated rights; each copy passed over is told once, in
// one line, through the companion log. Unelevated, every copy is taken as found, in the usual
// order. Thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// What the system-program rule says about one program: the path to start it by (links resolved,
// so what was examined is what runs), or why it may not run elevated.
struct SystemProgramCheck {
  std::optional<std::filesystem::path> path;
  std::string refusal;  // Portuguese, for the event log; empty when path is set
};

// Windows: the program lies inside Program Files (either of them) or the Windows folder, outside
// the Windows folder's Temp. Elsewhere: with links resolved, the file and every folder from the
// root down belong to root, and neither the file nor a folder can be written by group or others,
// except a root folder with the sticky bit (as /tmp), where others cannot replace root's entries.
SystemProgramCheck check_system_program(const std::filesystem::path& program);

using CompanionLog = std::function<void(std::string_view line)>;

// Where the lines of the process's own policy go (the program's event log); set once at start.
// Lines produced before it is set are lost.
void set_companion_log(CompanionLog log);

// How companion programs are chosen. Tests build their own; the program uses process().
struct CompanionPolicy {
  bool elevated = false;
  CompanionLog log;  // one line per copy passed over; empty: none written

  // This process: elevated when is_admin(); its lines go to the companion log, each distinct
  // line once per process, so a lookup repeated every few seconds never floods the log.
  static CompanionPolicy process();

  // The copy at `candidate` to start. Unelevated: the candidate as it is, existing or not.
  // Elevated: nothing when it does not exist; its checked path when it is a system program;
  // otherwise nothing, after one log line naming it (and `origin`, where the candidate came
  // from, when given) and why it was passed over.
  std::optional<std::filesystem::path> admit(const std::filesystem::path& candidate,
                                             std::string_view origin = {}) const;
};

// find_program under a policy. Unelevated it is find_program. Elevated, PATH copies that are not
// system programs are passed over (and told) and the search goes on. A name with a path separator
// is the caller's own choice and is returned as find_program returns it.
std::optional<std::filesystem::path> find_companion(
    std::string_view name, const CompanionPolicy& policy = CompanionPolicy::process());
std::optional<std::filesystem::path> find_companion(std::string_view name,
                                                    std::string_view path_var,
                                                    const CompanionPolicy& policy);

namespace detail {

// The Windows location rule on path texts: whether `path` lies inside one of `folders` and not
// inside one of `excluded`, comparing whole components, either slash, letter case ignored.
bool inside_windows_folders(std::string_view path, const std::vector<std::string>& folders,
                            const std::vector<std::string>& excluded);

}  // namespace detail

}  // namespace orvo::platform
