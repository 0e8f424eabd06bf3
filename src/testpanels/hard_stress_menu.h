// The optional Hard Stress load of the GPU test: the six options and three scenes the operator
// picks from in a drop-down under the GPU panel's button, the rules that read and write the
// window's settings for a pick, the button's and hint's texts, and the drop-down itself. Nothing
// here switches the load on by itself; only a pick does. UI thread only; the rules are pure over
// SettingsVars.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QRect>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "window/kit/settings_vars.h"

namespace orvo::testpanels {

struct HardStressOption {
  std::string_view id;
  std::string_view title;
  std::string_view subtitle;
  bool on;      // Hard Stress itself
  bool window;  // drawn in a visible window
  int seconds;
};
inline constexpr std::array<HardStressOption, 6> HARD_STRESS_OPTIONS{{
    {"off", "Desligado", "Sem Hard Stress (compute + varredura seguem no Completo/Caça)", false,
     true, 600},
    {"aberto_2", "Aberto · 2 min", "Janela com gráfico · teste rápido", true, true, 120},
    {"aberto_10", "Aberto · 10 min", "Janela com gráfico · padrão bancada", true, true, 600},
    {"aberto_15", "Aberto · 15 min", "Janela com gráfico · caça longa", true, true, 900},
    {"fechado_10", "Fechado · 10 min", "Sem janela · pressão VRAM / potência", true, false, 600},
    {"fechado_15", "Fechado · 15 min", "Sem janela · soak pesado", true, false, 900},
}};
const HardStressOption* find_hard_stress_option(std::string_view id);

struct HardStressScene {
  std::string_view key;
  std::string_view title;
  std::string_view subtitle;
};
inline constexpr std::array<HardStressScene, 3> HARD_STRESS_SCENE_BOXES{{
    {"donut", "Donut", "anel neon"},
    {"pixel", "Pixel burn", "fill-rate"},
    {"tess", "Tessela", "malha densa"},
}};

// The option the settings amount to.
std::string hard_stress_current_id(const window::SettingsVars& vars);

struct HardStressChip {
  bool on = false;
  std::string button;
  std::string hint;
};
// The button and hint texts for the settings; `profile` picks the length shown when the setting
// cannot be read.
HardStressChip hard_stress_chip(const window::SettingsVars& vars, const std::string& profile);

// What a pick needs of the main window: its GPU profile switch and its run-duration adjustment.
// Either may be empty where no window is behind the panel.
struct HardStressHooks {
  std::function<void(const std::string&)> set_gpu_profile;
  std::function<void()> ensure_duration;
};

// A pick re-applies the GPU profile the settings hold, not one a panel remembers: the settings
// dialog changes that profile without going through the panel.
void apply_hard_stress_option(window::SettingsVars& vars, const HardStressOption& option,
                              const HardStressHooks& hooks);
void apply_hard_stress_scene(window::SettingsVars& vars, std::string_view scene,
                             const HardStressHooks& hooks);

// Where the drop-down goes: right edges in line, 4 px below the button, at least 340 px wide and
// 8 px inside the screen's sides; (200, 200) when the button's place is unknown.
QRect hard_stress_menu_geometry(const std::optional<QRect>& button, const QRect& screen,
                                int content_height);

// The drop-down: scenes, then options, then the footer. Picks go to the callbacks, which decide
// about closing; Escape and "Fechar" close it.
class HardStressMenu : public QFrame {
 public:
  HardStressMenu(QWidget* anchor, const window::SettingsVars& vars, std::string accent,
                 std::function<void(const HardStressOption&)> on_option,
                 std::function<void(const std::string&)> on_scene);

  // Placed against the anchor on its screen, shown, focused and holding the input.
  void open();

  const std::string& marked_option() const { return marked_option_; }
  const std::string& marked_scene() const { return marked_scene_; }  // "" when none matches
  QWidget* option_row(const std::string& id) const;
  QWidget* scene_box(const std::string& key) const;
  QLabel* close_label() const { return close_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* anchor_;
  std::string accent_, marked_option_, marked_scene_;
  std::map<std::string, QWidget*> rows_, scenes_;
  QLabel* close_ = nullptr;
};

}  // namespace orvo::testpanels
