// Where the program lives and where its companion tools are: the program folder (which may be on
// a USB stick), the package resource folder, the per-user folder and its tools cache, the ordered
// folders searched for a tool, and the copy of the sensor helper and smartctl into the cache.
// ToolLocator is thread-safe; ensure_tools_cached is serialised so two first calls never leave
// a half-copied cache behind.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvo::runtime {

struct AssetLayout {
  std::filesystem::path app_dir;                    // folder of the running executable
  std::optional<std::filesystem::path> bundle_dir;  // package resources kept apart, if any
  std::filesystem::path user_dir;                   // per-user "OrvoVantrex" folder
};

// The layout of this process: app_dir from the executable, user_dir under LOCALAPPDATA (or the
// home folder's AppData/Local when that is unset or empty).
AssetLayout process_layout();

// Companion file names on this platform ("SensorHelper.exe" on Windows, "SensorHelper" here).
std::string sensor_helper_exe();
std::string smartctl_exe();

class ToolLocator {
 public:
  explicit ToolLocator(AssetLayout layout);

  const std::filesystem::path& app_dir() const { return layout_.app_dir; }
  const std::optional<std::filesystem::path>& bundle_dir() const { return layout_.bundle_dir; }
  const std::filesystem::path& user_dir() const { return layout_.user_dir; }

  // The tools cache, created with its parents (a failure to create it throws filesystem_error).
  std::filesystem::path cache_dir() const;
  // The first candidate folder that holds sensor_helper/SensorHelper or smartctl.
  std::optional<std::filesystem::path> packaged_tools_dir() const;
  std::vector<std::filesystem::path> search_roots() const;
  std::optional<std::filesystem::path> find_file(const std::vector<std::string>& parts) const;
  // The folder tools are taken from; copies into the cache when nothing is packaged.
  // Copy failures are ignored; only a failure to create the cache throws.
  std::filesystem::path ensure_tools_cached();
  bool cache_ready() const { return ready_.load(); }

  // Whether exe may be started with administrator rights. Only files inside the program's own
  // folders qualify (packaged tools folder, program folder, package resource folder), judged by
  // their real location after links are resolved. The tools cache is writable by any process of
  // the user, so a copy there qualifies only while its SHA-256 equals that of the packaged
  // original it was copied from.
  bool may_run_elevated(const std::filesystem::path& exe) const;

 private:
  AssetLayout layout_;
  std::atomic<bool> ready_{false};
  std::mutex copy_mu_;
};

// The process-wide locator.
ToolLocator& tools();

std::filesystem::path app_dir();
std::optional<std::filesystem::path> bundle_dir();
std::filesystem::path user_data_dir();
std::filesystem::path cache_dir();
std::vector<std::filesystem::path> search_roots();
std::optional<std::filesystem::path> find_file(const std::vector<std::string>& parts);
std::filesystem::path ensure_tools_cached();
bool may_run_elevated(const std::filesystem::path& exe);

}  // namespace orvo::runtime
