// The PawnIO kernel driver, through which the sensor helper reads the CPU temperature: whether it
// is installed, where its installer lies among the companion tools, and its silent installation
// at start. Every outcome is one Portuguese line for the event log; nothing raises. Callable from
// any thread, so the start-up splash keeps painting while the installer runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "runtime/portable_assets.h"

namespace orvo::runtime::pawnio_driver {

inline constexpr std::string_view SETUP_EXE = "PawnIO_setup.exe";
inline constexpr std::chrono::milliseconds INSTALL_TIMEOUT{180000};

// Whether the driver is present (Windows only; false elsewhere).
bool is_installed();

// The first installer found that may be run with administrator rights (a copy outside the
// program's own folders, or a changed copy in the tools cache, does not count as found).
std::optional<std::filesystem::path> find_setup();
std::optional<std::filesystem::path> find_setup(const ToolLocator& locator);

// Installs the driver when it is missing (or always, with force) and says what happened; an
// empty text means nothing was done. Off Windows it does nothing.
std::string ensure_pawnio_installed(bool force = false);

// How one run of the installer ended.
struct InstallerRun {
  enum class Status { finished, timed_out, could_not_start };
  Status status = Status::finished;
  int exit_code = 0;  // when finished
  std::string error;  // the system's text when it could not start
  bool installed_after = false;
};

// The event-log line for a finished, timed-out or failed installer run.
std::string installer_outcome_text(const InstallerRun& run, std::string_view site_host);

// The machine facts and the runner the installation uses; the system's own by default.
struct InstallerHost {
  std::function<bool()> is_installed;
  std::function<std::optional<std::filesystem::path>()> find_setup;
  std::function<bool()> is_admin;
  platform::Runner runner;
  std::chrono::milliseconds timeout = INSTALL_TIMEOUT;
  std::string site_host;  // host name of the driver's website, a deployment setting
  static InstallerHost system();
};

std::string ensure_pawnio_installed(const InstallerHost& host, bool force);

}  // namespace orvo::runtime::pawnio_driver
