// Charger state: whether the charger is connected and the battery charging, and on Dell machines
// the adapter's identity and rated wattage from Dell's WMI classes and Dell Command | Configure
// (cctk). A weak or wrong charger throttles a laptop under load, so the warning here feeds the
// throttling analysis. Callable from any thread; the Dell answers are cached for 30 s under a lock
// that also keeps two callers from running the slow discovery at once.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "platform/companion.h"
#include "platform/powershell.h"
#include "platform/process.h"

namespace orvo::inventory {

struct AdapterStatus {
  std::optional<bool> connected;
  std::optional<bool> charging;
  std::string identity = "N/D";
  std::optional<double> rated_watts;
  std::optional<std::string> manufacturer;
  std::string source = "ACPI / WMI";
  std::optional<std::string> warning;
  common::Json raw_details = common::Json::object();  // `base` and, on Dell machines, `dell`

  bool operator==(const AdapterStatus&) const = default;
};

// The report's `adapter` object, keys in field order, absent values as null; the reader is
// tolerant (wrong types read as absent, missing texts as their defaults).
void to_json(common::Json& j, const AdapterStatus& s);
void from_json(const common::Json& j, AdapterStatus& s);

inline constexpr double kDellCacheSeconds = 30.0;

// The last Dell details with the time their queries finished.
class DellDetailsCache {
 public:
  explicit DellDetailsCache(common::MonotonicClock clock = common::steady_seconds)
      : clock_(std::move(clock)) {}
  // The stored details while younger than 30 s, else fetch()'s answer, stored. The lock is held
  // while fetch runs, so a second caller waits for the first one's answer.
  common::Json get(const std::function<common::Json()>& fetch);

 private:
  std::mutex mu_;
  common::MonotonicClock clock_;
  std::optional<common::Json> value_;
  double stamp_ = 0;
};

// Where the answers come from: PowerShell and WMI on Windows, /sys on Linux; cctk wherever it is
// on the search path that the policy lets this process start.
struct AdapterSources {
  bool windows = platform::kIsWindows;
  platform::Runner runner = platform::default_runner();
  platform::CompanionPolicy companions = platform::CompanionPolicy::process();
  std::filesystem::path power_supply_root = "/sys/class/power_supply";
  std::filesystem::path dmi_root = "/sys/class/dmi/id";
};

AdapterStatus read_adapter_status();
AdapterStatus read_adapter_status(const AdapterSources& sources, DellDetailsCache& cache);

// The steps behind it, for the tests and for callers that hold recorded answers.
// A PowerShell query's reply: a JSON value, no answer (empty output), or a failure text.
struct PowerShellReply {
  std::optional<common::Json> value;
  std::optional<std::string> error;
};
PowerShellReply powershell_json(const platform::Runner& runner, std::string_view script,
                                std::chrono::milliseconds timeout);

// The record from the base object and, on Dell machines, the Dell details.
AdapterStatus adapter_status_from(const common::Json& base,
                                  const std::optional<common::Json>& dell);

struct DellAdapterFacts {
  std::optional<std::string> identity;
  std::optional<double> rated_watts;
  std::string source;
};
DellAdapterFacts interpret_dell_details(const common::Json& details);

// A wattage in one WMI property: "65W adapter" under any name, or a plain 1..2000 under a
// wattage-like name.
std::optional<double> property_watts(std::string_view name, const common::Json& value);

}  // namespace orvo::inventory
