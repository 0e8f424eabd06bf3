// A program whose own sensor bridge reads the stand-in helper named by its first argument, for
// the test of the bridge's end at process exit: it waits for the first reading, prints "ready"
// and returns from main with the helper still running.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "sensors/sensor_bridge.h"

int main(int argc, char** argv) {
  using namespace orvo::sensors;
  if (argc < 2) return 2;
  const std::string helper = argv[1];
  detail::configure_process_bridge([helper] {
    // The real configuration (with its vendor merge, whose state must outlive the exit
    // handlers), reading the stand-in helper.
    BridgeConfig c = process_bridge_config();
    c.system_sensors.reset();
    c.kill_stale_helpers = nullptr;
    c.helper_path = helper;
    c.is_admin = [] { return false; };
    return c;
  });
  for (int i = 0; i < 1000; ++i) {
    if (get_sensor_snapshot().available) {
      std::printf("ready\n");
      std::fflush(stdout);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 3;
}
