// The "GPU" tab: the graphics card and the logical VRAM regions its scan uses, the GPU profile
// chips and the optional Hard Stress choice, and during a run what the GPU worker reports (which
// graphics interfaces passed, the VRAM allocated and tested, the phase, every scan cycle and
// round) beside the live load, VRAM, temperature, power and clock. The run is the window's: its
// dispatcher calls the appliers below whether the tab is on screen or not. UI thread only.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "engines/records/gpu_messages.h"
#include "engines/records/mats_cycle.h"
#include "engines/records/vram_allocation.h"
#include "testpanels/hard_stress_menu.h"
#include "testpanels/panel_widgets.h"
#include "window/kit/base_panel.h"
#include "window/kit/charts.h"
#include "window/kit/inventory_cache.h"
#include "window/kit/settings_vars.h"

namespace orvo::testpanels {

class GpuTestPanel : public window::BaseTestPanel {
 public:
  // The chips start on, and then follow, the settings' gpu_profile_var; a click goes to
  // set_profile (the window's switch, which repaints them through refresh_profile). Hard Stress
  // picks also use ensure_duration, the window's run-duration adjustment.
  GpuTestPanel(QWidget* parent, window::SystemInventoryFacade& inventory,
               window::SettingsVars* settings = nullptr,
               std::function<void(const std::string&)> set_profile = {},
               std::function<void()> ensure_duration = {});
  ~GpuTestPanel() override;

  void refresh_profile(const std::string& key) override { show_profile(key); }
  // A key of GPU_PROFILES becomes the active profile (any other keeps it); the summary shows the
  // given text, or nothing.
  void show_profile(const std::string& key, const std::optional<std::string>& summary = {});

  // Engine "dx12" (or "d3d12", "directx12", "direct3d12"), "vulkan" or "opencl"; others ignored.
  void set_engine_status(const std::string& engine, const std::string& status,
                         const std::string& detail) override;
  // A record (phase or stage, label, detail or message, round or round_index) or a bare text.
  void set_gpu_phase(const common::Json& update) override;
  void set_gpu_phase(const engines::GpuPhaseUpdate& update);
  // Anything but a record is ignored.
  void set_gpu_allocation(const common::Json& allocation) override;
  void set_gpu_allocation(const engines::VramAllocation& allocation);
  // Accepted and not shown: the live figures come from update_live only.
  void set_gpu_telemetry(const common::Json& telemetry) override;
  // One scan cycle: the region table, the phase, the fault totals and the technical report.
  void set_mats_report(const common::Json& cycle) override;
  void set_mats_report(const engines::MatsCycle& cycle);
  // One row of the rounds table; the Portuguese keys padrao, cobertura and erros are read too.
  void append_mats_round(const common::Json& round) override;

  void clear_runtime() override;
  void update_live(const sensors::Snapshot& snapshot, const window::LiveExtra* extra) override;

  // The Hard Stress drop-down: opens (closing one still open), and its picks.
  void open_hard_stress_menu();
  void close_hard_stress_menu();
  void apply_hard_stress_option(const HardStressOption& option);
  void apply_hard_stress_scene(const std::string& scene);
  void sync_hard_stress_chip();

  // Engine key to its last full status text, "—" at first.
  const std::map<std::string, std::string>& engine_statuses() const { return engine_status_; }
  // The status text of an engine by any of its names; nothing for an engine without a cell.
  std::optional<std::string> engine_status(const std::string& engine) const override;
  const std::string& active_profile() const { return chips_->active(); }
  ProfileChipBar* chips() const { return chips_; }
  QLabel* engine_cell(const std::string& engine) const;
  QLabel* phase_label() const { return phase_label_; }
  QLabel* phase_detail() const { return phase_detail_; }
  // The position of GPU_PHASES painted as current; none when no segment is.
  std::optional<std::size_t> painted_phase() const { return painted_; }
  MatsGrid* mats_grid() const { return mats_grid_; }
  ThemedTable* rounds_tree() const { return rounds_tree_; }
  QPlainTextEdit* report_view() const { return report_; }
  window::SpecGrid* specs() const { return specs_; }
  QPushButton* hard_stress_button() const { return hs_button_; }
  QLabel* hard_stress_hint() const { return hs_hint_; }
  // The drop-down while it is open, else null.
  HardStressMenu* hard_stress_menu() const { return menu_ && menu_->isVisible() ? menu_ : nullptr; }
  int mats_rounds() const { return mats_rounds_; }
  std::int64_t vram_errors() const { return vram_errors_; }
  const std::array<window::LiveChart*, 4>& charts() const { return charts_; }

 private:
  void build_head();
  void build_body(const inventory::GpuInfo& gpu);
  void paint_phase(std::optional<std::size_t> at);
  void rebuild_meta();
  void show_allocation(const common::Json& allocation);
  HardStressHooks hooks() const;

  window::SettingsVars* settings_;
  std::function<void(const std::string&)> set_profile_;
  std::function<void()> ensure_duration_;
  ProfileChipBar* chips_ = nullptr;
  QPushButton* hs_button_ = nullptr;
  QLabel* hs_hint_ = nullptr;
  QPointer<HardStressMenu> menu_;
  std::map<std::string, std::string> engine_status_;
  std::map<std::string, QLabel*> engine_cells_;
  window::StatCard* stat_alloc_ = nullptr;
  window::StatCard* stat_tested_ = nullptr;
  window::StatCard* stat_coverage_ = nullptr;
  window::StatCard* stat_errors_ = nullptr;
  window::StatCard* stat_gpu_ = nullptr;
  window::StatCard* stat_temp_ = nullptr;
  window::StatCard* stat_power_ = nullptr;
  window::StatCard* stat_clock_ = nullptr;
  window::StatCard* stat_vram_ = nullptr;
  window::StatCard* stat_throttle_ = nullptr;
  window::StatCard* stat_round_ = nullptr;
  window::StatCard* stat_buffers_ = nullptr;
  QLabel* meta_ = nullptr;
  window::SpecGrid* specs_ = nullptr;
  QLabel* phase_label_ = nullptr;
  QLabel* phase_detail_ = nullptr;
  std::vector<std::pair<QFrame*, QLabel*>> segments_;
  std::optional<std::size_t> painted_;
  std::array<window::LiveChart*, 4> charts_{};
  MatsGrid* mats_grid_ = nullptr;
  ThemedTable* rounds_tree_ = nullptr;
  QPlainTextEdit* report_ = nullptr;
  int mats_rounds_ = 0;
  std::int64_t vram_errors_ = 0;
  std::int64_t repro_errors_ = 0;
  std::int64_t intermittent_errors_ = 0;
  std::optional<std::size_t> profile_watch_;
};

// The position in GPU_PHASES a reported phase stands for; none for an absent or unknown one.
std::optional<std::size_t> match_gpu_phase(std::string_view phase);

}  // namespace orvo::testpanels
