// The contract of every tab panel: its key and accent, the four hooks the main window drives it
// by, the title row, KPI groups and status line every panel is laid out with, and the export of
// its visible texts for the workshop dump. A panel names the cards, grids and tables it exports
// (there is no reflection): cards made by kpi_groups are named by themselves, grids and tables by
// export_spec and export_tree, in the order the panel calls them. UI thread only.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json.h"
#include "inventory/battery.h"
#include "window/kit/settings_vars.h"
#include "window/kit/test_views.h"

namespace orvo::sensors {
struct Snapshot;
}

namespace orvo::window {

class SystemInventoryFacade;

// What the dashboard tick hands the shown panel beside the Snapshot. The members are kept as JSON
// until the tick that fills them lands.
struct LiveExtra {
  common::Json values = common::Json::object();
};

class BaseTestPanel : public QFrame {
 public:
  // key "BASE" and accent BLACK unless a panel gives its own.
  explicit BaseTestPanel(QWidget* parent, std::string key = "BASE",
                         std::string accent = std::string(BLACK));

  const std::string& key() const { return key_; }
  const std::string& accent() const { return accent_; }

  virtual void on_show() {}
  virtual void on_hide() {}
  virtual void update_live(const sensors::Snapshot& /*snapshot*/, const LiveExtra* /*extra*/) {}
  virtual void clear_runtime() {}
  // The profile chips follow the main window's profile switches.
  virtual void refresh_profile(const std::string& /*key*/) {}
  // The battery's health record, once the main window has read it.
  virtual void apply_health(const inventory::BatteryHealth& /*health*/) {}
  // The volume the storage test writes to; only the storage panel offers one.
  virtual std::optional<std::string> selected_volume() const { return std::nullopt; }
  // The storage benchmark's profile and the drives it compares (storage panel only).
  virtual std::optional<std::string> selected_profile() const { return std::nullopt; }
  virtual std::optional<std::vector<common::Json>> devices_data() const { return std::nullopt; }
  // The volumes' BitLocker states for the run report (storage panel only).
  virtual std::optional<std::vector<common::Json>> bitlocker_data() const { return std::nullopt; }

  // What a run's workers and watchers report, each handed to the panel of its domain as the
  // record's dictionary (the GPU, memory, storage and events panels take them).
  virtual void set_gpu_phase(const common::Json& /*phase*/) {}
  virtual void set_gpu_allocation(const common::Json& /*allocation*/) {}
  virtual void set_gpu_telemetry(const common::Json& /*telemetry*/) {}
  // A saved VRAM scan cycle (its texts included) and its row of the rounds table.
  virtual void set_mats_report(const common::Json& /*cycle*/) {}
  virtual void append_mats_round(const common::Json& /*round*/) {}
  virtual void set_engine_status(const std::string& /*engine*/, const std::string& /*status*/,
                                 const std::string& /*detail*/) {}
  // The engine's status text now shown; nothing when it shows none.
  virtual std::optional<std::string> engine_status(const std::string& /*engine*/) const {
    return std::nullopt;
  }
  virtual void apply_ram_progress(const common::Json& /*progress*/) {}
  virtual void apply_ram_summary(const common::Json& /*summary*/) {}
  virtual void set_progress(double /*percent*/, const std::string& /*phase*/) {}
  virtual void apply_smart_live(const common::Json& /*devices*/) {}
  virtual void set_benchmark_result(const common::Json& /*result*/) {}
  virtual void update_session_whea(const common::Json& /*events*/) {}
  // The drives and volumes listed again by a workshop dump; the storage panel keeps its
  // BitLocker marks.
  virtual void refresh_storage(const std::vector<common::Json>& /*devices*/,
                               const std::vector<common::Json>& /*volumes*/) {}
  // The Completo run's stages (Completo panel only): status by stage, the stage shown running, a
  // detail ("" keeps the line) and the overall progress in percent (none keeps the bar).
  virtual void set_stages(const std::vector<std::pair<std::string, std::string>>& /*statuses*/,
                          const std::optional<std::string>& /*active*/,
                          const std::string& /*detail*/, std::optional<double> /*progress*/) {}

  // The panel's texts: panel, kpis, specs, trees, then meta and hint when the panel has them.
  // Never throws: a member that cannot be read is left out.
  common::Json export_ui_snapshot() const;
  // The table the panel exports under name; null when it exports none by that name.
  QTreeWidget* exported_tree(const std::string& name) const;

  // Set by the workshop dump around its forced update.
  bool force_live = false;

 protected:
  using Kpi = std::tuple<std::string, std::string, std::string>;  // caption, value, accent
  using KpiGroup = std::pair<std::string, std::vector<Kpi>>;

  void title_row(const std::string& title);
  // One row of groups side by side; the cards of each group in the given order.
  std::vector<std::vector<StatCard*>> kpi_groups(const std::vector<KpiGroup>& groups);
  // The status line; kept off screen, exported as meta.
  QLabel* meta_line(const std::string& text = "");
  // The CPU panel's temperature hint; exported while it is on screen.
  void set_temp_hint_label(QLabel* label) { temp_hint_label_ = label; }

  void export_card(StatCard* card);
  void export_spec(const std::string& name, SpecGrid* grid);
  void export_tree(const std::string& name, QTreeWidget* tree);

  // The column the panel's content goes into, below what the helpers added.
  QVBoxLayout* column() const { return column_; }

 private:
  struct Export {
    enum class Kind { card, spec, tree } kind;
    std::string name;
    QPointer<QWidget> widget;
  };

  std::string key_, accent_;
  QVBoxLayout* column_ = nullptr;
  std::vector<Export> exports_;
  QPointer<QLabel> meta_line_;
  QPointer<QLabel> temp_hint_label_;
};

// A table's export: its column headings and one object per row, heading to cell; a cell that is
// a whole decimal number is a number, any other a text.
common::Json tree_snapshot(const QTreeWidget& tree);

struct PanelContext {
  QWidget* host = nullptr;
  std::shared_ptr<SystemInventoryFacade> inventory;
  bool has_battery = false;
  // The panels built so far, by key (the Completo panel reads the test panels it summarises).
  std::map<std::string, BaseTestPanel*>* panels = nullptr;
  // The window's settings the panels show; may be null.
  SettingsVars* settings = nullptr;
  // The window's profile switches a panel's chips call; the window then repaints the chips
  // through refresh_profile. Empty where no window is behind the panel.
  std::function<void(const std::string&)> set_cpu_profile, set_ram_profile, set_gpu_profile;
  // The window's run-duration adjustment after a Hard Stress choice.
  std::function<void()> ensure_gpu_duration_for_hard_stress;
};

using PanelConstructor = std::function<BaseTestPanel*(const PanelContext&)>;

// The constructor of each tab's panel, in registration order; filled by the panel factory.
class PanelRegistry {
 public:
  void add(std::string key, PanelConstructor make);
  const PanelConstructor* find(const std::string& key) const;
  std::vector<std::string> keys() const;

 private:
  std::vector<std::pair<std::string, PanelConstructor>> entries_;
};

}  // namespace orvo::window
