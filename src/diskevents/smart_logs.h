// A drive's own logs as smartctl reads them: the ATA error log, the self-test history, the NVMe
// error-information count and the self-test running now, summed up in Portuguese for the storage
// tab, the benchmark and the verdicts; and a dump of smartctl's full report into a folder.
// Every call runs smartctl (seconds per try) and keeps no state: call from background threads,
// several at once if needed. USB-attached drives are answered at once without running anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "diskevents/records/smart_diag.h"
#include "diskevents/storage.h"
#include "platform/elevation.h"
#include "platform/process.h"

namespace orvo::diskevents {

// smartctl's self-test status texts (lower case) and their labels.
extern const std::vector<std::pair<std::string_view, std::string_view>> SELFTEST_STATUS_PT;

// How smartctl is found and run; tests hand in a scripted stand-in.
struct SmartToolOptions {
  std::function<std::optional<std::filesystem::path>()> smartctl_path;  // empty: the usual lookup
  platform::Runner runner = platform::default_runner();
  bool windows = platform::kIsWindows;   // which device names a disk number stands for
  bool elevated = platform::is_admin();  // Linux opens drives for smartctl only for root
};

// A drive is a StorageDevice or its dictionary; anything but an object counts as no drive.
SmartDiag read_smart_diagnostic_logs(const StorageDevice& device,
                                     const SmartToolOptions& options = {});
SmartDiag read_smart_diagnostic_logs(const common::Json& device,
                                     const SmartToolOptions& options = {});

// Writes "smart_{id}_{stamp}.txt" (smartctl's text report) and ".json" into dest_dir. Throws
// std::filesystem::filesystem_error only when dest_dir cannot be created.
struct SmartDumpOptions {
  SmartToolOptions tool;
  std::function<std::chrono::system_clock::time_point()> now;  // empty: the system clock
};
SmartDumpResult export_smart_text_dump(const StorageDevice& device,
                                       const std::filesystem::path& dest_dir,
                                       const SmartDumpOptions& options = {});
SmartDumpResult export_smart_text_dump(const common::Json& device,
                                       const std::filesystem::path& dest_dir,
                                       const SmartDumpOptions& options = {});

namespace detail {

// A path as UTF-8 text, whatever the platform's own path encoding.
std::string path_text(const std::filesystem::path& path);

// The drive as a dictionary: an object is copied, a record gives its fields, anything else {}.
common::Json as_device_dict(const StorageDevice& device);
common::Json as_device_dict(const common::Json& device);
// The device's model, else "Disco".
std::string device_model(const common::Json& dict);
// USB by the drive's bus names, or by the bridge type smartctl read it with.
bool is_likely_usb_device(const common::Json& dict);
// The drive's `smartctl_type`, when spelt as smartctl's own types are.
std::optional<std::string> carried_smartctl_type(const common::Json& dict);

// One way of reaching a drive: smartctl with its type option, and the device name, which always
// goes last after the action flags.
struct SmartctlAttempt {
  std::vector<std::string> head;
  std::string name;
  std::vector<std::string> command(const std::vector<std::string>& flags) const;
  bool operator==(const SmartctlAttempt&) const = default;
};
std::vector<SmartctlAttempt> smartctl_open_attempts(const common::Json& dict,
                                                    const SmartToolOptions& options);

// The first attempt's JSON report that says something about the drive; absent when none does.
std::optional<common::Json> smartctl_json(
    const common::Json& dict, const std::vector<std::string>& flags,
    const SmartToolOptions& options,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// The first key whose value (an object's `string`, else its `value`) is present and non-empty.
std::optional<std::string> string_field(const common::Json& object,
                                        std::initializer_list<std::string_view> keys);

// The rows listed of a drive's logs; the counts are taken over the whole logs.
inline constexpr std::size_t kMaxLogRows = 12;
std::vector<SmartErrorEntry> parse_ata_error_entries(const common::Json& report);
// The error total the drive keeps in its ATA error log (its own count, not the rows it still
// holds); absent without one.
std::optional<std::int64_t> ata_error_total(const common::Json& report);
std::vector<SelfTestEntry> parse_ata_selftest_entries(const common::Json& report,
                                                      std::size_t limit = kMaxLogRows);
std::vector<SelfTestEntry> parse_nvme_selftest_entries(const common::Json& report,
                                                       std::size_t limit = kMaxLogRows);
// The self-test running now as a smartctl report tells it.
CurrentSelfTest current_selftest_from_smartctl(const common::Json& report);
bool selftest_entry_failed(std::string_view status);
std::string pt_status(std::string_view text);

}  // namespace detail
}  // namespace orvo::diskevents
