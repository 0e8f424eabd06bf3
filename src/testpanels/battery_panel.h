// The "BATERIA" tab: a monitor with no test of its own. It shows the battery's health, its live
// charge, voltage and rate with three charts, the charger's state with a warning banner and the
// remaining autonomy, and opens the Windows battery report in BatteryMetricsPopup. The first
// health read and the report load each run on a thread of their own and fill the panel when done,
// so building the tab never waits for the slow system queries. Without a battery it shows a notice
// and asks the system nothing. UI thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include "inventory/battery.h"
#include "inventory/windows_battery_report.h"
#include "testpanels/battery_metrics_popup.h"
#include "window/kit/base_panel.h"
#include "window/kit/charts.h"

namespace orvo::testpanels {

// The slow reads behind the panel, each run off the UI thread.
struct BatterySources {
  std::function<inventory::BatteryHealth()> read_health;
  std::function<inventory::WindowsBatteryReport()> windows_report;
  // This machine's battery readers and the report in its default folder.
  static BatterySources system();
};

class BatteryTestPanel : public window::BaseTestPanel {
 public:
  BatteryTestPanel(QWidget* parent, bool has_battery,
                   BatterySources sources = BatterySources::system());

  void apply_health(const inventory::BatteryHealth& health) override;
  void update_live(const sensors::Snapshot& snapshot, const window::LiveExtra* extra) override;

  // The view buttons, "Atualizar", and what they lead to.
  void show_report_view(const std::string& view);
  void refresh_windows_report();

  bool has_battery() const { return has_battery_; }
  bool health_loaded() const { return health_loaded_; }
  bool report_loading() const { return report_loading_; }
  const std::optional<inventory::WindowsBatteryReport>& windows_report() const {
    return win_report_;
  }
  window::StatCard* card(const std::string& caption) const;
  window::SpecGrid* health_grid() const { return health_; }
  QLabel* report_status() const { return report_status_; }
  QWidget* adapter_banner() const { return adapter_banner_; }
  QLabel* adapter_banner_label() const { return adapter_banner_label_; }
  BatteryMetricsPopup* metrics_popup() const { return metrics_popup_; }
  window::LiveChart* chart(int index) const;
  std::string meta_text() const;

 private:
  void build_without_battery();
  void build_with_battery();
  QWidget* build_left(QWidget* parent);
  QWidget* build_right(QWidget* parent);
  void start_health_read();
  void fill_first_health(const inventory::BatteryHealth& health);
  void set_banner(const std::optional<std::string>& warning);
  void ensure_windows_report(std::function<void(const inventory::WindowsBatteryReport&)> then);
  void on_windows_report(const inventory::WindowsBatteryReport& report,
                         const std::function<void(const inventory::WindowsBatteryReport&)>& then);
  void open_metrics_popup(const std::string& view, const inventory::WindowsBatteryReport& report);

  bool has_battery_;
  BatterySources sources_;
  bool health_loaded_ = false;
  bool health_applied_ = false;
  window::StatCard* stat_charge_ = nullptr;
  window::StatCard* stat_rate_ = nullptr;
  window::StatCard* stat_health_ = nullptr;
  window::StatCard* stat_wear_ = nullptr;
  window::StatCard* stat_cycles_ = nullptr;
  QLabel* meta_ = nullptr;
  QWidget* adapter_banner_ = nullptr;
  QLabel* adapter_banner_label_ = nullptr;
  bool adapter_banner_shown_ = false;
  window::SpecGrid* health_ = nullptr;
  QLabel* report_status_ = nullptr;
  std::optional<inventory::WindowsBatteryReport> win_report_;
  bool report_loading_ = false;
  QPointer<BatteryMetricsPopup> metrics_popup_;
  window::LiveChart* chart_pct_ = nullptr;
  window::LiveChart* chart_volt_ = nullptr;
  window::LiveChart* chart_rate_ = nullptr;
};

}  // namespace orvo::testpanels
