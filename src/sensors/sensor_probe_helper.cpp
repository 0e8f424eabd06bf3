#include "sensors/sensor_probe_helper.h"

#include <chrono>
#include <exception>
#include <thread>

#include "sensors/sensor_bridge.h"

namespace orvo::sensors::sensor_probe {
namespace {

using common::Json;

constexpr std::size_t kRowsKept = 40;

}  // namespace

Json detail::helper_member(const SensorSnapshot& s) {
  Json j = Json::object();
  j["ok"] = s.available;
  j["error"] = s.error ? Json(*s.error) : Json(nullptr);
  j["source"] = s.source;
  j["fans"] = rows_json(s.fans);
  j["controls"] = rows_json(s.controls);
  j["motherboard_temperatures"] = rows_json(s.motherboard_temperatures);
  j["cpu_package_temperature_c"] =
      s.cpu_package_temperature_c ? Json(*s.cpu_package_temperature_c) : Json(nullptr);
  j["all_temperatures"] = rows_json(s.all_temperatures, kRowsKept);
  j["cpu_sensors"] = rows_json(s.cpu_sensors, kRowsKept);
  return j;
}

Json detail::helper_unavailable(std::string_view error) {
  return Json{{"ok", false}, {"error", std::string(error)}, {"note", HELPER_UNAVAILABLE_NOTE}};
}

Json capture_sensor_helper() {
  try {
    detail::HelperWait wait;
    wait.clock = common::steady_seconds;
    wait.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
    const std::function<SensorSnapshot()> ask = [] { return get_sensor_snapshot(); };
    return detail::helper_member(detail::wait_for_reading(ask, wait));
  } catch (const std::exception& e) {
    return detail::helper_unavailable(e.what());
  }
}

}  // namespace orvo::sensors::sensor_probe
