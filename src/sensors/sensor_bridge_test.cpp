#include "sensors/sensor_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sensors/sensor_bridge_detail.h"

namespace orvo::sensors {
namespace {

using common::Json;
using detail::derive_snapshot;

Json parse(const char* text) { return *common::parse_json(text); }

TEST(SensorSnapshotDerivation, CpuValuesKeepOnlyPlausibleReadings) {
  struct Case {
    const char* payload;
    std::optional<double> package, core, power;
  };
  const Case cases[] = {
      // An implausible package value gives way to the first CPU-like temperature row.
      {R"({"cpu_package_temperature_c": 130, "all_temperatures": [
           {"name": "GPU Core", "value": 66, "hardware": "NVIDIA GeForce RTX 3060"},
           {"name": "System", "value": 40, "hardware": "Nuvoton NCT6798D"},
           {"name": "CPU Package", "value": 71, "hardware": "Intel Core i7"}]})",
       71, std::nullopt, std::nullopt},
      {R"({"cpu_package_power_w": 0})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"cpu_package_power_w": 1500})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"cpu_package_power_w": "1000,0"})", std::nullopt, std::nullopt, 1000.0},
      {R"({"cpu_package_temperature_c": "62,5", "cpu_max_core_temperature_c": 4.9})", 62.5,
       std::nullopt, std::nullopt},
      {R"({"cpu_package_temperature_c": 5.0, "cpu_max_core_temperature_c": 125.0})", 5.0, 125.0,
       std::nullopt},
      {R"({"cpu_package_temperature_c": "nan", "cpu_max_core_temperature_c": true})", std::nullopt,
       std::nullopt, std::nullopt},
      // A row out of range is passed over for the next CPU-like one.
      {R"j({"all_temperatures": [{"name": "Core (Tctl/Tdie)", "value": 3},
           {"name": "Temp", "value": 58, "hardware": "AMD Ryzen 7 5800X"}]})j",
       58, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto s = derive_snapshot(parse(c.payload), 1.0, std::nullopt);
    EXPECT_EQ(s.cpu_package_temperature_c, c.package);
    EXPECT_EQ(s.cpu_max_core_temperature_c, c.core);
    EXPECT_EQ(s.cpu_package_power_w, c.power);
  }
}

TEST(SensorSnapshotDerivation, GpuGapsAreFilledFromRowsThatQualify) {
  struct Case {
    const char* payload;
    std::optional<double> temperature, clock, power, load;
  };
  const Case cases[] = {
      {R"({"gpu_sensors": [{"name": "GPU Memory", "type": "Clock", "value": 7000},
                          {"name": "GPU Core", "type": "Load", "value": 140},
                          {"name": "GPU Core", "type": "Clock", "value": 1800},
                          {"name": "GPU Core", "type": "Load", "value": 37},
                          {"name": "GPU Package", "type": "Power", "value": 2000},
                          {"name": "GPU Package", "type": "Power", "value": "95,5"},
                          {"name": "GPU Core", "type": "Temperature", "value": 61}]})",
       61, 1800, 95.5, 37},
      // Temperature rows of the GPU come first; an out-of-range one leaves the search open.
      {R"({"all_temperatures": [{"name": "GPU Hotspot", "value": 130, "hardware": "Radeon RX 6800"},
           {"name": "edge", "value": 56, "hardware": "amdgpu", "hardware_type": "Gpu"},
           {"name": "GPU Core", "value": 50, "hardware": "Radeon RX 6800"}],
          "gpu_sensors": [{"name": "GPU", "type": "Temperature", "value": 70}]})",
       56, std::nullopt, std::nullopt, std::nullopt},
      // A row named after the GPU that sits on the CPU is the CPU's.
      {R"({"all_temperatures": [{"name": "GPU Temp", "value": 48, "hardware": "AMD Ryzen 7 CPU"}]})",
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      // The payload's own values win.
      {R"({"gpu_temperature_c": 44, "gpu_load_percent": "0",
           "gpu_sensors": [{"name": "GPU", "type": "Temperature", "value": 70},
                           {"name": "GPU", "type": "Load", "value": 60}]})",
       44, std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto s = derive_snapshot(parse(c.payload), 1.0, std::nullopt);
    EXPECT_EQ(s.gpu_temperature_c, c.temperature);
    EXPECT_EQ(s.gpu_clock_mhz, c.clock);
    EXPECT_EQ(s.gpu_power_w, c.power);
    EXPECT_EQ(s.gpu_load_percent, c.load);
  }
}

TEST(SensorSnapshotDerivation, AvailableWhileFreshAndCarryingAValue) {
  const Json fans_only = parse(R"({"available": true, "error": "leitura parcial",
      "fans": [{"name": "CPU Fan", "rpm": 1200}, {"name": "Chassis Fan", "rpm": 800}]})");
  struct Case {
    const char* what;
    Json payload;
    std::optional<double> age;
    std::optional<std::string> bridge_error;
    bool available;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"two fan rows, 19.9 s old", fans_only, 19.9, "SensorHelper: x", true, std::nullopt},
      {"the same at 20.0 s", fans_only, 20.0, std::nullopt, true, std::nullopt},
      {"the same at 20.5 s, with the bridge's error", fans_only, 20.5, "SensorHelper: x", false,
       "SensorHelper: x"},
      {"the same at 20.5 s, with the payload's own error", fans_only, 20.5, std::nullopt, false,
       "leitura parcial"},
      {"nothing stored yet", Json::object(), std::nullopt, std::string(bridge_text::kPreparing),
       false, std::string(bridge_text::kPreparing)},
      {"a reading without any value", parse(R"({"available": true, "cpu_package_power_w": 0,
           "gpu_load_percent": 0, "fans": []})"),
       1.0, std::nullopt, false, std::nullopt},
      {"a GPU load alone", parse(R"({"gpu_load_percent": 12})"), 1.0, std::nullopt, true,
       std::nullopt},
      {"a board voltage alone", parse(R"({"voltages": [{"name": "+12V", "value": 12.1,
           "hardware": "Nuvoton NCT6798D"}]})"),
       1.0, std::nullopt, true, std::nullopt},
      {"a CPU core voltage alone", parse(R"({"voltages": [{"name": "Core #1 VID", "value": 1.2,
           "hardware": "AMD Ryzen 7 5800X", "hardware_type": "Cpu"}]})"),
       1.0, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto s = derive_snapshot(c.payload, c.age, c.bridge_error);
    EXPECT_EQ(s.available, c.available);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.age, c.age);
  }
  // A stale reading keeps its rows.
  const auto stale = derive_snapshot(fans_only, 20.5, std::nullopt);
  ASSERT_EQ(stale.fans.size(), 2u);
  EXPECT_EQ(stale.fans[1].name, "Chassis Fan");
  EXPECT_EQ(stale.fans[1].rpm, 800);
}

TEST(SensorSnapshotDerivation, LabelsFlagsAndHint) {
  auto s = derive_snapshot(parse(R"({"source": "", "pawnio_installed": true,
      "pawnio_loaded": 0, "cpu_temperature_hint": "  pawnio_not_loaded: reinicie o Windows  "})"),
                           1.0, std::nullopt);
  EXPECT_EQ(s.source, "LibreHardwareMonitor");
  EXPECT_EQ(s.oem_source, "");
  EXPECT_EQ(s.pawnio_installed, true);
  EXPECT_EQ(s.pawnio_loaded, false);
  EXPECT_EQ(s.cpu_temperature_hint, "pawnio_not_loaded: reinicie o Windows");

  s = derive_snapshot(parse(R"({"source": "LibreHardwareMonitor (embutido) + Lenovo+ACPI",
      "oem_source": "Lenovo+ACPI", "cpu_temperature_hint": "   "})"),
                      1.0, std::nullopt);
  EXPECT_EQ(s.source, "LibreHardwareMonitor (embutido) + Lenovo+ACPI");
  EXPECT_EQ(s.oem_source, "Lenovo+ACPI");
  EXPECT_EQ(s.pawnio_installed, std::nullopt);
  EXPECT_EQ(s.cpu_temperature_hint, std::nullopt);

  // Anything but an object is an empty reading.
  s = derive_snapshot(parse("[1, 2]"), std::nullopt, std::nullopt);
  EXPECT_EQ(s, SensorSnapshot{});
}

TEST(SensorSnapshotDerivation, JsonFieldsInOrder) {
  SensorSnapshot s;
  s.fans.push_back(SensorRow{.name = "CPU Fan", .rpm = 900.0});
  s.cpu_package_temperature_c = 61.0;
  s.age = 1.5;
  const Json j = to_json(s);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  const std::vector<std::string> expected = {"cpu_package_temperature_c",
                                             "cpu_max_core_temperature_c",
                                             "cpu_average_clock_mhz",
                                             "cpu_max_clock_mhz",
                                             "cpu_package_power_w",
                                             "gpu_temperature_c",
                                             "gpu_clock_mhz",
                                             "gpu_memory_clock_mhz",
                                             "gpu_power_w",
                                             "gpu_load_percent",
                                             "fans",
                                             "voltages",
                                             "all_temperatures",
                                             "motherboard_temperatures",
                                             "controls",
                                             "hardware",
                                             "cpu_sensors",
                                             "source",
                                             "oem_source",
                                             "oem_manufacturer",
                                             "pawnio_installed",
                                             "pawnio_loaded",
                                             "cpu_temperature_hint",
                                             "available",
                                             "error",
                                             "age"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(common::dump(j["fans"]), R"([{"name": "CPU Fan", "rpm": 900.0}])");
  EXPECT_TRUE(j["cpu_max_core_temperature_c"].is_null());
  EXPECT_EQ(j["age"], 1.5);
}

TEST(SensorSnapshotDerivation, JsonReadsBackWhatItWrote) {
  auto s = derive_snapshot(parse(R"({"cpu_package_temperature_c": 61,
      "fans": [{"name": "CPU Fan", "rpm": 900}], "oem_source": "Lenovo+ACPI",
      "oem_manufacturer": "LENOVO", "pawnio_installed": false,
      "cpu_temperature_hint": "pawnio_missing"})"),
                           2.0, std::nullopt);
  EXPECT_EQ(s.oem_manufacturer, "LENOVO");
  EXPECT_EQ(sensor_snapshot_from_json(to_json(s)), s);
  s.error = "SensorHelper demorou";
  s.available = false;
  s.age = std::nullopt;
  EXPECT_EQ(sensor_snapshot_from_json(to_json(s)), s);
  // Wrong types read as absent; anything but an object is an empty snapshot.
  const auto odd = sensor_snapshot_from_json(parse(R"({"available": "yes", "fans": 3})"));
  EXPECT_FALSE(odd.available);
  EXPECT_TRUE(odd.fans.empty());
  EXPECT_EQ(sensor_snapshot_from_json(parse("[1]")), SensorSnapshot{});
}

TEST(SensorHelperLines, EachLineIsLifeProgressPayloadOrNothing) {
  using Kind = detail::HelperLine::Kind;
  struct Case {
    const char* line;
    std::optional<Kind> kind;
    const char* phase;
  };
  const Case cases[] = {
      {"", std::nullopt, ""},
      {"   \r", std::nullopt, ""},
      {"[1, 2]", std::nullopt, ""},
      {"42", std::nullopt, ""},
      {R"("texto")", std::nullopt, ""},
      {"Iniciando driver...", Kind::life, ""},
      {R"({"phase": "driver")", Kind::life, ""},
      {R"(  {"phase": "driver"}  )", Kind::progress, "driver"},
      {R"({"heartbeat": true})", Kind::progress, "heartbeat"},
      {R"({"heartbeat": 1, "phase": ""})", Kind::progress, "heartbeat"},
      {R"({"heartbeat": true, "phase": 3})", Kind::progress, "3"},
      {R"({"heartbeat": false, "phase": "", "cpu_package_temperature_c": 50})", Kind::payload, ""},
      {R"({"phase": null})", Kind::payload, ""},
      {R"({})", Kind::payload, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = detail::classify_helper_line(c.line);
    ASSERT_EQ(got.has_value(), c.kind.has_value());
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind);
    EXPECT_EQ(got->phase, c.phase);
  }
  const auto payload = detail::classify_helper_line(R"({"cpu_package_temperature_c": 50})");
  EXPECT_EQ(payload->payload["cpu_package_temperature_c"], 50);
}

TEST(SensorHelperLines, ErrorTexts) {
  EXPECT_EQ(bridge_text::progress("driver"), "SensorHelper: inicializando (driver)...");
  EXPECT_EQ(bridge_text::ended_without_data(3), "SensorHelper encerrou sem dados (código 3)");
  EXPECT_EQ(bridge_text::timeout_message(true), bridge_text::kRing0Timeout);
  EXPECT_EQ(bridge_text::timeout_message(false), bridge_text::kAdminTimeout);
  // 180 characters, not bytes.
  std::string line;
  for (int i = 0; i < 300; ++i) line += "é";
  const std::string cut = bridge_text::helper_stderr(line);
  EXPECT_EQ(cut, "SensorHelper: " + line.substr(0, 360));
}

TEST(NewestMailbox, OnlyTheNewestOfEachKindWaitsInArrivalOrder) {
  detail::NewestMailbox<std::string> box;
  box.push("payload 1", 2);
  box.push("progress a", 1);
  box.push("payload 2", 2);
  box.push("payload 3", 2);
  box.close();
  std::string got;
  EXPECT_EQ(box.pop(&got, 0), detail::NewestMailbox<std::string>::Pop::item);
  EXPECT_EQ(got, "progress a");
  EXPECT_EQ(box.pop(&got, 0), detail::NewestMailbox<std::string>::Pop::item);
  EXPECT_EQ(got, "payload 3");
  EXPECT_TRUE(box.drained());
  EXPECT_EQ(box.pop(&got, 0), detail::NewestMailbox<std::string>::Pop::end);
}

TEST(NewestMailbox, AWaitingReaderWakesForAnItem) {
  detail::NewestMailbox<int> box;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    box.push(7, 0);
  });
  int got = 0;
  EXPECT_EQ(box.pop(&got, 10.0), detail::NewestMailbox<int>::Pop::item);
  EXPECT_EQ(got, 7);
  writer.join();
  EXPECT_EQ(box.pop(&got, 0.01), detail::NewestMailbox<int>::Pop::idle);
}

TEST(BridgeHolder, TwoThreadsAskingFirstAtOnceGetOneBridge) {
  std::atomic<int> made{0};
  detail::BridgeHolder holder([&] {
    ++made;
    // A slow construction (the tool search) widens the window for a second one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    BridgeConfig c;  // neither program: the supervisor ends at once
    return std::make_shared<LibreSensorBridge>(std::move(c));
  });
  std::shared_ptr<LibreSensorBridge> a, b;
  std::atomic<bool> go{false};
  std::thread t1([&] {
    while (!go) std::this_thread::yield();
    a = holder.get();
  });
  std::thread t2([&] {
    while (!go) std::this_thread::yield();
    b = holder.get();
  });
  go = true;
  t1.join();
  t2.join();
  EXPECT_EQ(made, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->snapshot().error, bridge_text::kNotFound);

  holder.shutdown();
  EXPECT_EQ(holder.get(), nullptr);
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace orvo::sensors
