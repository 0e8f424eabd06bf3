// The main window's observable values: the settings the panels and the settings dialog read and
// write, and the chip's state, clock and progress. Not saved between starts. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orvo::window {

// A value and the callbacks that follow its changes; setting an equal value calls nobody.
template <class T>
class Observable {
 public:
  explicit Observable(T value = T{}) : value_(std::move(value)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& get() const { return value_; }
  void set(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    for (const auto& watcher : watchers_) watcher(value_);
  }
  // Called after every change, with the new value.
  void watch(std::function<void(const T&)> watcher) { watchers_.push_back(std::move(watcher)); }

 private:
  T value_;
  std::vector<std::function<void(const T&)>> watchers_;
};

struct SettingsVars {
  explicit SettingsVars(int logical_processors)
      : cpu_workers_var(logical_processors > 0 ? logical_processors : 1) {}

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
};

}  // namespace orvo::window
