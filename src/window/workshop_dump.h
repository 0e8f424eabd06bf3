// The workshop dump: the deep sensor capture on the "WorkshopDump" thread, then, back on the UI
// thread, the storage tab's refresh, every tab's texts and the machine and operator identity,
// written as five files into a dated folder under "DUMPS" beside the program. The capture thread
// touches no widget; it also lists the drives, so the UI thread waits on no drive query. Only
// collect_ui_panels and the finishing step touch the window, on the UI thread.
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

class OrvoStressApp;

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

// The panel texts of every tab but the events tab, each refreshed with a fresh reading first.
// UI thread only.
common::Json collect_ui_panels(OrvoStressApp& window);

// The identity the dump records: the machine's, else a copy of summary, with the operator's
// e-mail and name from the workshop profile when set.
common::Json dump_identity(OrvoStressApp& window, const common::Json& summary);

// Writes the five files into root/<folder name> and returns the result; throws with the reason
// when a folder or file cannot be written (files already written stay).
DumpResult write_dump_files(const std::filesystem::path& root,
                            const sensors::sensor_probe::CaptureReport& report,
                            const common::Json& identity, const common::Json& panels,
                            const std::tm& local_time);

using DumpDone = std::function<void(const DumpResult&)>;
using DumpProgress = std::function<void(const std::string&)>;

// Returns at once. done later gets one result on the UI thread, progress each step's text on
// the UI thread (the finishing step's texts after done, since they are queued). Nothing reaches
// either once the window is gone. UI thread only.
void start_workshop_dump_async(OrvoStressApp& window, DumpDone done, DumpProgress progress);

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
