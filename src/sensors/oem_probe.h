// Laptop makers' embedded-controller fans and temperatures, which the sensor programs do not read:
// one probe (a PowerShell script over the vendors' WMI classes on Windows, the embedded-controller
// hwmon drivers and thermal zones on Linux) gives fan and temperature rows with the machine's
// maker and model, cached process-wide for 4 s, and merged into every sensor payload.
// Thread-safe: the cache lock is held only to read or replace the result, never while probing,
// so two callers that find it expired both probe and the result stored last stays.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/ttl_cache.h"
#include "platform/process.h"
#include "sensors/oem_vendor_rules.h"
#include "sensors/sensor_backends.h"
#include "sensors/sensor_types.h"

namespace orvo::sensors::oem {

struct OemProbeResult {
  std::string manufacturer{};      // cleaned; empty when the firmware gives filler
  std::string model{};             // as the identity rules resolve it
  std::vector<SensorRow> fans{};   // in the order found
  std::vector<SensorRow> temps{};  // in the order found
  std::string source{};            // vendor labels joined by "+", e.g. "ASUS+ACPI"

  bool operator==(const OemProbeResult&) const = default;
};

// Keys manufacturer, model, fans, temps, source in that order.
common::Json to_json(const OemProbeResult& r);

inline constexpr double CACHE_TTL_S = 4.0;
inline constexpr double PROBE_TIMEOUT_S = 10.0;

// The result of the process-wide probe: the cached one while younger than 4 s (from the start of
// the probe that made it) unless force is set, else a fresh probe. A failed probe is a result
// without rows; nothing is raised.
OemProbeResult probe_oem_sensors(bool force = false);

// Merges the current probe result into payload (in place) and returns it. A payload that is not
// an object is returned unchanged.
SensorPayload& augment_payload(SensorPayload& payload);
// The same with a given probe result.
SensorPayload& augment_payload(SensorPayload& payload, const OemProbeResult& probe);

// The maker cleaned and the model resolved from what a probe found.
OemProbeResult make_result(const ProbeReadings& readings);

// A probe source with its own 4 s cache; the process-wide probe is one of these.
class OemProber {
 public:
  using Source = std::function<ProbeReadings()>;
  explicit OemProber(Source source, common::MonotonicClock clock = common::steady_seconds);
  OemProbeResult probe(bool force = false);

 private:
  Source source_;
  common::TtlCache<OemProbeResult> cache_;
};

// Windows: runs the probe script hidden (10 s) and decodes what it wrote. Portable code, so the
// parsing runs here with a fake runner; temp_dir is where the script writes its file.
ProbeReadings probe_windows(const platform::Runner& runner, const std::filesystem::path& temp_dir);
// Linux: the embedded-controller fan drivers under <sys_root>/class/hwmon, the thermal zones under
// <sys_root>/class/thermal and the firmware identity under <sys_root>/class/dmi/id.
ProbeReadings probe_linux(const std::filesystem::path& sys_root);

// Runs a PowerShell script hidden and decodes its output; empty text when it could not start or
// ran out of time.
std::string run_ps(std::string_view script, double timeout_s, const platform::Runner& runner);
// The decoding of run_ps: the standard output by common::decode_utf16_utf8_or_cp1252, or, when
// it is empty, the error output with invalid bytes replaced.
std::string decode_ps_output(std::string_view out, std::string_view err);

// The probe's object from its output: the probe file a line names (read, then deleted), else the
// text between the first "{" and the last "}". Only a file in temp_dir named "orvooem_", 32
// hexadecimal digits and ".json" is read and deleted. An empty object when nothing parses.
common::Json parse_json_blob(std::string_view output, const std::filesystem::path& temp_dir);

namespace detail {
std::string_view probe_script();
bool is_probe_file(const std::filesystem::path& path, const std::filesystem::path& temp_dir);
}  // namespace detail

}  // namespace orvo::sensors::oem
