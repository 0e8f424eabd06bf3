// Inside the sensor bridge: the derivation of a snapshot from a stored payload, the reading of
// the helper's output lines, the mailboxes between the stream readers and the supervisor, the
// in-process reader of hwmon and powercap, and the bridge's shared state. Not for other modules.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/elevation.h"
#include "sensors/sensor_bridge.h"
#include "sensors/sensor_bridge_child.h"

namespace orvo::sensors::detail {

// A payload together with everything its snapshots share; built once when it is stored, so
// asking for a snapshot only copies.
struct StoredReading {
  SensorPayload payload = SensorPayload::object();
  SensorSnapshot base{};    // every field but available, error and age
  bool has_values = false;  // a CPU, GPU or board value
  std::optional<std::string> payload_error{};
};
StoredReading store_reading(SensorPayload payload);
SensorSnapshot finish_snapshot(const StoredReading& reading, std::optional<double> age,
                               const std::optional<std::string>& bridge_error);

// One output line of the helper, as the supervisor acts on it.
struct HelperLine {
  enum class Kind { life, progress, payload };
  Kind kind = Kind::life;
  std::string phase{};                              // progress: the phase text or "heartbeat"
  SensorPayload payload = SensorPayload::object();  // payload
};
// What a line means; nullopt for a line that is nothing at all (blank, or a JSON value that is
// not an object). Text that is not JSON is only a sign of life.
std::optional<HelperLine> classify_helper_line(std::string_view line);

// Items waiting between a stream reader and the supervisor. Only the newest item of each kind
// waits: a helper that writes faster than the supervisor stores (a slow vendor probe) leaves no
// backlog, and the order among the kinds that wait is kept.
template <typename T>
class NewestMailbox {
 public:
  enum class Pop { item, idle, end };

  void push(T item, int kind) {
    {
      std::lock_guard lock(mu_);
      for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->first == kind) {
          items_.erase(it);
          break;
        }
      }
      items_.emplace_back(kind, std::move(item));
    }
    cv_.notify_all();
  }
  // The stream has ended: after what waits, pop() answers `end`.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  Pop pop(T* out, double timeout_s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                 [&] { return !items_.empty() || closed_; });
    if (!items_.empty()) {
      *out = std::move(items_.front().second);
      items_.pop_front();
      return Pop::item;
    }
    return closed_ ? Pop::end : Pop::idle;
  }
  bool try_pop(T* out) { return pop(out, 0) == Pop::item; }
  bool empty() const {
    std::lock_guard lock(mu_);
    return items_.empty();
  }
  // The stream has ended and nothing waits.
  bool drained() const {
    std::lock_guard lock(mu_);
    return closed_ && items_.empty();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<int, T>> items_;
  bool closed_ = false;
};

// Longest line a reader keeps; a longer one is dropped whole.
inline constexpr std::size_t kMaxHelperLineBytes = 16u << 20;

// Reads a stream of the child line by line (UTF-8, bad bytes replaced) until it ends or
// `cancel` is set, handing each complete line to on_line; then closes our end.
void read_stream_lines(SensorChild& child, SensorChild::Stream stream,
                       const std::function<void(std::string&&)>& on_line,
                       const std::atomic<bool>& cancel);

// The in-process back-end: hwmon chips (temperatures, fans, voltages) and the package energy
// counters of powercap, as one payload. The package power needs two readings, so the first
// payload has none. Current kernels let only root read the counters: without root each package
// zone is listed among the hardware rows with that reason instead of vanishing.
class SystemSensorReader {
 public:
  SystemSensorReader(SystemSensorRoots roots, common::MonotonicClock clock,
                     std::function<bool()> is_root = platform::is_admin);
  SensorPayload read();

 private:
  std::optional<double> package_power();

  SystemSensorRoots roots_;
  common::MonotonicClock clock_;
  std::function<bool()> is_root_;
  std::vector<std::string> unreadable_zones_;  // package zones whose counter the last read missed
  struct Energy {
    double joules = 0;
    double range = 0;  // where the counter wraps
  };
  std::map<std::string, Energy> last_energy_;
  double last_energy_at_ = 0;
};

// How a hwmon chip's rows are kinded, by its driver name.
std::optional<std::string> hwmon_chip_kind(std::string_view chip);

}  // namespace orvo::sensors::detail

namespace orvo::sensors {

// Everything a bridge and its supervisor thread share. The supervisor holds it too, so it
// stays valid for a supervisor left running at process exit.
struct LibreSensorBridge::State {
  explicit State(BridgeConfig c) : config(std::move(c)) {}

  BridgeConfig config;

  // Guarded by mu, which is held only to read or replace them.
  mutable std::mutex mu;
  std::shared_ptr<const detail::StoredReading> latest;
  std::optional<double> received_at;
  std::optional<std::string> error;
  std::shared_ptr<detail::SensorChild> process;

  // The stop event, and the supervisor's end.
  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stop = false;
  bool finished = false;
  std::thread thread;

  // Touched by the supervisor thread only.
  SensorPayload asus_rows = SensorPayload::array();
  std::optional<double> last_asus_query;

  double now() const { return config.clock(); }
  void set_payload(SensorPayload payload, std::optional<std::string> error_text = std::nullopt);
  void set_error(std::string text);
  void set_process(std::shared_ptr<detail::SensorChild> child);
  bool stopped();
  // Waits up to `seconds` for the stop event; true when it is set.
  bool wait_stop(double seconds);
  SensorSnapshot snapshot() const;
  void terminate_child(detail::SensorChild& child) const;

  // The supervisor (sensor_bridge_supervisor.cpp).
  void run();
  void supervise();
  bool run_helper();
  bool consume_helper(detail::SensorChild& child);
  void run_started_monitor();
  void consume_monitor(detail::SensorChild& child);
  bool read_running_monitor();
  void run_system_sensors();
  SensorPayload vendor_merge(SensorPayload payload);
  SensorPayload merge_asus_fans(SensorPayload payload);
};

}  // namespace orvo::sensors
