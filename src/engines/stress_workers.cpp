#include "engines/stress_workers.h"

#include <fmt/format.h>

#include <chrono>

#include "platform/worker_process.h"

namespace orvo::engines {
namespace {

double now_epoch_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void StatusQueue::put(const StatusMessage& msg) noexcept {
  try {
    std::lock_guard lock(m_);
    items_.emplace_back(msg);
  } catch (...) {
    // Lost, as a send that fails must be.
  }
}

void StatusQueue::put_frame(std::string frame) noexcept {
  try {
    std::lock_guard lock(m_);
    items_.emplace_back(std::move(frame));
  } catch (...) {
    // A worker's report must not vanish unseen: the reader is told how many were lost.
    lost_untold_.fetch_add(1);
    lost_.fetch_add(1);
  }
}

std::vector<StatusMessage> StatusQueue::drain() {
  std::deque<std::variant<StatusMessage, std::string>> taken;
  {
    std::lock_guard lock(m_);
    taken.swap(items_);
  }
  // Decoding happens here, off the readers' threads, so a reader never falls behind its pipe.
  std::vector<StatusMessage> out;
  out.reserve(taken.size());
  std::uint64_t bad = 0;
  for (auto& item : taken) {
    if (auto* m = std::get_if<StatusMessage>(&item)) {
      out.push_back(std::move(*m));
    } else if (auto decoded = decode_status_frame(std::get<std::string>(item))) {
      out.push_back(std::move(*decoded));
    } else {
      ++bad;
    }
  }
  if (bad) {
    std::lock_guard lock(m_);
    unreadable_ += bad;
  }
  // Taken from the count only once told, so a report that cannot be made now is made next time.
  if (const std::uint64_t lost = lost_untold_.load(); lost > 0) {
    out.push_back({StatusKind::error, std::string(kQueueSource),
                   fmt::format("memória insuficiente: {} mensagem(ns) de status perdida(s)", lost),
                   now_epoch_seconds()});
    lost_untold_.fetch_sub(lost);
  }
  return out;
}

std::uint64_t StatusQueue::unreadable_frames() const {
  std::lock_guard lock(m_);
  return unreadable_;
}

std::uint64_t StatusQueue::lost_frames() const { return lost_.load(); }

void notify(StatusSink& queue, StatusKind kind, std::string_view source,
            std::string_view message) noexcept {
  try {
    queue.put(StatusMessage{kind, std::string(source), std::string(message), now_epoch_seconds()});
  } catch (...) {
  }
}

void notify_json(StatusSink& queue, StatusKind kind, std::string_view source,
                 const common::Json& payload) noexcept {
  try {
    notify(queue, kind, source, common::dump(payload));
  } catch (...) {
  }
}

void ensure_stdio() {
  static const bool done = [] {
    platform::ensure_stdio();
    return true;
  }();
  (void)done;
}

}  // namespace orvo::engines
