#include "runtime/pawnio_driver.h"

#include <fmt/format.h>

#include <vector>

#include "common/paths.h"
#include "orvo/pawnio_site.h"
#include "platform/elevation.h"
#include "platform/files.h"
#include "platform/powershell.h"
#include "platform/registry.h"

namespace orvo::runtime::pawnio_driver {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kAbsent =
    "Temp CPU: PawnIO ausente no pacote — sem driver MSR a temperatura da CPU pode ficar N/D "
    "neste notebook.";
constexpr std::string_view kNeedsAdmin =
    "Temp CPU: precisa Administrador para instalar o driver PawnIO (reabra pelo "
    "Iniciar_OrvoVantrex.bat).";
constexpr std::string_view kTimedOut =
    "Temp CPU: instalacao do PawnIO demorou demais — rode o setup manualmente.";
constexpr std::string_view kInstalled =
    "Driver termico PawnIO instalado — temp da CPU deve liberar no SensorHelper.";
constexpr std::string_view kRestart =
    "Driver termico PawnIO instalado — REINICIE o Windows se a temp da CPU continuar N/D, depois "
    "reabra o Orvo Vantrex.";
constexpr int kRestartRequired = 3010;

}  // namespace

bool is_installed() {
  if constexpr (!platform::kIsWindows) return false;
  std::error_code ec;
  if (fs::is_directory(fs::path("C:\\Program Files\\PawnIO"), ec)) return true;
  return platform::hklm_key_exists(
             "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PawnIO") ||
         platform::hklm_key_exists(
             "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PawnIO");
}

std::optional<fs::path> find_setup(const ToolLocator& locator) {
  const std::string exe(SETUP_EXE);
  const auto& app = locator.app_dir();
  std::vector<fs::path> candidates{app / "tools" / "pawnio" / exe,
                                   app / "_internal" / "tools" / "pawnio" / exe, app / exe};
  if (const auto& res = locator.bundle_dir()) candidates.push_back(*res / "tools" / "pawnio" / exe);
  try {
    for (const auto& root : locator.search_roots()) {
      candidates.push_back(root / "pawnio" / exe);
      candidates.push_back(root / "tools" / "pawnio" / exe);
    }
  } catch (...) {
    // Without the search roots only their candidates are lost.
  }
  for (const auto& c : candidates) {
    if (platform::is_file(c) && locator.may_run_elevated(c)) return c;
  }
  return std::nullopt;
}

std::optional<fs::path> find_setup() { return find_setup(tools()); }

std::string installer_outcome_text(const InstallerRun& run, std::string_view site_host) {
  switch (run.status) {
    case InstallerRun::Status::timed_out:
      return std::string(kTimedOut);
    case InstallerRun::Status::could_not_start:
      return "Temp CPU: falha ao iniciar PawnIO_setup — " + run.error;
    case InstallerRun::Status::finished:
      break;
  }
  if (run.exit_code == 0 && run.installed_after) return std::string(kInstalled);
  if (run.exit_code == 0 || run.exit_code == kRestartRequired || run.installed_after) {
    return std::string(kRestart);
  }
  // A build without the website setting still ends the advice with a readable sentence.
  const std::string site = site_host.empty() ? "do PawnIO" : std::string(site_host);
  return fmt::format(
      "Temp CPU: PawnIO_setup saiu com codigo {}. Confira Defender/Secure Boot ou reinstale pelo "
      "site {}.",
      run.exit_code, site);
}

InstallerHost InstallerHost::system() {
  return {[] { return pawnio_driver::is_installed(); },
          [] { return pawnio_driver::find_setup(); },
          [] { return platform::is_admin(); },
          platform::default_runner(),
          INSTALL_TIMEOUT,
          std::string(deploy::kPawnioSiteHost)};
}

std::string ensure_pawnio_installed(const InstallerHost& host, bool force) {
  try {
    if (host.is_installed() && !force) return {};
    const auto setup = host.find_setup();
    if (!setup) return std::string(kAbsent);
    if (!host.is_admin()) return std::string(kNeedsAdmin);
    platform::RunOptions opts;
    opts.timeout = host.timeout;
    const auto r = host.runner({common::path_text(*setup), "-install", "-silent"}, opts);
    InstallerRun run;
    switch (r.status) {
      case platform::RunResult::Status::could_not_start:
        run.status = InstallerRun::Status::could_not_start;
        run.error = r.error;
        return installer_outcome_text(run, host.site_host);
      case platform::RunResult::Status::timed_out:
        run.status = InstallerRun::Status::timed_out;
        return installer_outcome_text(run, host.site_host);
      case platform::RunResult::Status::exited:
      case platform::RunResult::Status::signaled:
        run.exit_code = r.exit_code;
        break;
    }
    run.installed_after = host.is_installed();
    return installer_outcome_text(run, host.site_host);
  } catch (const std::exception& e) {
    return "Temp CPU: falha ao iniciar PawnIO_setup — " + std::string(e.what());
  }
}

std::string ensure_pawnio_installed(bool force) {
  if constexpr (!platform::kIsWindows) return {};
  return ensure_pawnio_installed(InstallerHost::system(), force);
}

}  // namespace orvo::runtime::pawnio_driver
