/*
 * Keeps the latest sensor reading for the whole process and hands out snapshots of it without
 * making callers wait for a query. A supervisor thread shares a State object with the bridge; mu
 * guards the reading, error and child process, and stop_mu guards the stop and finished flags.
 * Closing sets stop, ends the child and waits a limited time for the supervisor. One holder
 * creates the process-wide bridge on first use and, once shut down, never creates another.
 */
#include "sensors/sensor_bridge.h"

#include <algorithm>
#include <cstdlib>

#include "common/json.h"
#include "common/text.h"
#include "platform/powershell.h"
#include "sensors/oem_probe.h"
#include "sensors/sensor_bridge_detail.h"

namespace orvo::sensors {

using common::Json;

namespace bridge_text {

std::string progress(std::string_view phase) {
  return "SensorHelper: inicializando (" + std::string(phase) + ")...";
}

std::string helper_stderr(std::string_view line) {
  // The limit counts code points, not bytes, so a multi-byte character isn't cut in half.
  return "SensorHelper: " + common::cut_codepoints(line, 180);
}

std::string ended_without_data(int code) {
  return "SensorHelper encerrou sem dados (código " + std::to_string(code) + ")";
}

std::string timeout_message(bool admin) {
  return std::string(admin ? kRing0Timeout : kAdminTimeout);
}

}  // namespace bridge_text

// ---- shared state -------------------------------------------------------------------------

void LibreSensorBridge::State::set_payload(SensorPayload payload,
                                           std::optional<std::string> error_text) {
  // The derivation runs before the lock: readers only ever wait for a pointer swap.
  const bool available = common::truthy(common::member_or_null(payload, "available"));
  // available has to be read before this line, because the payload is moved from here.
  auto stored =
      std::make_shared<const detail::StoredReading>(detail::store_reading(std::move(payload)));
  const double at = now();
  std::lock_guard lock(mu);
  latest = std::move(stored);
  received_at = at;
  // A given text always wins. Without one, an available reading clears the old error, while an
  // unavailable one leaves it standing so that the cause isn't lost.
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

// Sleeps for up to the given time and returns true once stop is set. Negative times count as zero,
// and the predicate keeps a spurious wake-up from ending the sleep early.
bool LibreSensorBridge::State::wait_stop(double seconds) {
  std::unique_lock lock(stop_mu);
  return stop_cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)),
                          [&] { return stop; });
}

SensorSnapshot LibreSensorBridge::State::snapshot() const {
  // Stands in until the first reading arrives. It is never destroyed, so a snapshot taken during
  // process exit can still use it.
  static const auto& kNothing = *new detail::StoredReading();
  std::shared_ptr<const detail::StoredReading> reading;
  std::optional<double> at;
  std::optional<std::string> err;
  {
    // Only copies are made under the lock. The shared pointer keeps this reading alive even if
    // set_payload replaces it while finish_snapshot works.
    std::lock_guard lock(mu);
    reading = latest;
    at = received_at;
    err = error;
  }
  std::optional<double> age;
  if (at) age = std::max(0.0, now() - *at);
  return detail::finish_snapshot(reading ? *reading : kNothing, age, err);
}

// Asks first and kills only if the child outlasts terminate_wait_s. With the second wait, a call
// can take about twice that time, so no lock should be held around it.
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
  // The config is completed before the thread starts, so the supervisor reads it without a lock.
  if (!s.config.clock) s.config.clock = common::steady_seconds;
  if (!s.config.helper_path && !s.config.monitor_path && !s.config.system_sensors) {
    s.error = std::string(bridge_text::kNotFound);
  }
  // The thread holds its own reference to the state, which therefore outlives the bridge if the
  // destructor has to detach.
  s.thread = std::thread([state = state_] { state->run(); });
}

LibreSensorBridge::~LibreSensorBridge() {
  close();
  // A thread can't join itself, and destroying a joinable std::thread ends the process, so one of
  // the two branches must run.
  if (state_->thread.joinable() && state_->thread.get_id() != std::this_thread::get_id()) {
    state_->thread.join();
  } else if (state_->thread.joinable()) {
    state_->thread.detach();  // destroyed from its own supervisor: it is about to return
  }
}

SensorSnapshot LibreSensorBridge::snapshot() const { return state_->snapshot(); }

bool LibreSensorBridge::close() {
  State& s = *state_;
  {
    // stop is set under the waiters' mutex; otherwise a supervisor between its check and its sleep
    // could miss the notification.
    std::lock_guard lock(s.stop_mu);
    s.stop = true;
  }
  s.stop_cv.notify_all();
  std::shared_ptr<detail::SensorChild> child;
  {
    std::lock_guard lock(s.mu);
    // Copied under the lock and ended outside it, so snapshots aren't held up while the child is
    // given time to exit.
    child = s.process;
  }
  if (child) s.terminate_child(*child);
  // The supervisor can't wait for its own end, so false here means not finished yet.
  if (s.thread.get_id() == std::this_thread::get_id()) return false;
  std::unique_lock lock(s.stop_mu);
  return s.stop_cv.wait_for(lock, std::chrono::duration<double>(s.config.timing.close_wait_s),
                            [&] { return s.finished; });
}

// ---- one bridge per process -----------------------------------------------------------------

namespace detail {

BridgeHolder::BridgeHolder(Factory factory) : factory_(std::move(factory)) {}

std::shared_ptr<LibreSensorBridge> BridgeHolder::get() {
  // Held while the factory runs, so simultaneous first callers share one bridge.
  std::lock_guard lock(mu_);
  if (shut_down_) return nullptr;
  if (!bridge_) bridge_ = factory_();
  return bridge_;
}

void BridgeHolder::shutdown() {
  std::shared_ptr<LibreSensorBridge> bridge;
  {
    std::lock_guard lock(mu_);
    // The bridge is taken out under the lock and closed after it is released; get returns null
    // meanwhile. A second shutdown finds nothing to close.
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

BridgeHolder& process_holder() {
  // Never destroyed: exit handlers and late callers may still reach it.
  static auto* holder = new BridgeHolder([] {
    std::function<BridgeConfig()> make;
    {
      std::lock_guard lock(g_config_mu);
      // Copied so that the maker runs without g_config_mu held.
      make = config_maker();
    }
    construct_statics();
    static std::once_flag hook;
    std::call_once(hook, [] { std::atexit(close_process_bridge); });
    return std::make_shared<LibreSensorBridge>(make());
  });
  return *holder;
}

}  // namespace

// Takes effect only if called before the first snapshot, since the holder asks for a configuration
// once, when it creates the bridge.
void configure_process_bridge(std::function<BridgeConfig()> make_config) {
  std::lock_guard lock(g_config_mu);
  config_maker() = std::move(make_config);
}

}  // namespace detail

SensorSnapshot get_sensor_snapshot() {
  // This reference keeps the bridge alive if another thread shuts the holder down during the call.
  const auto bridge = detail::process_holder().get();
  if (!bridge) {
    SensorSnapshot s;
    s.error = std::string(bridge_text::kClosed);
    return s;
  }
  return bridge->snapshot();
}

void close_process_bridge() { detail::process_holder().shutdown(); }

BridgeConfig process_bridge_config() {
  BridgeConfig c;
  if constexpr (platform::kIsWindows) {
    c.helper_path = find_sensor_helper();
    c.monitor_path = find_libre_monitor();
    c.kill_stale_helpers = [] { kill_stale_sensor_helpers(); };
    c.query_monitor = [] { return query_libre_wmi(); };
    c.asus_fans = [] { return query_asus_fans(); };
  } else {
    // Setting this also keeps the constructor from reporting that no sensor source was found.
    c.system_sensors = SystemSensorRoots{};
  }
  c.vendor_merge = [](const SensorPayload& payload) {
    // The argument is const and augment_payload changes its input in place, so it works on a copy.
    SensorPayload merged = payload;
    oem::augment_payload(merged);
    return merged;
  };
  c.is_admin = [] { return sensors::is_admin(); };
  return c;
}

}  // namespace orvo::sensors
