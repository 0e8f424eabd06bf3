// The "CPU" tab: the processor's static data, the CPU stress profile chips, and the live load,
// clock and temperature with their charts, throttling, package power and fans. When the
// temperature cannot be read a yellow banner says why and what to do. The panel only displays;
// the run is the main window's. UI thread only; the sensor reading is the bridge's latest copy.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sensors/hardware.h"
#include "sensors/sensor_bridge.h"
#include "testpanels/panel_widgets.h"
#include "window/kit/base_panel.h"
#include "window/kit/charts.h"
#include "window/kit/inventory_cache.h"
#include "window/kit/settings_vars.h"

namespace orvo::testpanels {

// The latest sensor reading, or nothing when it cannot be had (a throw counts as nothing).
using SensorReader = std::function<std::optional<sensors::SensorSnapshot>()>;
SensorReader bridge_sensor_reader();

class CpuTestPanel : public window::BaseTestPanel {
 public:
  // The chips start on the settings' cpu_profile_var; a click goes to set_profile (the window's
  // switch, which repaints them through refresh_profile), or repaints them directly without one.
  CpuTestPanel(QWidget* parent, window::SystemInventoryFacade& inventory,
               window::SettingsVars* settings = nullptr,
               SensorReader read_sensors = bridge_sensor_reader(),
               std::function<void(const std::string&)> set_profile = {});

  void refresh_profile(const std::string& key) override { show_profile(key); }
  // A key of CPU_UI_PROFILES becomes the active profile (any other keeps it); the summary shown is
  // the given one, else the active profile's.
  void show_profile(const std::string& key, const std::optional<std::string>& summary = {});
  void clear_runtime() override;
  void update_live(const sensors::Snapshot& snapshot, const window::LiveExtra* extra) override;

  const std::string& active_profile() const { return chips_->active(); }
  ProfileChipBar* chips() const { return chips_; }
  window::LiveChart* load_chart() const { return load_chart_; }
  window::LiveChart* clock_chart() const { return clock_chart_; }
  window::LiveChart* temp_chart() const { return temp_chart_; }
  window::SpecGrid* specs() const { return specs_; }
  bool hint_shown() const { return hint_shown_; }

 private:
  void build_body(const inventory::CpuInfo& cpu);
  void show_hint(bool on);

  std::function<void(const std::string&)> set_profile_;
  SensorReader read_sensors_;
  ProfileChipBar* chips_ = nullptr;
  window::StatCard* load_card_ = nullptr;
  window::StatCard* clock_card_ = nullptr;
  window::StatCard* temp_card_ = nullptr;
  window::StatCard* throttle_card_ = nullptr;
  QLabel* meta_ = nullptr;
  QWidget* hint_wrap_ = nullptr;
  QFrame* hint_frame_ = nullptr;
  QLabel* hint_label_ = nullptr;
  bool hint_shown_ = false;
  window::SpecGrid* specs_ = nullptr;
  window::LiveChart* load_chart_ = nullptr;
  window::LiveChart* clock_chart_ = nullptr;
  window::LiveChart* temp_chart_ = nullptr;
};

}  // namespace orvo::testpanels
