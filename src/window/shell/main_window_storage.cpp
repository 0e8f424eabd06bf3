// The storage test's threads as the window starts them: the benchmark's profile, size and drive
// list are read here, on the UI thread, and handed over with the run's own queue and stop event.
#include <fmt/format.h>

#include <exception>

#include "window/shell/main_window.h"

namespace orvo::window {

StorageThreads& OrvoStressApp::storage_threads() {
  if (!storage_threads_) {
    storage_threads_ = std::make_unique<StorageThreads>(
        services_.storage_hooks ? *services_.storage_hooks : StorageHooks::system());
  }
  return *storage_threads_;
}

BenchmarkPlan OrvoStressApp::storage_benchmark_plan(const std::string& volume) const {
  BenchmarkPlan plan;
  plan.volume = volume;
  BaseTestPanel* panel = built_panel("ARMAZENAMENTO");
  std::string profile;
  if (panel) {
    try {
      profile = panel->selected_profile().value_or("");
      plan.devices = panel->devices_data();
    } catch (...) {
      plan.devices.reset();
    }
  }
  if (profile.empty()) profile = settings_.storage_profile_var.get();
  plan.profile = profile.empty() ? "complete" : profile;
  plan.size_setting_mb = settings_.bounded(&SettingsVars::storage_size_var);
  return plan;
}

std::string OrvoStressApp::resolve_storage_volume(const std::string& chosen) {
  if (!services_.resolve_benchmark_root) return chosen;
  try {
    const auto [root, reason] = services_.resolve_benchmark_root(chosen);
    const std::string volume = root.empty() ? chosen : root.string();
    if (volume != chosen && !reason.empty()) append_event("DISCO: " + reason);
    if (services_.removable_media && services_.removable_media()) {
      append_event(fmt::format(
          "DISCO: app no pendrive OK — arquivo temp em {} (apagado ao terminar; sem resíduo)",
          volume));
    }
    return volume;
  } catch (...) {
    return chosen;  // a failure keeps the chosen volume
  }
}

void OrvoStressApp::start_storage_benchmark(const std::string& volume) {
  BenchmarkPlan plan = storage_benchmark_plan(volume);
  const StorageRunLink link = storage_threads().begin_run(run_->status_queue, run_->stop_event);
  storage_threads().start_benchmark(link, std::move(plan));
  run_->wait_storage_threads = [this](std::chrono::milliseconds budget) {
    return storage_threads().wait(budget);
  };
}

}  // namespace orvo::window
