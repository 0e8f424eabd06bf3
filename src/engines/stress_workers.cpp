#include "engines/stress_workers.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "platform/worker_process.h"

namespace orvo::engines {
namespace {

double now_epoch_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The progress kinds that a newer message of the same sender makes stale. A RAM fault travels as
// progress too, and the window counts each one.
bool collapsible(StatusKind kind, std::string_view ram_phase) {
  switch (kind) {
    case StatusKind::cpu_progress:
    case StatusKind::storage_progress:
    case StatusKind::metric:
      return true;
    case StatusKind::ram_progress:
      return !ram_phase.empty() && ram_phase != "fault";
    default:
      return false;
  }
}

// The phase a RamProgress payload opens with, as the worker writes it; empty when the text does
// not start that way (then the message is kept, whatever it is).
std::string_view ram_phase_of(std::string_view payload, std::string_view quote) {
  const std::string opener = fmt::format("{{{0}phase{0}: {0}", quote);
  if (payload.substr(0, opener.size()) != opener) return {};
  payload.remove_prefix(opener.size());
  const auto end = payload.find(quote);
  if (end == std::string_view::npos) return {};
  const auto phase = payload.substr(0, end);
  const bool plain = std::all_of(phase.begin(), phase.end(),
                                 [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
  return plain ? phase : std::string_view();
}

// The collapse key of a frame, read from its head without decoding it; nullopt for anything not
// written the way encode_status_frame writes it, which is then kept.
std::optional<std::pair<StatusKind, std::string>> frame_progress_key(std::string_view frame) {
  auto take_string = [&](std::string_view& s) -> std::optional<std::string_view> {
    if (s.empty() || s.front() != '"') return std::nullopt;
    const auto end = s.find('"', 1);
    if (end == std::string_view::npos) return std::nullopt;
    const auto text = s.substr(1, end - 1);
    if (text.find('\\') != std::string_view::npos) return std::nullopt;
    s.remove_prefix(end + 1);
    if (s.substr(0, 2) != ", ") return std::nullopt;
    s.remove_prefix(2);
    return text;
  };
  if (frame.substr(0, 1) != "[") return std::nullopt;
  frame.remove_prefix(1);
  const auto kind_name = take_string(frame);
  if (!kind_name) return std::nullopt;
  const auto kind = status_kind_from_name(*kind_name);
  if (!kind) return std::nullopt;
  const auto source = take_string(frame);
  if (!source) return std::nullopt;
  // The payload is a JSON string inside the frame, so its own quotes arrive escaped.
  const auto phase = *kind == StatusKind::ram_progress ? ram_phase_of(frame.substr(1), "\\\"")
                                                       : std::string_view("-");
  if (frame.substr(0, 1) != "\"" || !collapsible(*kind, phase)) return std::nullopt;
  return std::pair{*kind, std::string(*source)};
}

// The messages that start and end a sender: the window waits for them, so they are never dropped.
bool is_lifecycle(StatusKind kind) {
  return kind == StatusKind::ready || kind == StatusKind::stopped;
}

// A frame's kind, read from its head; nullopt for anything not written by encode_status_frame.
std::optional<StatusKind> frame_kind(std::string_view frame) {
  if (!frame.starts_with("[\"")) return std::nullopt;
  const auto end = frame.find('"', 2);
  if (end == std::string_view::npos) return std::nullopt;
  return status_kind_from_name(frame.substr(2, end - 2));
}

std::optional<std::pair<StatusKind, std::string>> message_progress_key(const StatusMessage& m) {
  const auto phase =
      m.kind == StatusKind::ram_progress ? ram_phase_of(m.message, "\"") : std::string_view("-");
  if (!collapsible(m.kind, phase)) return std::nullopt;
  return std::pair{m.kind, m.source};
}

}  // namespace

void StatusQueue::keep(Item item, std::optional<ProgressKey> key, bool lifecycle) {
  std::lock_guard lock(m_);
  const std::size_t waiting = items_.size() - replaced_waiting_;
  const bool behind = waiting >= kBehindItems;
  if (!key && !lifecycle && waiting >= kMaxWaiting) {
    ++dropped_;
    ++dropped_untold_;
    return;
  }
  if (!behind || !key) {
    items_.push_back(std::move(item));
    return;
  }
  // Only a queue that has fallen behind tracks where progress waits, so a reader that keeps up
  // sees every message and the queue needs no memory beyond the messages themselves.
  const auto [slot, fresh] = newest_progress_.try_emplace(std::move(*key), 0);
  try {
    items_.push_back(std::move(item));
  } catch (...) {
    if (fresh) newest_progress_.erase(slot);
    throw;
  }
  if (!fresh) {
    items_[slot->second] = std::monostate{};
    ++replaced_waiting_;
    ++collapsed_;
  }
  slot->second = items_.size() - 1;
  // Replaced slots are given back once they outnumber the messages still waiting.
  if (replaced_waiting_ > kBehindItems && replaced_waiting_ * 2 > items_.size()) compact();
}

void StatusQueue::compact() {
  // Allocates before it moves anything, so running out of memory leaves the queue as it was.
  std::vector<std::size_t*> marks;
  marks.reserve(newest_progress_.size());
  for (auto& entry : newest_progress_) marks.push_back(&entry.second);
  std::sort(marks.begin(), marks.end(), [](auto* a, auto* b) { return *a < *b; });
  auto mark = marks.begin();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (std::holds_alternative<std::monostate>(items_[i])) continue;
    if (mark != marks.end() && **mark == i) **mark++ = kept;
    if (kept != i) items_[kept] = std::move(items_[i]);
    ++kept;
  }
  items_.resize(kept);
  replaced_waiting_ = 0;
}

void StatusQueue::put(const StatusMessage& msg) noexcept {
  try {
    keep(msg, message_progress_key(msg), is_lifecycle(msg.kind));
  } catch (...) {
    // Lost, as a send that fails must be.
  }
}

void StatusQueue::put_frame(std::string frame) noexcept {
  try {
    auto key = frame_progress_key(frame);
    const auto kind = frame_kind(frame);
    keep(std::move(frame), std::move(key), kind && is_lifecycle(*kind));
  } catch (...) {
    // A worker's report must not vanish unseen: the reader is told how many were lost.
    lost_untold_.fetch_add(1);
    lost_.fetch_add(1);
  }
}

std::vector<StatusMessage> StatusQueue::drain() {
  std::deque<Item> taken;
  std::uint64_t dropped = 0;
  {
    std::lock_guard lock(m_);
    taken.swap(items_);
    newest_progress_.clear();
    replaced_waiting_ = 0;
    std::swap(dropped, dropped_untold_);
  }
  // Decoding happens here, off the readers' threads, so a reader never falls behind its pipe.
  std::vector<StatusMessage> out;
  out.reserve(taken.size());
  std::uint64_t bad = 0;
  for (auto& item : taken) {
    if (auto* m = std::get_if<StatusMessage>(&item)) {
      out.push_back(std::move(*m));
    } else if (auto* frame = std::get_if<std::string>(&item)) {
      if (auto decoded = decode_status_frame(*frame)) {
        out.push_back(std::move(*decoded));
      } else {
        ++bad;
      }
    }
  }
  if (bad) {
    std::lock_guard lock(m_);
    unreadable_ += bad;
  }
  if (dropped > 0) {
    out.push_back({StatusKind::error, std::string(kQueueSource),
                   fmt::format("fila de status cheia: {} mensagem(ns) descartada(s)", dropped),
                   now_epoch_seconds()});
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

std::uint64_t StatusQueue::collapsed() const {
  std::lock_guard lock(m_);
  return collapsed_;
}

std::size_t StatusQueue::waiting() const {
  std::lock_guard lock(m_);
  return items_.size() - replaced_waiting_;
}

std::uint64_t StatusQueue::lost_frames() const { return lost_.load(); }

std::uint64_t StatusQueue::dropped() const {
  std::lock_guard lock(m_);
  return dropped_;
}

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
