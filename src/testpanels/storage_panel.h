// The "ARMAZENAMENTO" tab: the physical drives with their SMART view and logs, the writable
// volumes the storage test may use, their BitLocker state (lock marks, label endings, detail rows
// and the banner), the benchmark profile chips, the benchmark's progress and result, and the
// drive's own Short self-test. Drives, volumes and BitLocker states are loaded once, off the UI
// thread, at the first show. UI thread only, except get_devices_data / devices_data: the drive
// list is replaced as a whole immutable list, so the run's threads may read it from anywhere.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "testpanels/panel_widgets.h"
#include "testpanels/storage_view.h"
#include "window/kit/base_panel.h"
#include "window/kit/settings_vars.h"
#include "window/kit/test_views.h"

namespace orvo::testpanels {

// What the panel reads from the machine; every call blocks and runs off the UI thread. The
// defaults are subsystem 3's; tests hand in ones reading a stand-in smartctl.
struct StorageSources {
  std::function<std::vector<common::Json>()> list_devices;  // StorageDevice dictionaries
  std::function<std::vector<common::Json>()> list_volumes;  // BenchmarkVolume dictionaries
  std::function<BitLockerList(const std::optional<std::vector<std::string>>& roots)> list_bitlocker;
  std::function<common::Json(const common::Json& drive)> read_logs;  // a SmartDiag
  std::function<common::Json(const common::Json& drive)> run_short;  // a SelfTestRunResult
  std::function<common::Json(const common::Json& drive)> abort;      // a SelfTestAbortResult
  std::function<bool()> is_admin;                                    // asked at each paint
  static StorageSources system();
};

// A clickable text (chips and the self-test commands).
class ClickText : public QLabel {
 public:
  ClickText(const std::string& text, QWidget* parent, std::function<void()> on_click);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::function<void()> on_click_;
};

class StorageTestPanel : public window::BaseTestPanel {
 public:
  StorageTestPanel(QWidget* parent, window::SettingsVars* settings = nullptr,
                   StorageSources sources = StorageSources::system());

  void on_show() override;
  void refresh_profile(const std::string& key) override { show_profile(key); }
  void show_profile(const std::string& key, const std::string& summary = "");
  void clear_runtime() override;
  std::optional<std::string> selected_profile() const override;
  std::optional<std::string> selected_volume() const override;
  std::optional<std::vector<common::Json>> devices_data() const override {
    return get_devices_data();
  }
  std::optional<std::vector<common::Json>> bitlocker_data() const override {
    return get_bitlocker_data();
  }

  // The lists as loaded; a missing BitLocker list empties the panel's.
  void apply_storage(std::vector<common::Json> devices, std::vector<common::Json> volumes,
                     std::optional<BitLockerList> bitlocker = std::nullopt);
  void apply_smart_live(const common::Json& devices) override;
  void refresh_storage(const std::vector<common::Json>& devices,
                       const std::vector<common::Json>& volumes) override {
    apply_storage(devices, volumes, bitlocker_);
  }
  void set_progress(double percent, const std::string& phase) override;
  void set_benchmark_result(const common::Json& result) override;
  void show_storage_error(const std::string& message);

  std::vector<common::Json> get_devices_data() const;
  std::vector<common::Json> get_bitlocker_data() const;
  std::optional<common::Json> selected_disk() const;
  void refresh_smart_logs(bool background = false);
  void paint_smart_diag(const common::Json& diag);
  void on_fw_short();
  void on_fw_abort();
  void on_volume_selected();
  void paint_bitlocker_banner(const std::optional<diskevents::BitLockerVolume>& entry);

  bool storage_loaded() const { return storage_loaded_; }
  bool fw_busy() const { return fw_busy_; }
  const std::string& active_profile() const { return active_profile_; }
  ThemedTable* disk_table() const { return disk_table_; }
  QComboBox* volume_combo() const { return volume_combo_; }
  window::SpecGrid* details() const { return details_; }
  window::SpecGrid* bench_values() const { return bench_values_; }
  window::SpecGrid* fw_log() const { return fw_log_; }
  QLabel* fw_status() const { return fw_status_; }
  QLabel* chip(const std::string& key) const;
  QLabel* bitlocker_icon() const { return bitlocker_icon_; }
  QLabel* bitlocker_text() const { return bitlocker_text_; }
  QLabel* bitlocker_hint() const { return bitlocker_hint_; }
  QFrame* bitlocker_banner() const { return bitlocker_banner_; }
  window::StatCard* card(const std::string& caption) const;

 private:
  void build_body();
  void fill_table(const std::vector<common::Json>& devices);
  void show_disk(const common::Json& drive);
  void on_disk_select();
  void on_chip(const std::string& key);
  void set_banner(const BannerView& view);
  std::shared_ptr<const std::vector<common::Json>> devices() const;
  std::optional<diskevents::BitLockerVolume> chosen_entry() const;

  window::SettingsVars* settings_;
  StorageSources sources_;
  // Replaced whole, never edited: readers on other threads see the old list or the new one.
  std::atomic<std::shared_ptr<const std::vector<common::Json>>> devices_;
  std::vector<common::Json> volumes_;
  BitLockerList bitlocker_;
  std::string active_profile_ = "complete";
  bool storage_loaded_ = false;
  bool fw_busy_ = false;

  std::map<std::string, QLabel*> chips_;
  QLabel* chip_summary_ = nullptr;
  std::vector<window::StatCard*> cards_;
  window::StatCard* stat_health_ = nullptr;
  window::StatCard* stat_temp_ = nullptr;
  window::StatCard* stat_hours_ = nullptr;
  window::StatCard* stat_errors_ = nullptr;
  window::StatCard* stat_bitlocker_ = nullptr;
  window::StatCard* stat_iops_ = nullptr;
  window::StatCard* stat_lat_ = nullptr;
  window::StatCard* stat_status_ = nullptr;
  QLabel* meta_ = nullptr;
  QFrame* bitlocker_banner_ = nullptr;
  QLabel* bitlocker_icon_ = nullptr;
  QLabel* bitlocker_text_ = nullptr;
  QLabel* bitlocker_hint_ = nullptr;
  ThemedTable* disk_table_ = nullptr;
  QComboBox* volume_combo_ = nullptr;
  window::SpecGrid* bench_values_ = nullptr;
  window::SpecGrid* details_ = nullptr;
  window::SpecGrid* fw_log_ = nullptr;
  QLabel* fw_status_ = nullptr;
};

}  // namespace orvo::testpanels
