/*
 * Runs the volume benchmark and the SMART watch on detached threads and turns their outcome into
 * status messages. begin_run() makes a link with the run's queue, stop event and a fresh running
 * flag; the start methods copy it, with the hooks, into a thread, so a thread reports to the queue
 * it was started with. The watch looks at the running flag, while the benchmark heeds the stop
 * event alone. A shared tracker counts live threads for wait() and alive(), and outlasts this
 * object while a thread holds it.
 */
#include "window/run/storage_threads.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <thread>
#include <utility>

#include "common/numbers.h"
#include "common/text.h"
#include "diskevents/scratch.h"
#include "diskevents/storage.h"
#include "diskevents/volume_benchmark.h"

namespace orvo::window {

using common::Json;
using engines::StatusKind;

namespace {

constexpr int kWatchSteps = 60;  // 60 pauses of watch_pause_s: 30 s between listings
constexpr std::int64_t kMinBenchmarkMb = 64;

// Storage messages carry JSON with every non-ASCII character escaped.
void post_json(const StorageRunLink& run, StatusKind kind, const Json& payload) {
  if (!run.queue) return;
  engines::notify(*run.queue, kind, kStorageSource, common::dump(payload, {.ensure_ascii = true}));
}

void post(const StorageRunLink& run, StatusKind kind, std::string_view text) {
  if (run.queue) engines::notify(*run.queue, kind, kStorageSource, text);
}

std::string failure_text(const std::exception_ptr& e) {
  return common::exception_text(e, "erro desconhecido");
}

bool stop_set(const StorageRunLink& run) { return run.stop && run.stop->is_set(); }

}  // namespace

std::optional<std::string> StorageProgressThrottle::accept(const std::string& phase, double value,
                                                           double now_s) {
  const double percent = value <= 1.0 ? value * 100.0 : value;
  // A dropped message leaves the stored phase and time alone, so the gap runs from the last
  // message sent: after one at 10.5 s, 10.94 is held back and 10.96 passes.
  if (phase == last_phase_ && now_s - last_time_s_ < kMinGapS && percent < kAlwaysFromPercent) {
    return std::nullopt;
  }
  last_phase_ = phase;
  last_time_s_ = now_s;
  return phase + "|" + common::format_fixed(percent, 1);
}

StorageHooks StorageHooks::system() {
  StorageHooks h;
  h.capped_size_mb = [](std::int64_t size_mb, const std::string& volume) {
    return diskevents::capped_benchmark_size_mb(size_mb, std::filesystem::path(volume));
  };
  h.benchmark = [](const std::string& volume, const std::string& profile,
                   const diskevents::StopCheck& stop, const diskevents::ProgressFn& progress,
                   std::int64_t size_mb, const std::optional<std::vector<Json>>& devices) {
    return diskevents::benchmark_volume_profile(volume, profile, stop, progress, size_mb, devices);
  };
  h.list_devices = [] { return diskevents::devices_as_dicts(diskevents::list_storage_devices()); };
  return h;
}

void storage_benchmark_body(const StorageRunLink& run, const BenchmarkPlan& plan,
                            const StorageHooks& hooks) {
  try {
    const std::int64_t wanted = std::max(kMinBenchmarkMb, plan.size_setting_mb);
    std::int64_t size = wanted;
    try {
      if (hooks.capped_size_mb) size = hooks.capped_size_mb(wanted, plan.volume);
    } catch (...) {
      // A failing cap check does not stop the benchmark; it runs at the wanted size.
      size = wanted;
    }
    // Compared with the setting, not with the raised size: a setting of 8 becomes 64 and gives no
    // notice, while 2048 cut to 256 does.
    if (size < plan.size_setting_mb) {
      post(run, StatusKind::metric,
           fmt::format("tamanho limitado a {} MB (app em mídia lenta/USB)", size));
    }
    const common::MonotonicClock clock =
        hooks.clock ? hooks.clock : common::MonotonicClock(common::steady_seconds);
    // Shared, because copies of the progress function must keep one phase and one time between
    // them.
    auto throttle = std::make_shared<StorageProgressThrottle>();
    diskevents::ProgressFn progress = [run, clock, throttle](const std::string& phase,
                                                             double value) {
      if (auto text = throttle->accept(phase, value, clock())) {
        post(run, StatusKind::storage_progress, *text);
      }
    };
    diskevents::StopCheck stop = [run] { return stop_set(run); };
    const diskevents::BenchmarkResult result =
        hooks.benchmark(plan.volume, plan.profile, stop, progress, size, plan.devices);
    post_json(run, StatusKind::storage_result, diskevents::to_json(result));
  } catch (...) {
    // Also catches an empty benchmark hook, whose call throws, so the run gets an error message in
    // place of a result.
    post(run, StatusKind::error, failure_text(std::current_exception()));
  }
}

void storage_smart_watch_body(const StorageRunLink& run, bool ignore_stop_event,
                              const StorageHooks& hooks) {
  // Read again before each listing and each pause step, so an end is noticed between them, but a
  // listing under way finishes and is still posted.
  auto going = [&] { return run.running->load() && (ignore_stop_event || !stop_set(run)); };
  while (going()) {
    try {
      const std::vector<Json> devices = hooks.list_devices();
      post_json(run, StatusKind::storage_smart, Json(devices));
    } catch (...) {
      // A failed listing is reported and the watch goes on after the usual pause.
      post(run, StatusKind::metric, "SMART: " + failure_text(std::current_exception()));
    }
    for (int i = 0; i < kWatchSteps && going(); ++i) {
      std::this_thread::sleep_for(std::chrono::duration<double>(hooks.watch_pause_s));
    }
  }
}

StorageThreads::StorageThreads(StorageHooks hooks) : hooks_(std::move(hooks)) {}

StorageRunLink StorageThreads::begin_run(std::shared_ptr<engines::StatusQueue> queue,
                                         std::shared_ptr<platform::StopSignal> stop) {
  end_run();
  StorageRunLink link;
  link.queue = std::move(queue);
  link.stop = std::move(stop);
  // Both copies point to the same flag, which is how end_run() reaches threads already holding the
  // link.
  current_ = link;
  return link;
}

void StorageThreads::end_run() {
  if (current_) current_->running->store(false);
  current_.reset();
}

void StorageThreads::launch(std::function<void()> body) {
  auto tracker = tracker_;
  {
    // Counted before the thread exists, so a wait() right after a start cannot see zero too early.
    std::lock_guard lock(tracker->m);
    ++tracker->alive;
  }
  // Detached: a thread stuck in a slow drive call must not hold up the window's close; it owns
  // copies of everything it touches.
  std::thread([tracker, body = std::move(body)] {
    // body must let no exception out, as that would end the program.
    body();
    std::lock_guard lock(tracker->m);
    --tracker->alive;
    tracker->cv.notify_all();
  }).detach();
}

void StorageThreads::start_benchmark(const StorageRunLink& run, BenchmarkPlan plan) {
  launch(
      [run, plan = std::move(plan), hooks = hooks_] { storage_benchmark_body(run, plan, hooks); });
}

void StorageThreads::start_smart_watch(const StorageRunLink& run, bool ignore_stop_event) {
  launch([run, ignore_stop_event, hooks = hooks_] {
    storage_smart_watch_body(run, ignore_stop_event, hooks);
  });
}

bool StorageThreads::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(tracker_->m);
  // The count is tested before waiting, so with no threads alive this returns true at once, even
  // for a zero timeout.
  return tracker_->cv.wait_for(lock, timeout, [this] { return tracker_->alive == 0; });
}

int StorageThreads::alive() const {
  std::lock_guard lock(tracker_->m);
  return tracker_->alive;
}

}  // namespace orvo::window
