// The bridge's supervisor thread: starts the sensor programs, reads them, merges the vendor probe
// into every reading, stores it and restarts the programs with a growing back-off. Every wait
// ends at once when the bridge is closed.
#include <algorithm>
#include <set>

#include "common/json.h"
#include "common/text.h"
#include "sensors/sensor_bridge_detail.h"

namespace orvo::sensors {

using common::Json;
using detail::HelperLine;
using detail::SensorChild;

namespace {

bool answer_available(const Json& answer) {
  return common::get_bool(answer, "available").value_or(false);
}

Json number_or_null(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

Json list_or_empty(const Json& answer, const char* key) {
  const Json* list = common::get_array(answer, key);
  return list ? *list : Json::array();
}

// A reading of the monitor the bridge started, with implausible values dropped.
Json monitor_payload(const Json& answer) {
  auto v = [&](const char* key) -> const Json& { return common::member_or_null(answer, key); };
  Json p = Json::object();
  p["available"] = true;
  p["source"] = kEmbeddedSource;
  p["cpu_package_temperature_c"] = number_or_null(sane_temp(v("cpu_package_temperature_c")));
  p["cpu_max_core_temperature_c"] = number_or_null(sane_temp(v("cpu_max_core_temperature_c")));
  p["cpu_average_clock_mhz"] =
      number_or_null(common::number_or_numeric_text(v("cpu_average_clock_mhz")));
  p["cpu_max_clock_mhz"] = number_or_null(common::number_or_numeric_text(v("cpu_max_clock_mhz")));
  p["cpu_package_power_w"] = number_or_null(sane_power(v("cpu_package_power_w")));
  for (const char* key : {"gpu_temperature_c", "gpu_clock_mhz", "gpu_memory_clock_mhz",
                          "gpu_power_w", "gpu_load_percent"}) {
    p[key] = number_or_null(common::number_or_numeric_text(v(key)));
  }
  for (const char* key : {"fans", "voltages", "all_temperatures", "motherboard_temperatures",
                          "controls", "hardware"}) {
    p[key] = list_or_empty(answer, key);
  }
  return p;
}

// Ends a child program however the reading ends, exceptions included.
struct ChildGuard {
  const LibreSensorBridge::State& state;
  SensorChild& child;
  ~ChildGuard() { state.terminate_child(child); }
};

// Stops and joins the two stream readers however the reading ends.
struct ReaderGuard {
  std::atomic<bool>& cancel;
  std::thread& out;
  std::thread& err;
  ~ReaderGuard() {
    cancel = true;
    if (out.joinable()) out.join();
    if (err.joinable()) err.join();
  }
};

}  // namespace

void LibreSensorBridge::State::run() {
  detail::name_this_thread("LibreHardwareMonitorBridge");
  try {
    supervise();
  } catch (...) {
    // Nothing leaves the supervisor's thread; the bridge keeps its last reading and error.
  }
  set_process(nullptr);
  {
    std::lock_guard lock(stop_mu);
    finished = true;
  }
  stop_cv.notify_all();
}

void LibreSensorBridge::State::supervise() {
  const BridgeTiming& t = config.timing;
  double backoff = t.first_backoff_s;
  while (!stopped()) {
    try {
      if (config.system_sensors) {
        run_system_sensors();
        break;
      }
      if (config.helper_path) {
        set_error(std::string(bridge_text::kPreparing));
        const bool delivered = run_helper();
        if (stopped()) break;
        if (delivered) {
          backoff = t.first_backoff_s;
          continue;
        }
        if (config.monitor_path) run_started_monitor();
      } else if (config.monitor_path) {
        if (read_running_monitor()) break;
        run_started_monitor();
      } else {
        break;
      }
    } catch (const std::exception& e) {
      set_error(e.what());
    } catch (...) {
      set_error("falha inesperada na leitura dos sensores");
    }
    set_process(nullptr);
    if (stopped()) break;
    if (config.on_backoff) config.on_backoff(backoff);
    if (wait_stop(backoff)) break;
    backoff = std::min(t.max_backoff_s, backoff * t.backoff_factor);
  }
}

bool LibreSensorBridge::State::run_helper() {
  if (config.kill_stale_helpers) config.kill_stale_helpers();
  std::string why;
  auto child = SensorChild::start({*config.helper_path, true, false}, &why);
  if (!child) {
    set_error(why);
    return false;
  }
  set_process(child);
  ChildGuard guard{*this, *child};
  return consume_helper(*child);
}

bool LibreSensorBridge::State::consume_helper(SensorChild& child) {
  const BridgeTiming& t = config.timing;
  detail::NewestMailbox<HelperLine> out_box;
  detail::NewestMailbox<std::string> err_box;
  std::atomic<bool> cancel{false};
  std::thread out_reader, err_reader;
  ReaderGuard readers{cancel, out_reader, err_reader};
  // Nothing a reader meets may leave its thread; the stream then simply counts as ended.
  out_reader = std::thread([&] {
    try {
      detail::read_stream_lines(
          child, SensorChild::Stream::out,
          [&](std::string&& line) {
            if (auto item = detail::classify_helper_line(line)) {
              const int kind = static_cast<int>(item->kind);
              out_box.push(std::move(*item), kind);
            }
          },
          cancel);
    } catch (...) {
    }
    out_box.close();
  });
  err_reader = std::thread([&] {
    try {
      detail::read_stream_lines(
          child, SensorChild::Stream::err,
          [&](std::string&& line) {
            std::string trimmed = common::trim(line);
            if (!trimmed.empty()) err_box.push(std::move(trimmed), 0);
          },
          cancel);
    } catch (...) {
    }
    err_box.close();
  });

  double life = now();
  bool delivered = false;
  bool hung = false;
  int polls_after_exit = 0;
  auto ended = [&] {
    // The output has ended, or the program has; an exit shortly after the end of its output
    // still counts as the program's own end.
    if (!delivered && child.wait(t.terminate_wait_s)) {
      set_error(bridge_text::ended_without_data(child.exit_code().value_or(-1)));
    }
  };
  while (!stopped()) {
    std::string err_line;
    while (err_box.try_pop(&err_line)) set_error(bridge_text::helper_stderr(err_line));
    if (out_box.drained()) {
      ended();
      break;
    }
    // A program that has ended while something it started still holds its output open: one
    // more wait for lines already written, then the run is over.
    if (child.exit_code() && out_box.empty() && polls_after_exit++ > 0) {
      ended();
      break;
    }
    HelperLine item;
    const auto got = out_box.pop(&item, t.line_wait_s);
    if (got == detail::NewestMailbox<HelperLine>::Pop::idle) {
      // Silence counts the same after the first payload: a hung helper must not leave its last
      // reading in place for ever.
      if (now() - life > t.no_data_timeout_s) {
        set_error(bridge_text::timeout_message(config.is_admin ? config.is_admin() : true));
        hung = true;
        break;
      }
      continue;
    }
    if (got == detail::NewestMailbox<HelperLine>::Pop::end) {
      ended();
      break;
    }
    life = now();
    switch (item.kind) {
      case HelperLine::Kind::life:
        break;
      case HelperLine::Kind::progress:
        set_error(bridge_text::progress(item.phase));
        break;
      case HelperLine::Kind::payload: {
        SensorPayload payload = std::move(item.payload);
        if (!payload.contains("available")) payload["available"] = true;
        payload["source"] = kEmbeddedSource;
        set_payload(vendor_merge(std::move(payload)));
        delivered = true;
        break;
      }
    }
  }
  return delivered && !hung;
}

void LibreSensorBridge::State::run_started_monitor() {
  std::string why;
  auto child = SensorChild::start({*config.monitor_path, false, true}, &why);
  if (!child) {
    set_error(why);
    return;
  }
  set_process(child);
  ChildGuard guard{*this, *child};
  consume_monitor(*child);
}

void LibreSensorBridge::State::consume_monitor(SensorChild& child) {
  const BridgeTiming& t = config.timing;
  const double started = now();
  bool stored = false;
  auto query = [&] { return config.query_monitor ? config.query_monitor() : Json::object(); };
  while (!stopped()) {
    if (child.exit_code()) {
      set_error(std::string(bridge_text::kMonitorEnded));
      return;
    }
    const Json answer = query();
    if (answer_available(answer)) {
      set_payload(vendor_merge(monitor_payload(answer)));
      stored = true;
    } else if (!stored && now() - started > t.monitor_grace_s) {
      Json again = query();
      if (answer_available(again)) {
        again["source"] = kLibreSource;
        set_payload(std::move(again));
        stored = true;
      } else {
        set_error(std::string(bridge_text::kMonitorNoTemperature));
      }
    }
    if (wait_stop(t.monitor_poll_s)) return;
  }
}

bool LibreSensorBridge::State::read_running_monitor() {
  if (!config.query_monitor) return false;
  Json answer = config.query_monitor();
  if (!answer_available(answer)) return false;
  // An instance already runs: it is read as it is, and never a second one started.
  do {
    if (answer_available(answer)) {
      answer["source"] = kLibreSource;
      set_payload(std::move(answer));
    }
    if (wait_stop(config.timing.monitor_poll_s)) break;
    answer = config.query_monitor();
  } while (true);
  return true;
}

void LibreSensorBridge::State::run_system_sensors() {
  detail::SystemSensorReader reader(*config.system_sensors, config.clock);
  do {
    try {
      set_payload(vendor_merge(reader.read()));
    } catch (const std::exception& e) {
      set_error(e.what());
    }
  } while (!wait_stop(config.timing.system_poll_s));
}

SensorPayload LibreSensorBridge::State::vendor_merge(SensorPayload payload) {
  if (!config.vendor_merge) return payload;
  try {
    return config.vendor_merge(payload);
  } catch (...) {
    return merge_asus_fans(std::move(payload));
  }
}

SensorPayload LibreSensorBridge::State::merge_asus_fans(SensorPayload payload) {
  const double t = now();
  if (!last_asus_query || t - *last_asus_query >= config.timing.asus_query_interval_s) {
    last_asus_query = t;
    try {
      const auto rows = config.asus_fans ? config.asus_fans() : std::vector<SensorRow>{};
      if (!rows.empty()) {
        asus_rows = rows_json(rows);
      }
    } catch (...) {
      // The last rows stay; the payload is stored either way.
    }
  }
  if (asus_rows.empty()) return payload;
  std::set<std::string> names;
  for (const auto& r : asus_rows) {
    if (const auto name = common::get_string(r, "name")) names.insert(common::to_lower(*name));
  }
  Json fans = Json::array();
  if (const Json* rows = common::get_array(payload, "fans")) {
    for (const auto& row : *rows) {
      if (!row.is_object()) continue;
      const std::string lower = common::to_lower(common::get_string(row, "name").value_or(""));
      if (!names.count(lower)) fans.push_back(row);
    }
  }
  for (const auto& r : asus_rows) fans.push_back(r);
  payload["fans"] = std::move(fans);
  return payload;
}

}  // namespace orvo::sensors
