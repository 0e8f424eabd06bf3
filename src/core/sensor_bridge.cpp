/*
 * Turns JSON sensor payloads into typed snapshots and serves the latest one from a bridge with a
 * supervisor thread. State::set_payload converts a payload before taking the lock and then swaps
 * in a shared pointer; snapshot() copies that pointer and adds age, availability and error. One
 * mutex guards the reading, the error and the child process, another the stop and finished flags.
 * The bridge shared by the process is made on first use and closed by an exit hook, after which
 * callers get a snapshot holding only an error.
 */
#include "core/sensor_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/numbers.h"
#include "common/text.h"
#include "core/board_sensors.h"
#include "core/oem_probe.h"
#include "core/sensor_bridge_detail.h"
#include "platform/powershell.h"

namespace orvo::core {

using common::Json;

namespace bridge_text {

std::string progress(std::string_view phase) {
  return "SensorHelper: inicializando (" + std::string(phase) + ")...";
}

// Cut by code points, so a long line cannot end inside an accented letter.
std::string helper_stderr(std::string_view line) {
  return "SensorHelper: " + common::cut_codepoints(line, 180);
}

std::string ended_without_data(int code) {
  return "SensorHelper encerrou sem dados (código " + std::to_string(code) + ")";
}

std::string timeout_message(bool admin) {
  return std::string(admin ? kRing0Timeout : kAdminTimeout);
}

}  // namespace bridge_text

namespace detail {
namespace {

const std::vector<std::string_view> kRowLists = {
    "fans",     "voltages", "all_temperatures", "motherboard_temperatures",
    "controls", "hardware", "cpu_sensors"};

// Readers see rows by their text members; a number in a text member counts as its digits.
std::string text_member(const Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return common::dump(*it);
  return {};
}

std::string lower_member(const Json& row, const char* key) {
  return common::to_lower(text_member(row, key));
}

bool has_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

// A missing member and an explicit null look the same to callers. The reference points into the
// payload, which must stay in place while it is used.
const Json& member_or_null(const Json& payload, const char* key) {
  static const Json null_value;
  const auto it = payload.find(key);
  return it == payload.end() ? null_value : *it;
}

std::vector<SensorRow> rows_of(const Json& payload, const char* key) {
  return sensor_rows_from_json(member_or_null(payload, key));
}

// Keeps three states apart: no value means the payload did not say, which differs from false.
std::optional<bool> flag_member(const Json& payload, const char* key) {
  const Json& v = member_or_null(payload, key);
  if (v.is_null()) return std::nullopt;
  return truthy(v);
}

std::optional<std::string> nonempty_text(const Json& payload, const char* key) {
  const Json& v = member_or_null(payload, key);
  if (!v.is_string() || v.get_ref<const std::string&>().empty()) return std::nullopt;
  return v.get<std::string>();
}

// The first temperature row that reads as the CPU's, for a payload without a package value.
std::optional<double> cpu_temperature_from_rows(const Json& payload) {
  const Json& rows = member_or_null(payload, "all_temperatures");
  if (!rows.is_array()) return std::nullopt;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const std::string name = lower_member(row, "name");
    const std::string hw = lower_member(row, "hardware");
    // GPU rows go first, since "GPU Package" would otherwise pass as a CPU row by the word
    // "package".
    const bool gpu = has_any(name, {"gpu"}) || has_any(hw, {"gpu", "geforce", "radeon"});
    if (gpu) continue;
    const bool cpu_like =
        has_any(name, {"cpu", "package", "tctl", "tdie", "soc", "pacote", "core #", "core("}) ||
        has_any(hw, {"cpu", "intel", "amd ryzen", "lenovo"});
    if (!cpu_like) continue;
    // A matching row with a value that sane_temp refuses does not end the search; the next row is
    // tried.
    if (auto v = sane_temp(member_or_null(row, "value"))) return v;
  }
  return std::nullopt;
}

bool is_gpu_row(const Json& row) {
  const std::string type = lower_member(row, "hardware_type");
  const std::string hw = lower_member(row, "hardware");
  const std::string name = lower_member(row, "name");
  if (has_any(type, {"gpu"})) return true;
  if (has_any(hw, {"radeon", "geforce", "nvidia", "amd radeon", "intel(r) uhd", "intel(r) iris",
                   "arc"})) {
    return true;
  }
  // "amd" alone does not settle it, as processors carry that name too, so "graphics" must stand
  // beside it.
  if (has_any(hw, {"amd"}) && has_any(hw, {"graphics"})) return true;
  return has_any(name, {"gpu"}) && !has_any(hw, {"cpu"});
}

struct GpuValues {
  std::optional<double> temperature, clock, memory_clock, power, load;
};

// Fills the GPU values the payload lacks from its temperature rows, then from its GPU sensor
// rows. A load is not taken from the temperature list: a GPU core temperature between 0 and 100
// would read as a load.
void fill_gpu_gaps(const Json& payload, GpuValues& g) {
  // The memory clock is not filled from rows, so its absence does not keep the search going.
  if (g.temperature && g.clock && g.power && g.load) return;
  const Json& temps = member_or_null(payload, "all_temperatures");
  if (temps.is_array() && !g.temperature) {
    for (const auto& row : temps) {
      if (!row.is_object()) continue;
      const auto value = float_or_none(member_or_null(row, "value"));
      if (!value || !is_gpu_row(row)) continue;
      const std::string name = lower_member(row, "name");
      // "gpu core" can be accepted without the word "temp" because this list holds temperatures.
      // The first fitting row within 5 to 125, both included, ends the loop.
      if (has_any(name, {"temperature", "temp", "hotspot", "junction", "edge", "gpu core"}) &&
          *value >= 5.0 && *value <= 125.0) {
        g.temperature = value;
        break;
      }
    }
  }
  const Json& sensors = member_or_null(payload, "gpu_sensors");
  if (!sensors.is_array()) return;
  for (const auto& row : sensors) {
    if (!row.is_object()) continue;
    const auto value = float_or_none(member_or_null(row, "value"));
    if (!value) continue;
    const std::string type = lower_member(row, "type");
    const std::string name = lower_member(row, "name");
    // A value that is already set closes its own test, so the first fitting row wins for each
    // value and the payload's own figures are never overwritten.
    if (!g.temperature && has_any(type, {"temp"}) && *value >= 5.0 && *value <= 125.0) {
      g.temperature = value;
    }
    // Without the name test, a memory clock row listed first would be taken as the core clock.
    if (!g.clock && has_any(type, {"clock"}) && !has_any(name, {"memory"})) g.clock = value;
    if (!g.power && has_any(type, {"power"}) && *value > 0.0 && *value <= 1000.0) g.power = value;
    if (!g.load && has_any(type, {"load"}) && *value >= 0.0 && *value <= 100.0) g.load = value;
  }
}

// One sign of a board is enough. The last test holds for any fan row at all, because
// merge_fan_rows keeps them all, and for controls that belong to the board.
bool board_present(const SensorSnapshot& s) {
  if (!s.motherboard_temperatures.empty()) return true;
  for (const auto& r : s.voltages) {
    if (is_board_voltage(r)) return true;
  }
  for (const auto& r : s.hardware) {
    if (is_board_controller(r)) return true;
  }
  return !merge_fan_rows(s.fans, s.controls).empty();
}

// A zero stays in the snapshot but does not count as proof that the source delivers data.
bool nonzero(const std::optional<double>& v) { return v && *v != 0.0; }

}  // namespace

// Text is true unless empty, so even the string "false" is true; arrays and objects are true when
// they have members.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

// Does the work that depends on the payload alone, so that each later request needs only
// finish_snapshot with the current age and error.
StoredReading store_reading(SensorPayload payload) {
  StoredReading r;
  // Anything but an object is treated as an empty one: each lookup then finds null, and the result
  // simply has no values.
  if (!payload.is_object()) payload = Json::object();
  SensorSnapshot& s = r.base;
  s.cpu_package_temperature_c = sane_temp(member_or_null(payload, "cpu_package_temperature_c"));
  s.cpu_max_core_temperature_c = sane_temp(member_or_null(payload, "cpu_max_core_temperature_c"));
  s.cpu_average_clock_mhz = float_or_none(member_or_null(payload, "cpu_average_clock_mhz"));
  s.cpu_max_clock_mhz = float_or_none(member_or_null(payload, "cpu_max_clock_mhz"));
  s.cpu_package_power_w = sane_power(member_or_null(payload, "cpu_package_power_w"));
  // The rows are searched only when the package value is missing or was refused by sane_temp.
  if (!s.cpu_package_temperature_c)
    s.cpu_package_temperature_c = cpu_temperature_from_rows(payload);

  GpuValues g;
  g.temperature = float_or_none(member_or_null(payload, "gpu_temperature_c"));
  g.clock = float_or_none(member_or_null(payload, "gpu_clock_mhz"));
  g.memory_clock = float_or_none(member_or_null(payload, "gpu_memory_clock_mhz"));
  g.power = float_or_none(member_or_null(payload, "gpu_power_w"));
  g.load = float_or_none(member_or_null(payload, "gpu_load_percent"));
  fill_gpu_gaps(payload, g);
  s.gpu_temperature_c = g.temperature;
  s.gpu_clock_mhz = g.clock;
  s.gpu_memory_clock_mhz = g.memory_clock;
  s.gpu_power_w = g.power;
  s.gpu_load_percent = g.load;

  s.fans = rows_of(payload, "fans");
  s.voltages = rows_of(payload, "voltages");
  s.all_temperatures = rows_of(payload, "all_temperatures");
  s.motherboard_temperatures = rows_of(payload, "motherboard_temperatures");
  s.controls = rows_of(payload, "controls");
  s.hardware = rows_of(payload, "hardware");
  s.cpu_sensors = rows_of(payload, "cpu_sensors");

  s.source = nonempty_text(payload, "source").value_or(std::string(kLibreSource));
  s.oem_source = nonempty_text(payload, "oem_source").value_or("");
  s.pawnio_installed = flag_member(payload, "pawnio_installed");
  s.pawnio_loaded = flag_member(payload, "pawnio_loaded");
  // A hint of blanks only is left unset.
  if (const Json& hint = member_or_null(payload, "cpu_temperature_hint"); hint.is_string()) {
    std::string t = common::trim(hint.get_ref<const std::string&>());
    if (!t.empty()) s.cpu_temperature_hint = std::move(t);
  }

  // The maximum clock takes no part here, so a payload with that figure alone does not count as
  // having CPU values.
  const bool cpu_value = nonzero(s.cpu_package_temperature_c) ||
                         nonzero(s.cpu_max_core_temperature_c) ||
                         nonzero(s.cpu_average_clock_mhz) || nonzero(s.cpu_package_power_w);
  const bool gpu_value = nonzero(g.temperature) || nonzero(g.clock) || nonzero(g.memory_clock) ||
                         nonzero(g.power) || nonzero(g.load);
  r.has_values = cpu_value || gpu_value || board_present(s);
  r.payload_error = nonempty_text(payload, "error");
  // Moved last, because the lookups above hand out references into the payload.
  r.payload = std::move(payload);
  return r;
}

// Without an age, has_values alone decides. A reading exactly SENSOR_STALE_AFTER_S old is still
// available. The error is filled in only for an unavailable snapshot, and the bridge's own error
// goes before the payload's.
SensorSnapshot finish_snapshot(const StoredReading& reading, std::optional<double> age,
                               const std::optional<std::string>& bridge_error) {
  SensorSnapshot s = reading.base;
  s.age = age;
  s.available = reading.has_values && (!age || *age <= SENSOR_STALE_AFTER_S);
  if (!s.available) s.error = bridge_error ? bridge_error : reading.payload_error;
  return s;
}

SensorSnapshot derive_snapshot(const SensorPayload& payload, std::optional<double> age,
                               const std::optional<std::string>& bridge_error) {
  return finish_snapshot(store_reading(payload), age, bridge_error);
}

}  // namespace detail

Json to_json(const SensorSnapshot& s) {
  auto rows = [](const std::vector<SensorRow>& list) {
    Json a = Json::array();
    for (const auto& r : list) a.push_back(to_json(r));
    return a;
  };
  // Each key is set on each call, whether or not there is a reading behind it.
  Json j = Json::object();
  j["cpu_package_temperature_c"] = common::opt(s.cpu_package_temperature_c);
  j["cpu_max_core_temperature_c"] = common::opt(s.cpu_max_core_temperature_c);
  j["cpu_average_clock_mhz"] = common::opt(s.cpu_average_clock_mhz);
  j["cpu_max_clock_mhz"] = common::opt(s.cpu_max_clock_mhz);
  j["cpu_package_power_w"] = common::opt(s.cpu_package_power_w);
  j["gpu_temperature_c"] = common::opt(s.gpu_temperature_c);
  j["gpu_clock_mhz"] = common::opt(s.gpu_clock_mhz);
  j["gpu_memory_clock_mhz"] = common::opt(s.gpu_memory_clock_mhz);
  j["gpu_power_w"] = common::opt(s.gpu_power_w);
  j["gpu_load_percent"] = common::opt(s.gpu_load_percent);
  j["fans"] = rows(s.fans);
  j["voltages"] = rows(s.voltages);
  j["all_temperatures"] = rows(s.all_temperatures);
  j["motherboard_temperatures"] = rows(s.motherboard_temperatures);
  j["controls"] = rows(s.controls);
  j["hardware"] = rows(s.hardware);
  j["cpu_sensors"] = rows(s.cpu_sensors);
  j["source"] = s.source;
  j["oem_source"] = s.oem_source;
  j["pawnio_installed"] = common::opt(s.pawnio_installed);
  j["pawnio_loaded"] = common::opt(s.pawnio_loaded);
  j["cpu_temperature_hint"] = common::opt(s.cpu_temperature_hint);
  j["available"] = s.available;
  j["error"] = common::opt(s.error);
  j["age"] = common::opt(s.age);
  return j;
}

// ---- shared state -------------------------------------------------------------------------

void LibreSensorBridge::State::set_payload(SensorPayload payload,
                                           std::optional<std::string> error_text) {
  // The derivation runs before the lock: readers only ever wait for a pointer swap.
  const bool available =
      payload.is_object() && payload.contains("available") && detail::truthy(payload["available"]);
  // The available flag had to be read before this line, which moves the payload away.
  auto stored =
      std::make_shared<const detail::StoredReading>(detail::store_reading(std::move(payload)));
  // Taken after the conversion, so the age leaves out the time the conversion needed.
  const double at = now();
  std::lock_guard lock(mu);
  latest = std::move(stored);
  received_at = at;
  // A given text replaces the old error. Without one, the old error is cleared only by a payload
  // that calls itself available, so a failure message survives payloads that do not.
  if (error_text) {
    error = std::move(error_text);
  } else if (available) {
    error.reset();
  }
}

void LibreSensorBridge::State::set_error(std::string text) {
  std::lock_guard lock(mu);
  error = std::move(text);
}

void LibreSensorBridge::State::set_process(std::shared_ptr<detail::SensorChild> child) {
  std::lock_guard lock(mu);
  process = std::move(child);
}

bool LibreSensorBridge::State::stopped() {
  std::lock_guard lock(stop_mu);
  return stop;
}

// Sleeps for at most the given time and returns true as soon as stop is set. The predicate covers
// a stop raised before the wait as well as spurious wake-ups; negative times count as zero.
bool LibreSensorBridge::State::wait_stop(double seconds) {
  std::unique_lock lock(stop_mu);
  return stop_cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)),
                          [&] { return stop; });
}

SensorSnapshot LibreSensorBridge::State::snapshot() const {
  static const detail::StoredReading kNothing;
  std::shared_ptr<const detail::StoredReading> reading;
  std::optional<double> at;
  std::optional<std::string> err;
  {
    // Pointer, time and error are copied under one lock, so they belong together; the rest runs
    // without it.
    std::lock_guard lock(mu);
    reading = latest;
    at = received_at;
    err = error;
  }
  std::optional<double> age;
  // Keeps the age from going negative if the configured clock steps back.
  if (at) age = std::max(0.0, now() - *at);
  return detail::finish_snapshot(reading ? *reading : kNothing, age, err);
}

// Asks the child to end, and kills it if it has not done so in time. With a stubborn child this
// can take up to two terminate_wait_s periods, so it should not be called with a lock held.
void LibreSensorBridge::State::terminate_child(detail::SensorChild& child) const {
  if (child.exit_code()) return;
  child.terminate();
  if (child.wait(config.timing.terminate_wait_s)) return;
  child.kill();
  child.wait(config.timing.terminate_wait_s);
}

// ---- the bridge ---------------------------------------------------------------------------

LibreSensorBridge::LibreSensorBridge(BridgeConfig config)
    : state_(std::make_shared<State>(std::move(config))) {
  State& s = *state_;
  // The defaults and the first error are set before the thread starts, which is why no lock is
  // needed here.
  if (!s.config.clock) s.config.clock = common::steady_seconds;
  if (!s.config.helper_path && !s.config.monitor_path && !s.config.system_sensors) {
    s.error = std::string(bridge_text::kNotFound);
  }
  // The thread holds its own share of the state, so the state stays alive even if the bridge is
  // destroyed and the thread detached.
  s.thread = std::thread([state = state_] { state->run(); });
}

LibreSensorBridge::~LibreSensorBridge() {
  close();
  if (state_->thread.joinable() && state_->thread.get_id() != std::this_thread::get_id()) {
    // close() gives up after a time limit, but this join waits as long as the supervisor needs.
    state_->thread.join();
  } else if (state_->thread.joinable()) {
    state_->thread.detach();  // destroyed from its own supervisor: it is about to return
  }
}

SensorSnapshot LibreSensorBridge::snapshot() const { return state_->snapshot(); }

// Returns true once the supervisor has reported its end within close_wait_s. The result is false
// on a timeout, or when the supervisor itself is the caller, since it cannot wait for its own end.
// Stop is raised before the child is ended, so the flag is already visible when the child goes
// away.
bool LibreSensorBridge::close() {
  State& s = *state_;
  {
    std::lock_guard lock(s.stop_mu);
    s.stop = true;
  }
  s.stop_cv.notify_all();
  std::shared_ptr<detail::SensorChild> child;
  {
    // The pointer is copied out so that ending the child, which may take a while, does not hold up
    // snapshots.
    std::lock_guard lock(s.mu);
    child = s.process;
  }
  if (child) s.terminate_child(*child);
  if (s.thread.get_id() == std::this_thread::get_id()) return false;
  std::unique_lock lock(s.stop_mu);
  return s.stop_cv.wait_for(lock, std::chrono::duration<double>(s.config.timing.close_wait_s),
                            [&] { return s.finished; });
}

// ---- one bridge per process -----------------------------------------------------------------

namespace detail {

BridgeHolder::BridgeHolder(Factory factory) : factory_(std::move(factory)) {}

// The factory runs under the lock, so callers arriving together share one bridge; for the same
// reason the factory must not call back into this holder. After shutdown the result is null.
std::shared_ptr<LibreSensorBridge> BridgeHolder::get() {
  std::lock_guard lock(mu_);
  if (shut_down_) return nullptr;
  if (!bridge_) bridge_ = factory_();
  return bridge_;
}

void BridgeHolder::shutdown() {
  std::shared_ptr<LibreSensorBridge> bridge;
  {
    std::lock_guard lock(mu_);
    // Taken out under the lock and closed outside it, so get() can answer null at once during a
    // slow close. A second shutdown finds nothing to do.
    bridge = std::move(bridge_);
    bridge_.reset();
    shut_down_ = true;
  }
  if (!bridge) return;
  if (!bridge->close()) {
    // Its supervisor is stuck in a query that cannot be cut short; destroying the bridge would
    // wait for it, so it is left to the end of the process.
    new std::shared_ptr<LibreSensorBridge>(std::move(bridge));
  }
}

namespace {

std::mutex g_config_mu;
// Allocated and never destroyed, so it can still be used while the process exits. Callers must
// hold g_config_mu.
std::function<BridgeConfig()>& config_maker() {
  static auto* make = new std::function<BridgeConfig()>(process_bridge_config);
  return *make;
}

// The function-local statics the supervisor's derivations use are made before the exit hook is
// registered, so that they are destroyed only after the hook has stopped the supervisor.
void construct_statics() {
  Json p = Json::object();
  p["voltages"] = Json::array({{{"name", "+12V"}, {"value", 12.0}}});
  p["hardware"] = Json::array({{{"name", "nct6798"}, {"type", "SuperIO"}}});
  p["fans"] = Json::array({{{"name", "CPU Fan"}, {"rpm", 900}}});
  p["controls"] = Json::array({{{"name", "CPU Fan"}, {"value", 40}}});
  (void)store_reading(std::move(p));
}

// Declared ahead because the exit handler needs the holder and the holder's factory registers the
// handler.
BridgeHolder& process_holder();

void shutdown_process_bridge() { process_holder().shutdown(); }

BridgeHolder& process_holder() {
  // Never destroyed: exit handlers and late callers may still reach it.
  static auto* holder = new BridgeHolder([] {
    // The maker is copied under its lock and called after release, so a maker that itself takes
    // the lock does not block.
    std::function<BridgeConfig()> make;
    {
      std::lock_guard lock(g_config_mu);
      make = config_maker();
    }
    construct_statics();
    // The factory can run again if making the bridge threw; the flag keeps the hook from being
    // registered twice.
    static std::once_flag hook;
    std::call_once(hook, [] { std::atexit(shutdown_process_bridge); });
    return std::make_shared<LibreSensorBridge>(make());
  });
  return *holder;
}

}  // namespace

// Has an effect only before the bridge is first made; a later call changes the stored maker but
// not the running bridge.
void configure_process_bridge(std::function<BridgeConfig()> make_config) {
  std::lock_guard lock(g_config_mu);
  config_maker() = std::move(make_config);
}

}  // namespace detail

SensorSnapshot get_sensor_snapshot() {
  const auto bridge = detail::process_holder().get();
  if (!bridge) {
    SensorSnapshot s;
    s.error = std::string(bridge_text::kClosed);
    return s;
  }
  return bridge->snapshot();
}

BridgeConfig process_bridge_config() {
  BridgeConfig c;
  // This is not a template, so both branches must compile on every platform even though only one
  // runs.
  if constexpr (platform::kIsWindows) {
    c.helper_path = find_sensor_helper();
    c.monitor_path = find_libre_monitor();
    c.kill_stale_helpers = [] { kill_stale_sensor_helpers(); };
    c.query_monitor = [] { return query_libre_wmi(); };
    c.asus_fans = [] { return query_asus_fans(); };
  } else {
    // Setting this, even with default roots, also keeps the constructor from reporting that no
    // source was found.
    c.system_sensors = SystemSensorRoots{};
  }
  c.vendor_merge = [](const SensorPayload& payload) {
    // The merge works on a copy, leaving the caller's payload as it was.
    SensorPayload merged = payload;
    oem::augment_payload(merged);
    return merged;
  };
  c.is_admin = [] { return core::is_admin(); };
  return c;
}

}  // namespace orvo::core
