// The settings dialog "Configuração": seven scrollable tabs whose controls are bound to the main
// window's settings values, so an edit takes effect at once and nothing is saved or undone on
// closing. Modal for the program while it is open, yet never blocks its caller. The "Relatório"
// tab edits the results channel the main window keeps (config_dialog_pairing.h). UI thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QRect>
#include <QSpinBox>
#include <QTabWidget>
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "window/kit/base_panel.h"
#include "window/kit/settings_vars.h"

namespace orvo::window {

class ResultsChannel;

// What the dialog reaches of the window that opens it: the settings its controls are bound to,
// the profile switches, the GPU list, the results channel and a few commands. UI thread only.
class ConfigHost {
 public:
  virtual QWidget* host_window() = 0;
  virtual SettingsVars& settings() = 0;
  virtual const std::vector<std::string>& gpus() const = 0;
  virtual const std::map<std::string, BaseTestPanel*>& panels() const = 0;
  // The results channel, which outlives the dialog with its pairing.
  virtual ResultsChannel& results_channel() = 0;
  virtual void apply_cpu_profile(const std::string& key) = 0;
  virtual void set_ram_profile(const std::string& key) = 0;
  // Not the full switch: the GPU tab's chips and Hard Stress settings stay as they are.
  virtual void apply_gpu_profile(const std::string& key) = 0;
  virtual void check_for_updates(bool manual) = 0;
  // The workshop profile dialog, above over (which it must not be blocked by); one at a time.
  virtual void open_user_panel(QWidget* over) = 0;

 protected:
  ~ConfigHost() = default;
};

inline constexpr std::string_view CONFIG_ACCENT = "#059669";
inline constexpr std::array<std::string_view, 7> CONFIG_TABS = {
    "Geral", "CPU", "Memória", "GPU", "Disco", "Relatório", "Avançado"};
inline constexpr std::string_view NO_GPU_ENTRY = "GPU não encontrada";

// Where the dialog goes: its size from the screen, centred over the main window (never left of
// it), 36 px below the main window's top, kept 56 px above the screen's bottom and 24 px below
// its top.
QRect config_dialog_geometry(const QRect& screen, const QRect& main_window);

// A settings page scrolls by whole wheel notches (120 to a notch, a part notch is nothing), away
// from the operator being up; a unit is a tenth of the visible height, at least one pixel.
constexpr int page_wheel_units(int delta) { return delta / 120; }
constexpr int page_scroll_unit(int visible_height) { return std::max(1, visible_height / 10); }

// The comma-separated pieces, trimmed, empty pieces dropped.
std::vector<std::string> parse_csv(std::string_view text);

// A spin box whose typed value, however large, is held to its range rather than refused: a
// typed 300 °C reads as the top of the range, never as a thermal stop switched off.
class BoundedSpin : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;
  QValidator::State validate(QString& input, int& pos) const override;

 protected:
  int valueFromText(const QString& text) const override;
};

class ConfigDialog : public QDialog {
 public:
  // Builds, places and shows the dialog over the host's window, and returns at once.
  explicit ConfigDialog(ConfigHost& host);
  ~ConfigDialog() override;

  QTabWidget* tabs() const { return tabs_; }
  // The spin box bound to a whole-number setting; null when the dialog has none for it.
  QSpinBox* spin(Observable<int> SettingsVars::*var) const;
  const std::vector<QCheckBox*>& pattern_boxes() const { return pattern_boxes_; }
  QComboBox* profile_box() const { return profile_combo_; }
  QComboBox* device_box() const { return gpu_combo_; }

  // The GPU profile box's choice, by its label.
  void on_profile_selected(const std::string& label);
  void sync_controls_from_vars();

 private:
  using Unwatch = std::function<void()>;
  // Keeps a control in step with a value it is bound to, until the dialog goes.
  template <class T, class Apply>
  void follow(Observable<T>& var, Apply apply) {
    const std::size_t id = var.watch(std::move(apply));
    unwatch_.emplace_back([&var, id] { var.unwatch(id); });
  }

  QWidget* page(const QString& title);
  QWidget* section(QWidget* page, std::string_view title, int gap_above = 0);
  QSpinBox* row(QWidget* page, std::string_view caption, Observable<int> SettingsVars::*var,
                std::string_view unit);
  void radios(QWidget* page, std::string_view caption, Observable<std::string>& var,
              const std::vector<std::pair<std::string_view, std::string_view>>& choices,
              const std::function<void(const std::string&)>& chosen);
  QCheckBox* check(QWidget* page, std::string_view caption, Observable<bool>& var, int size = 9);
  QComboBox* labeled_combo(QWidget* page, std::string_view caption, int width_chars);

  void build_geral(QWidget* p);
  void build_cpu(QWidget* p);
  void build_memoria(QWidget* p);
  void build_gpu(QWidget* p);
  void build_disco(QWidget* p);
  void build_envio(QWidget* p);
  void build_avancado(QWidget* p);
  void sync_storage_profile(const std::string& key);
  void on_patterns_changed();
  void place();

  ConfigHost& app_;
  SettingsVars& vars_;
  QTabWidget* tabs_ = nullptr;
  std::vector<std::pair<Observable<int> SettingsVars::*, QSpinBox*>> spins_;
  std::vector<QCheckBox*> pattern_boxes_;
  QComboBox* profile_combo_ = nullptr;
  QComboBox* gpu_combo_ = nullptr;
  std::vector<Unwatch> unwatch_;
};

}  // namespace orvo::window
