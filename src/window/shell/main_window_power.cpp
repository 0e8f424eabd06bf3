// The battery and charger readings kept current for the window's life. Each read runs on a thread
// of its own (they are slow: PowerShell and system queries); its whole record comes back to the
// UI thread and replaces the member there, so no reader of a member ever sees half a record.
// The next read is timed on the scheduler once the last one has come back.
#include "window/run/dispatcher.h"
#include "window/shell/main_window.h"

namespace orvo::window {

namespace {

template <class Record>
std::optional<Record> read_or_absent(const std::function<Record()>& read) {
  try {
    return read();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

void OrvoStressApp::fetch_health() {
  auto read = services_.read_health;
  UiDispatcher::instance().run<std::optional<inventory::BatteryHealth>>(
      this, [read]() { return read ? read_or_absent(read) : std::nullopt; },
      [this](std::optional<inventory::BatteryHealth> health) {
        battery_health_ = std::move(health);
        apply_battery_health();
      });
}

void OrvoStressApp::apply_battery_health() {
  if (run_->closing) return;
  if (!battery_health_) {
    // One retry chain, however many callers found the record missing.
    if (services_.has_battery && !health_retry_armed_) {
      health_retry_armed_ = true;
      scheduler_->post(kBatteryHealthRetryMs, [this] {
        health_retry_armed_ = false;
        apply_battery_health();
      });
    }
    return;
  }
  // A panel not built yet reads the health itself when it is.
  if (auto it = panels_.find("BATERIA"); it != panels_.end()) {
    try {
      it->second->apply_health(*battery_health_);
    } catch (...) {
    }
  }
}

void OrvoStressApp::battery_monitor_tick() {
  if (run_->closing || !services_.read_live) return;
  auto read = services_.read_live;
  UiDispatcher::instance().run<std::optional<inventory::BatteryLive>>(
      this, [read]() { return read_or_absent(read); },
      [this](std::optional<inventory::BatteryLive> live) {
        if (live) battery_live_ = live;  // a failed read keeps the last one
        if (!run_->closing)
          scheduler_->post(kBatteryLiveEveryMs, [this] { battery_monitor_tick(); });
      });
}

void OrvoStressApp::power_monitor_tick() {
  if (run_->closing || !services_.read_adapter_status) return;
  auto read = services_.read_adapter_status;
  UiDispatcher::instance().run<std::optional<inventory::AdapterStatus>>(
      this, [read]() { return read_or_absent(read); },
      [this](std::optional<inventory::AdapterStatus> status) {
        adapter_status_ = std::move(status);  // a failed read leaves it absent
        if (!run_->closing) scheduler_->post(kChargerEveryMs, [this] { power_monitor_tick(); });
      });
}

}  // namespace orvo::window
