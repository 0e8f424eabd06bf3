// The status protocol between the stress workers (and the window's storage threads) and the main
// window: the two send operations and the run's status queue (the message and its kinds are in
// engines/records/status.h). Sending never waits and never fails the sender. StatusQueue may be
// used from any thread; a worker's own sink belongs to its one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "engines/records/status.h"

namespace orvo::engines {

// Where a sender puts its messages. put() never waits and never throws.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void put(const StatusMessage& msg) noexcept = 0;
};

// The run's status queue in the window process: the storage threads put messages on it directly
// and each worker's status channel feeds it frames; one reader drains it. It stays bounded when the
// reader falls behind: once kBehindItems messages wait, a progress message (cpu_progress,
// ram_progress other than a fault, storage_progress, metric) replaces the waiting one of its kind
// and source, moving to the end. Errors, faults, results and "stopped" are always kept.
class StatusQueue final : public StatusSink {
 public:
  static constexpr std::size_t kBehindItems = 1024;
  // Past this many waiting, a message that replaces nothing is dropped (a worker flooding errors
  // would otherwise take all memory); "ready" and "stopped" always get in.
  static constexpr std::size_t kMaxWaiting = 16 * kBehindItems;

  void put(const StatusMessage& msg) noexcept override;
  // A frame read from a worker's status channel; it is decoded when drained.
  void put_frame(std::string frame) noexcept;
  // Every waiting message, oldest first; never waits. Frames that cannot be read are skipped.
  // Frames lost because memory ran out are told once, by an error message from kQueueSource
  // after the others that names running out of memory.
  std::vector<StatusMessage> drain();
  // Frames skipped so far because they could not be read.
  std::uint64_t unreadable_frames() const;
  // Frames lost so far because memory ran out while they were kept.
  std::uint64_t lost_frames() const;
  // Messages dropped so far because the queue was full; told like lost frames, as an error.
  std::uint64_t dropped() const;
  // Progress messages replaced so far by a newer one of their kind and source.
  std::uint64_t collapsed() const;
  // Messages waiting now.
  std::size_t waiting() const;

 private:
  using Item = std::variant<std::monostate, StatusMessage, std::string>;  // monostate: replaced
  using ProgressKey = std::pair<StatusKind, std::string>;
  void keep(Item item, std::optional<ProgressKey> key, bool lifecycle);
  void compact();

  mutable std::mutex m_;
  std::deque<Item> items_;
  std::size_t replaced_waiting_ = 0;                    // monostate slots in items_
  std::map<ProgressKey, std::size_t> newest_progress_;  // where each key's newest one waits
  std::uint64_t unreadable_ = 0;
  std::uint64_t collapsed_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t dropped_untold_ = 0;
  // Atomic, so that counting a lost frame needs neither the lock nor memory.
  std::atomic<std::uint64_t> lost_untold_{0};
  std::atomic<std::uint64_t> lost_{0};
};

// The sender of the queue's own messages.
inline constexpr std::string_view kQueueSource = "FILA";

// Puts (kind, source, message, now) on the queue; a failure to put is swallowed.
void notify(StatusSink& queue, StatusKind kind, std::string_view source,
            std::string_view message) noexcept;
// Sends the payload as JSON text: members in their order, ", " and ": " separators, non-ASCII
// characters kept as they are.
void notify_json(StatusSink& queue, StatusKind kind, std::string_view source,
                 const common::Json& payload) noexcept;

// Gives a process started without a console its missing standard streams (once per process).
void ensure_stdio();

}  // namespace orvo::engines
