// The main window's observable values: the settings the panels and the settings dialog read and
// write, and the chip's state, clock and progress. Not saved between starts. Plain values with no
// toolkit behind them, so the profile rules are tested without an application. UI thread only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace orvo::window {

// A value and the callbacks that follow its changes; setting an equal value calls nobody.
// A watcher that sets the value again (two widgets bound to one setting echo each other) does not
// recurse: the outer notification finishes, then the watchers hear the latest value once more.
template <class T>
class Observable {
 public:
  using Watcher = std::function<void(const T&)>;
  explicit Observable(T value = T{}) : value_(std::move(value)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& get() const { return value_; }
  void set(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    if (notifying_) {
      changed_again_ = true;
      return;
    }
    notifying_ = true;
    do {
      changed_again_ = false;
      const T seen = value_;
      // By key, so that a watcher added or removed by a watcher leaves this walk valid.
      for (auto it = watchers_.begin(); it != watchers_.end();) {
        const std::size_t id = it->first;
        Watcher w = it->second;
        w(seen);
        it = watchers_.upper_bound(id);
      }
    } while (changed_again_);
    notifying_ = false;
  }
  // Called after every change, with the new value; the id ends the subscription.
  std::size_t watch(Watcher watcher) {
    watchers_.emplace(next_id_, std::move(watcher));
    return next_id_++;
  }
  void unwatch(std::size_t id) { watchers_.erase(id); }

 private:
  T value_;
  std::map<std::size_t, Watcher> watchers_;
  std::size_t next_id_ = 0;
  bool notifying_ = false;
  bool changed_again_ = false;
};

struct SettingsVars {
  explicit SettingsVars(int logical_processors)
      : logical_processors(logical_processors > 0 ? logical_processors : 1),
        cpu_workers_var(this->logical_processors) {}

  // Logical processors as counted at start (1 when unknown); the CPU workers' upper bound.
  int logical_processors;

  Observable<std::string> selected_test{"CPU"};
  Observable<int> duration_var{5};
  Observable<int> ram_var{85};
  Observable<int> ram_bitfade_var{1};
  Observable<std::string> ram_profile_var{"complete"};
  Observable<bool> ram_continue_var{false};
  Observable<bool> ram_imc_stress_var{true};
  Observable<int> vram_var{70};
  Observable<bool> adaptive_vram_var{true};
  Observable<std::string> gpu_backend_var{"opencl"};
  Observable<int> storage_size_var{2048};
  Observable<std::string> storage_profile_var{"complete"};
  Observable<int> cpu_workers_var;
  Observable<int> temp_limit_var{100};
  Observable<std::string> cpu_profile_var{"stability"};
  Observable<bool> mats_var{true};
  Observable<std::string> gpu_var{"Detectando GPU…"};
  Observable<std::string> gpu_profile_var{"complete"};
  Observable<int> mats_interval_var{5};
  Observable<int> mats_coverage_var{100};
  Observable<std::string> mats_patterns_var{
      "solid,checker,address,march,walk,random,mod20,memstress,fade"};
  Observable<bool> gpu_pulse_var{false};
  Observable<bool> mats_continue_var{false};
  Observable<int> gpu_temp_limit_var{95};
  Observable<bool> graphics_present_var{false};
  Observable<bool> hard_stress_gpu_var{false};
  Observable<double> hard_stress_seconds_var{600.0};
  Observable<bool> hard_stress_present_var{true};
  Observable<std::string> hard_stress_scene_var{"donut"};
  Observable<int> tdr_resume_max_var{3};

  // A whole-number setting as the run reads it: held to the range its settings control offers.
  // The controls bound only their arrows, so a typed 300 °C would otherwise switch the thermal
  // stop off. A setting without a range reads as it is.
  int bounded(Observable<int> SettingsVars::*var) const;
};

// The range of each whole-number setting, from its settings control.
struct IntBounds {
  Observable<int> SettingsVars::*var;
  int lo, hi;  // hi 0: the logical processor count
};
inline const std::array<IntBounds, 9> SETTING_BOUNDS{{
    {&SettingsVars::duration_var, 1, 240},
    {&SettingsVars::cpu_workers_var, 1, 0},
    {&SettingsVars::temp_limit_var, 70, 105},
    {&SettingsVars::ram_var, 40, 95},
    {&SettingsVars::ram_bitfade_var, 0, 300},
    {&SettingsVars::gpu_temp_limit_var, 70, 105},
    {&SettingsVars::tdr_resume_max_var, 0, 5},
    {&SettingsVars::storage_size_var, 64, 8192},
    {&SettingsVars::mats_interval_var, 0, 120},
}};

inline int SettingsVars::bounded(Observable<int> SettingsVars::*var) const {
  const int v = (this->*var).get();
  for (const auto& b : SETTING_BOUNDS) {
    if (b.var == var) return std::clamp(v, b.lo, b.hi > 0 ? b.hi : logical_processors);
  }
  return v;
}

}  // namespace orvo::window
