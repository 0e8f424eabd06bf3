// The main window's profile switches: the settings rules of settings_profiles.h, then the panel
// chips and the event line.
#include "window/kit/settings_profiles.h"
#include "window/shell/main_window.h"

namespace orvo::window {

namespace {

void refresh_quietly(const std::map<std::string, BaseTestPanel*>& panels, const std::string& tab,
                     const std::string& key) {
  auto it = panels.find(tab);
  if (it == panels.end()) return;
  try {
    it->second->refresh_profile(key);
  } catch (...) {
  }
}

}  // namespace

void OrvoStressApp::apply_cpu_profile(const std::string& key) {
  refresh_quietly(panels_, "CPU", window::apply_cpu_profile(settings_, key));
}

void OrvoStressApp::set_cpu_profile(const std::string& key) {
  refresh_quietly(panels_, "CPU", window::set_cpu_profile(settings_, key));
}

void OrvoStressApp::apply_ram_profile(const std::string& key) {
  refresh_quietly(panels_, "MEMÓRIA", window::apply_ram_profile(settings_, key));
}

void OrvoStressApp::set_ram_profile(const std::string& key) {
  refresh_quietly(panels_, "MEMÓRIA", window::set_ram_profile(settings_, key));
}

void OrvoStressApp::apply_gpu_profile(const std::string& key) {
  window::apply_gpu_profile(settings_, key);
}

void OrvoStressApp::set_gpu_profile(const std::string& key) {
  const std::string kept = window::set_gpu_profile(settings_, duration_before_gpu_bump_, key);
  // Every variable is written by now; a failing refresh reaches the caller.
  if (auto it = panels_.find("GPU"); it != panels_.end()) it->second->refresh_profile(kept);
}

void OrvoStressApp::ensure_gpu_duration_for_hard_stress() {
  if (auto line =
          window::ensure_gpu_duration_for_hard_stress(settings_, duration_before_gpu_bump_)) {
    append_event(*line);
  }
}

}  // namespace orvo::window
