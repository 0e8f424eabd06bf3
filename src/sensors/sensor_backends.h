// The small operations the sensor bridge stands on: finding the two outside sensor programs among
// the tools folders (only copies that may run with administrator rights), hidden child runs,
// ending stale sensor-helper copies, the administrator test, tolerant number reading with the
// plausibility ranges, and the two PowerShell queries (LibreHardwareMonitor's WMI namespace and
// the ASUS embedded-controller fans). No shared state: every function runs on its caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/process.h"
#include "runtime/portable_assets.h"
#include "sensors/sensor_types.h"

namespace orvo::sensors {

// The raw record one sensor back-end delivers: one helper output object or the object of the
// LibreHardwareMonitor query. Kept as the dictionary it arrives as, because values may come as
// numbers or numeric text and readers test each key for presence.
using SensorPayload = common::Json;

// Where each program lies under a search root, first choice first.
std::vector<std::vector<std::string>> sensor_helper_layouts();
std::vector<std::vector<std::string>> libre_monitor_layouts();

// The ordered search roots: the tools are copied into the per-user cache when needed, and the
// locator's roots are returned; when the cache cannot be made, the program's own folders.
// Computed afresh on every call.
std::vector<std::filesystem::path> project_roots(runtime::ToolLocator& tools = runtime::tools());

// The first regular file that the parts name under a root, in root order.
std::optional<std::filesystem::path> find_file(const std::vector<std::filesystem::path>& roots,
                                               const std::vector<std::string>& parts);

// Both programs run with administrator rights, so only a copy for which may_run_elevated holds
// is taken; every root is tried with the first choice before the second choice.
std::optional<std::filesystem::path> find_sensor_helper(
    runtime::ToolLocator& tools = runtime::tools());
std::optional<std::filesystem::path> find_libre_monitor(
    runtime::ToolLocator& tools = runtime::tools());

// Runs argv hidden to completion and gives stdout, a line break and stderr as UTF-8 (bad bytes
// replaced); nullopt when it could not start or ran out of time.
std::optional<std::string> run_hidden(const std::vector<std::string>& argv, double timeout_s = 4.0,
                                      const platform::Runner& runner = platform::default_runner());

// Ends every running sensor helper on the machine (Windows only, then a 0.5 s pause). Elsewhere it
// does nothing, so processes and tests running side by side never end each other's helpers.
void kill_stale_sensor_helpers(const platform::Runner& runner = platform::default_runner());

// Administrator rights on Windows; true on other systems, where no sensor program needs them.
bool is_admin();

// Temperatures within 5..125 °C; powers above 0 and at most 1000 W, from a number or numeric
// text (common::number_or_numeric_text).
std::optional<double> sane_temp(const common::Json& value);
std::optional<double> sane_power(const common::Json& value);

// LibreHardwareMonitor's reading (Windows only): an object with `available`, `source_namespace`,
// the CPU and GPU figures and the row lists; an empty object when nothing answered.
SensorPayload query_libre_wmi(const platform::Runner& runner = platform::default_runner());

// The ASUS embedded-controller fan rows (Windows only), possibly none.
std::vector<SensorRow> query_asus_fans(const platform::Runner& runner = platform::default_runner());

namespace detail {

inline constexpr double kLibreQueryTimeoutS = 5.0;
inline constexpr double kAsusQueryTimeoutS = 4.0;

std::optional<std::filesystem::path> find_program(
    const std::vector<std::filesystem::path>& roots,
    const std::vector<std::vector<std::string>>& layouts,
    const std::function<bool(const std::filesystem::path&)>& may_run);

// The queries without the platform check, so their Windows path runs here with a fake runner.
SensorPayload libre_query(const platform::Runner& runner);
std::vector<SensorRow> asus_query(const platform::Runner& runner);

// The PowerShell texts; their output is decoded by the functions below.
std::string_view libre_wmi_script();
std::string_view asus_fans_script();

// The answer built from the query's output text (the first line that is a JSON object).
SensorPayload libre_answer_from_output(std::string_view output);
// The answer built from the namespace and its sensor list (SensorType, Name, Value, Parent).
SensorPayload libre_answer(std::string_view name_space, const common::Json& sensors);

// Fan rows from the ASUS query's output text.
std::vector<SensorRow> asus_fans_from_output(std::string_view output);
// One fan row from a raw DSTS status word, when its low 16 bits are a plausible 0..120 units.
std::optional<SensorRow> asus_fan_row(std::string_view name, std::uint32_t device_id,
                                      std::int64_t device_status);

// A whole non-negative number from a number or numeric text ("65536", "65536.0"), as
// embedded-controller words are written; negative and fractional values are none.
std::optional<std::int64_t> non_negative_whole(const common::Json& value);
// "0x" and eight upper-case hexadecimal digits.
std::string fmt_device_id(std::uint32_t device_id);

// The stale-helper kill without the platform check and the pause.
void run_taskkill(const platform::Runner& runner);

}  // namespace detail
}  // namespace orvo::sensors
