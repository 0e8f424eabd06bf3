#include "diskevents/hw_event_watcher.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

namespace orvo::diskevents {

template <typename Event>
struct HwEventWatcher<Event>::State : std::enable_shared_from_this<State> {
  WatcherConfig cfg;
  EventFetcher<Event> fetch;
  SystemTime start;
  double interval_s;

  mutable std::mutex mu;
  std::condition_variable cv;
  bool stop_requested = false;
  bool stopped = false;  // stop() was called: never query again
  bool running = false;  // a thread is inside its loop
  bool error_reported = false;
  std::optional<std::string> last_error;
  std::vector<Event> pending;
  std::set<std::int64_t> seen_records;
  std::set<std::tuple<std::string, std::string, std::int64_t, std::string>> seen_prints;

  void collect_once() {
    FetchResult<Event> r;
    try {
      r = fetch(start);
    } catch (const std::exception& e) {
      r.ok = false;
      r.error = e.what();
    }
    std::lock_guard lock(mu);
    if (!r.ok) {
      if (cfg.report_errors) {
        last_error = r.error.substr(0, 400);
        if (!error_reported) {
          error_reported = true;
          std::fprintf(stderr, "%s%s\n", cfg.error_prefix.c_str(), last_error->c_str());
        }
      }
      return;
    }
    for (auto& e : r.events) {
      if (e.record_id) {
        if (!seen_records.insert(*e.record_id).second) continue;
      } else if (cfg.fingerprint_dedupe) {
        auto print =
            std::make_tuple(e.time, e.provider, e.id.value_or(-1), e.message.substr(0, 120));
        if (!seen_prints.insert(std::move(print)).second) continue;
      }
      pending.push_back(std::move(e));
    }
  }

  // Runs until stop; `once` runs a single cycle (the poll-triggered case).
  static void loop(std::shared_ptr<State> s, bool once) {
    pthread_setname_np(pthread_self(), s->cfg.thread_name.substr(0, 15).c_str());
    for (;;) {
      {
        std::lock_guard lock(s->mu);
        if (s->stop_requested) break;
      }
      s->collect_once();
      if (once) break;
      std::unique_lock lock(s->mu);
      s->cv.wait_for(lock, std::chrono::duration<double>(s->interval_s),
                     [&] { return s->stop_requested; });
      if (s->stop_requested) break;
    }
    std::lock_guard lock(s->mu);
    s->running = false;
    s->cv.notify_all();
  }

  void launch(bool once) {
    // Caller holds mu.
    running = true;
    std::thread([self = this->shared_from_this(), once] { loop(self, once); }).detach();
  }
};

SystemTime watcher_start(std::optional<SystemTime> start) {
  return start.value_or(std::chrono::system_clock::now());
}

template <typename Event>
HwEventWatcher<Event>::HwEventWatcher(WatcherConfig cfg, EventFetcher<Event> fetch,
                                      std::optional<SystemTime> start, double poll_interval_s)
    : state_(std::make_shared<State>()) {
  state_->cfg = std::move(cfg);
  state_->fetch = std::move(fetch);
  state_->start = watcher_start(start);
  state_->interval_s = std::max(poll_interval_s, state_->cfg.min_interval_s);
}

template <typename Event>
HwEventWatcher<Event>::~HwEventWatcher() {
  stop();
}

template <typename Event>
void HwEventWatcher<Event>::start() {
  std::lock_guard lock(state_->mu);
  if (state_->running) return;
  state_->stop_requested = false;
  state_->stopped = false;
  state_->launch(false);
}

template <typename Event>
void HwEventWatcher<Event>::stop() {
  std::unique_lock lock(state_->mu);
  state_->stop_requested = true;
  state_->stopped = true;
  state_->cv.notify_all();
  state_->cv.wait_for(lock, std::chrono::seconds(2), [&] { return !state_->running; });
}

template <typename Event>
std::vector<Event> HwEventWatcher<Event>::poll() {
  std::lock_guard lock(state_->mu);
  if (!state_->running && !state_->stopped) {
    state_->launch(true);
  }
  std::vector<Event> out;
  out.swap(state_->pending);
  for (auto& e : out) e.record_id.reset();
  return out;
}

template <typename Event>
SystemTime HwEventWatcher<Event>::start_time() const {
  return state_->start;
}

template <typename Event>
double HwEventWatcher<Event>::poll_interval_s() const {
  return state_->interval_s;
}

template <typename Event>
std::optional<std::string> HwEventWatcher<Event>::last_error() const {
  std::lock_guard lock(state_->mu);
  return state_->last_error;
}

template <typename Event>
bool HwEventWatcher<Event>::thread_alive() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

template class HwEventWatcher<GpuWindowsEvent>;
template class HwEventWatcher<WheaEvent>;

}  // namespace orvo::diskevents
