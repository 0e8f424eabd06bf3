#include "engines/stress_workers.h"

#include <array>
#include <chrono>

#include "platform/worker_process.h"

namespace orvo::engines {
namespace {

constexpr std::array<std::string_view, 19> kKindNames = {
    "ready",
    "stopped",
    "error",
    "metric",
    "cpu_progress",
    "ram_progress",
    "ram_summary",
    "gpu_phase",
    "gpu_alert",
    "gpu_telemetry",
    "gpu_allocation",
    "gpu_clear_hold",
    "gpu_engine_report",
    "gpu_graphics",
    "mats_report",
    "storage_progress",
    "storage_smart",
    "storage_queue",
    "storage_result",
};
static_assert(kKindNames.size() == static_cast<std::size_t>(StatusKind::storage_result) + 1);

double now_epoch_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string_view status_kind_name(StatusKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kKindNames.size() ? kKindNames[i] : std::string_view();
}

std::optional<StatusKind> status_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<StatusKind>(i);
  }
  return std::nullopt;
}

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
  return out;
}

std::uint64_t StatusQueue::unreadable_frames() const {
  std::lock_guard lock(m_);
  return unreadable_;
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

std::string encode_status_frame(const StatusMessage& msg) {
  return common::dump(
      common::Json::array({status_kind_name(msg.kind), msg.source, msg.message, msg.timestamp}));
}

std::optional<StatusMessage> decode_status_frame(std::string_view line) {
  const auto j = common::parse_json(line);
  if (!j || !j->is_array() || j->size() != 4) return std::nullopt;
  const auto& a = *j;
  if (!a[0].is_string() || !a[1].is_string() || !a[2].is_string() || !a[3].is_number()) {
    return std::nullopt;
  }
  const auto kind = status_kind_from_name(a[0].get_ref<const std::string&>());
  if (!kind) return std::nullopt;
  return StatusMessage{*kind, a[1].get<std::string>(), a[2].get<std::string>(), a[3].get<double>()};
}

}  // namespace orvo::engines
