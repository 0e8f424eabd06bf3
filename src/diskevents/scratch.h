// Where the storage tests may write and what they leave behind: the fixed volumes that accept a
// write, redirection away from the removable drive the program runs from, the size cap on slow
// media, one hidden scratch folder per process, and the purges of scratch files, leftovers of
// earlier runs and the per-user caches. Errors of the operating system are swallowed and fall
// back; only the creation of the fallback scratch folder reaches the caller. The purge never
// follows a link out of the folder it cleans.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diskevents/records/benchmark_volume.h"

namespace orvo::diskevents {

inline constexpr const char* SCRATCH_MARKER = ".OrvoVantrex_tmp";
inline constexpr const char* TEMP_NAME_PREFIXES[] = {".pelorin-", ".pelorin-write-test-",
                                                     ".orvostress-nvme-", ".OrvoVantrex-"};

// The machine facts these rules read. The process's own facts by default; tests build their own.
struct ScratchContext {
  std::filesystem::path system_root;  // SystemDrive + "\" on Windows, "/" on Linux
  std::filesystem::path c_root;       // "C:\" on Windows, "/" on Linux
  std::filesystem::path temp_dir;
  std::string app_drive;           // drive part of the program's folder; empty when unknown
  std::filesystem::path user_dir;  // the per-user "OrvoVantrex" folder
  long pid = 0;
  std::function<std::string(const std::filesystem::path&)> drive_of;  // drive part of a path
  std::function<int(const std::string& drive)> drive_type;            // 0 on any error
  std::function<std::filesystem::path(const std::string& drive)> drive_root;  // "E:" -> "E:\"
  std::function<std::vector<std::string>()> fixed_roots;
};
ScratchContext process_scratch_context();

std::string drive_letter(const std::filesystem::path& path, const ScratchContext& ctx);
std::string app_drive_letter(const ScratchContext& ctx);
int windows_drive_type(const std::filesystem::path& root, const ScratchContext& ctx);
bool running_from_removable_media(const ScratchContext& ctx);
bool same_drive_as_app(const std::filesystem::path& root, const ScratchContext& ctx);
std::int64_t capped_benchmark_size_mb(std::int64_t size_mb,
                                      const std::optional<std::filesystem::path>& root,
                                      const ScratchContext& ctx);
std::filesystem::path preferred_internal_root(const std::optional<std::string>& preferred,
                                              const ScratchContext& ctx);
std::pair<std::filesystem::path, std::string> resolve_benchmark_root(
    const std::optional<std::string>& preferred, const ScratchContext& ctx);
// The first words of the failure of a volume that takes no scratch folder.
inline constexpr const char* VOLUME_NOT_WRITABLE = "volume n\xC3\xA3o grav\xC3\xA1vel: ";

// The scratch folder on the volume itself (root/.OrvoVantrex_tmp/pid_{pid}), made and
// remembered; the storage tests write only here. A volume that refuses it is never swapped for
// another drive, whose figures would pass for its own (a failing disk remounted read-only is the
// very drive the test is for): throws StorageError "volume não gravável: {root} ({cause})".
std::filesystem::path volume_scratch(const std::filesystem::path& volume_root,
                                     const ScratchContext& ctx);
// The same, falling back to a folder in the temporary folder: for the program's own files (its
// last-resort report folder), never for a measurement. Throws std::filesystem::filesystem_error
// when even the fallback folder cannot be made.
std::filesystem::path ensure_session_scratch(const std::filesystem::path& volume_root,
                                             const ScratchContext& ctx);
int purge_client_scratch(bool include_appdata_tools, const ScratchContext& ctx);
std::vector<std::string> fixed_windows_roots(const ScratchContext& ctx);
std::vector<BenchmarkVolume> list_benchmark_volumes(const ScratchContext& ctx);

// The same with the process's own context.
bool running_from_removable_media();
std::int64_t capped_benchmark_size_mb(std::int64_t size_mb,
                                      const std::optional<std::filesystem::path>& root = {});
std::filesystem::path preferred_internal_root(const std::optional<std::string>& preferred = {});
std::pair<std::filesystem::path, std::string> resolve_benchmark_root(
    const std::optional<std::string>& preferred = {});
std::filesystem::path ensure_session_scratch(const std::filesystem::path& volume_root);
std::filesystem::path volume_scratch(const std::filesystem::path& volume_root);
int purge_client_scratch(bool include_appdata_tools = false);
std::vector<BenchmarkVolume> list_benchmark_volumes();

// Deletes a benchmark's test file (when set) and purges the scratch folder on every way out of the
// scope that holds it; never throws. Purges with ctx when given, else with the process's context.
class ScratchCleanup {
 public:
  explicit ScratchCleanup(const ScratchContext* ctx = nullptr) : ctx_(ctx) {}
  ScratchCleanup(const ScratchCleanup&) = delete;
  ScratchCleanup& operator=(const ScratchCleanup&) = delete;
  ~ScratchCleanup() {
    std::error_code ec;
    if (!file.empty()) std::filesystem::remove(file, ec);
    try {
      if (ctx_) {
        purge_client_scratch(false, *ctx_);
      } else {
        purge_client_scratch(false);
      }
    } catch (...) {
    }
  }
  std::filesystem::path file;

 private:
  const ScratchContext* ctx_;
};

// The remembered scratch folder of the process (absent until ensure_session_scratch, and after a
// purge).
std::optional<std::filesystem::path> session_scratch();

}  // namespace orvo::diskevents
