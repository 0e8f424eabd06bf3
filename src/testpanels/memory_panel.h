// The "MEMÓRIA" tab: the installed modules as the firmware describes them (read once, on the
// "RamSpdLoad" thread), the mixed-modules and mixed-capacity warnings, the RAM profile chips, the
// live memory use, and the RAM test's coverage, passes and errors from the workers' messages,
// which the window's dispatcher hands over whether the tab is shown or not. Its button opens the
// free-memory pop-up. UI thread only.
#pragma once

#include <QPushButton>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "engines/records/ram_run.h"
#include "testpanels/memory_panel_text.h"
#include "testpanels/panel_widgets.h"
#include "testpanels/ram_prep_popup.h"
#include "window/kit/base_panel.h"
#include "window/kit/charts.h"
#include "window/kit/inventory_cache.h"
#include "window/kit/settings_vars.h"

namespace orvo::testpanels {

class MemoryTestPanel : public window::BaseTestPanel {
 public:
  // The chips start on the settings' ram_profile_var; a click goes to set_profile (the window's
  // switch, which repaints them through refresh_profile), or repaints them directly without one.
  MemoryTestPanel(QWidget* parent, std::shared_ptr<window::SystemInventoryFacade> inventory,
                  window::SettingsVars* settings = nullptr, RamPrepHost prep = {},
                  std::function<void(const std::string&)> set_profile = {});

  void refresh_profile(const std::string& key) override { show_profile(key); }
  // A key of RAM_UI_PROFILES becomes the active profile (any other keeps it); the summary shown is
  // the given one, else the active profile's.
  void show_profile(const std::string& key, const std::optional<std::string>& summary = {});
  void clear_runtime() override;
  void update_live(const sensors::Snapshot& snapshot, const window::LiveExtra* extra) override;

  // One "ram_progress" / "ram_summary" payload; anything but an object changes nothing.
  void apply_ram_progress(const common::Json& progress) override;
  void apply_ram_progress(const engines::RamProgress& progress);
  void apply_ram_summary(const common::Json& summary) override;
  void apply_ram_summary(const engines::RamRunSummary& summary);

  // " Liberar memória  ": the free-memory pop-up over the window, placed at this panel's corner.
  RamPrepPopup* open_prepare_ram();

  // The inventory read's outcome on the UI thread (the "RamSpdLoad" thread hands it here).
  void apply_inventory(const inventory::RamSummary& summary);
  void apply_inventory_failure(const std::string& error);

  const std::string& active_profile() const { return chips_->active(); }
  ProfileChipBar* chips() const { return chips_; }
  QPushButton* free_button() const { return free_button_; }
  window::StatCard* card(const std::string& caption) const;
  window::LiveChart* usage_chart() const { return usage_chart_; }
  ModuleTable* module_table() const { return module_table_; }
  window::SpecGrid* detail() const { return detail_; }
  bool banner_shown() const { return banner_shown_; }
  QLabel* banner_label() const { return banner_label_; }
  int ram_errors() const { return ram_errors_; }

 private:
  void build_body();
  void show_module(std::size_t index);
  void show_banner(const std::string& text);
  void set_errors(int count);
  std::string meta_base() const { return ram_meta_base(texts_); }

  std::function<void(const std::string&)> set_profile_;
  RamPrepHost prep_;
  ProfileChipBar* chips_ = nullptr;
  QPushButton* free_button_ = nullptr;
  std::vector<window::StatCard*> cards_;
  window::StatCard* installed_ = nullptr;
  window::StatCard* in_use_ = nullptr;
  window::StatCard* modules_card_ = nullptr;
  window::StatCard* coverage_ = nullptr;
  window::StatCard* passes_ = nullptr;
  window::StatCard* errors_ = nullptr;
  QLabel* meta_ = nullptr;
  QWidget* banner_wrap_ = nullptr;
  QLabel* banner_label_ = nullptr;
  bool banner_shown_ = false;
  ModuleTable* module_table_ = nullptr;
  window::LiveChart* usage_chart_ = nullptr;
  window::SpecGrid* detail_ = nullptr;

  RamTexts texts_;
  std::vector<inventory::RamModule> modules_;
  int ram_errors_ = 0;
};

}  // namespace orvo::testpanels
