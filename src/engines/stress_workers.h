// The status protocol between the stress workers (and the window's storage threads) and the main
// window: the message, its kinds, the two send operations and the run's status queue. Sending
// never waits and never fails the sender. StatusQueue may be used from any thread; a worker's own
// sink belongs to its one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"

namespace orvo::engines {

enum class StatusKind {
  ready,
  stopped,
  error,
  metric,
  cpu_progress,
  ram_progress,
  ram_summary,
  gpu_phase,
  gpu_alert,
  gpu_telemetry,
  gpu_allocation,
  gpu_clear_hold,
  gpu_engine_report,
  gpu_graphics,
  mats_report,
  storage_progress,
  storage_smart,
  storage_queue,
  storage_result,
};

std::string_view status_kind_name(StatusKind kind);
std::optional<StatusKind> status_kind_from_name(std::string_view name);

// One report on the run's status queue: kind, sender ("CPU 1", "RAM 2", "GPU", "DISCO"), plain
// text or one JSON value as text, and the wall-clock time of sending in seconds since the epoch.
struct StatusMessage {
  StatusKind kind = StatusKind::metric;
  std::string source;
  std::string message;
  double timestamp = 0.0;
  bool operator==(const StatusMessage&) const = default;
};

// Where a sender puts its messages. put() never waits and never throws.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void put(const StatusMessage& msg) noexcept = 0;
};

// The run's status queue in the window process: the storage threads put messages on it directly
// and each worker's status channel feeds it frames; one reader drains it.
class StatusQueue final : public StatusSink {
 public:
  void put(const StatusMessage& msg) noexcept override;
  // A frame read from a worker's status channel; it is decoded when drained.
  void put_frame(std::string frame) noexcept;
  // Every waiting message, oldest first; never waits. Frames that cannot be read are skipped.
  std::vector<StatusMessage> drain();
  // Frames skipped so far because they could not be read.
  std::uint64_t unreadable_frames() const;

 private:
  mutable std::mutex m_;
  std::deque<std::variant<StatusMessage, std::string>> items_;
  std::uint64_t unreadable_ = 0;
};

// Puts (kind, source, message, now) on the queue; a failure to put is swallowed.
void notify(StatusSink& queue, StatusKind kind, std::string_view source,
            std::string_view message) noexcept;
// Sends the payload as JSON text: members in their order, ", " and ": " separators, non-ASCII
// characters kept as they are.
void notify_json(StatusSink& queue, StatusKind kind, std::string_view source,
                 const common::Json& payload) noexcept;

// Gives a process started without a console its missing standard streams (once per process).
void ensure_stdio();

// A message as one line of a status channel (no line feed), and back. Decoding gives nullopt for
// anything that is not a well-formed frame of a known kind.
std::string encode_status_frame(const StatusMessage& msg);
std::optional<StatusMessage> decode_status_frame(std::string_view line);

}  // namespace orvo::engines
