// The workshop dump's records and files: the five files written into a dated folder under "DUMPS"
// beside the program, their folder name and text forms, and the delivery's event line. The
// capture and the window's part are in shell/workshop_dump_window.h. Any thread.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "delivery/dump_delivery.h"
#include "sensors/sensor_probe.h"

namespace orvo::window {

inline constexpr std::string_view kDumpsFolder = "DUMPS";
inline constexpr std::string_view kDumpButtonCaption = "⇪  DUMPS";
inline constexpr std::string_view kDumpBusyCaption = "⇪  …";

struct DumpResult {
  bool ok = false;
  std::string folder, capture_json, capture_txt, ui_json;  // paths as text
  common::Json summary = common::Json::object();           // the capture's summary
  common::Json identity = common::Json::object();          // the dump identity
  std::string error;                                       // when not ok
};

// The drives and benchmark volumes listed for the storage tab's refresh, or why not.
struct DumpStorageListing {
  std::vector<common::Json> devices{};
  std::vector<common::Json> volumes{};
  std::optional<std::string> error{};
};

// What the dump reads from the machine; an empty member means the real one.
struct WorkshopDumpServices {
  std::function<sensors::sensor_probe::CaptureReport(const sensors::sensor_probe::Progress&)>
      run_capture;
  // Runs on the capture thread; throws on failure.
  std::function<DumpStorageListing()> list_storage;
  std::function<std::tm()> local_now;
  // The delivery's probe, bounds and pauses; its api and folders come from the window's.
  delivery::DumpDeliveryOptions delivery{};
};

// "DUMPS" in app_dir, made when missing. Throws std::runtime_error when it cannot be made or
// is not a plain folder (a link there is refused: the program runs elevated).
std::filesystem::path dumps_root(const std::filesystem::path& app_dir);

// "<maker>_<model>[_<type>]_<YYYYMMDD_HHMMSS>" for the identity and the capture summary.
std::string dump_folder_name(const common::Json& identity, const common::Json& summary,
                             const std::tm& local_time);

// The panel texts as the people-readable text form.
std::string format_ui_txt(const common::Json& panels);

// Writes the five files into root/<folder name> and returns the result; throws with the reason
// when a folder or file cannot be written (files already written stay).
DumpResult write_dump_files(const std::filesystem::path& root,
                            const sensors::sensor_probe::CaptureReport& report,
                            const common::Json& identity, const common::Json& panels,
                            const std::tm& local_time);

using DumpDone = std::function<void(const DumpResult&)>;
using DumpProgress = std::function<void(const std::string&)>;

// The one event line that ends a dump's delivery.
std::string dump_delivery_line(const delivery::DumpDeliveryStatus& status);

namespace detail {

// The value trimmed, every run of characters other than letters and digits of any script, "_"
// and "-" made one "_", "_" runs collapsed and stripped at both ends, "notebook" when nothing is
// left, then cut to limit characters.
std::string safe_token(const common::Json& value, std::size_t limit);
std::optional<std::string> marketing_name(const common::Json& summary,
                                          const common::Json& identity);

}  // namespace detail
}  // namespace orvo::window
