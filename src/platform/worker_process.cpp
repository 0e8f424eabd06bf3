// The parts of the worker runtime that are the same on every system: reading a worker command line
// and the status writer's backlog rules. The OS calls live in posix/ and win32/.
#include "platform/worker_process.h"

#include <algorithm>
#include <charconv>

#include "platform/system.h"

namespace orvo::platform {
namespace {

// The whole argument as a decimal integer of type T: no blanks, no '+', nothing after the
// digits. The parent writes these numbers itself, so anything looser is not its call.
template <typename T>
std::optional<T> exact_integer(std::string_view s) {
  T v{};
  const auto* end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, v);
  if (s.empty() || ec != std::errc() || p != end) return std::nullopt;
  return v;
}

bool valid_kind(std::string_view k) {
  return !k.empty() && k.size() <= 64 && std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

bool is_worker_invocation(int argc, const char* const* argv) {
  return argc >= 2 && argv && argv[1] && std::string_view(argv[1]) == kWorkerFlag;
}

std::optional<WorkerInvocation> parse_worker_invocation(int argc, const char* const* argv,
                                                        std::string* error) {
  auto fail = [&](std::string why) -> std::optional<WorkerInvocation> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (!is_worker_invocation(argc, argv)) return fail("não é uma chamada de worker");
  if (argc < 6) return fail("chamada de worker incompleta");
  for (int i = 2; i < argc; ++i) {
    if (!argv[i]) return fail("chamada de worker incompleta");
  }
  WorkerInvocation inv;
  inv.kind = argv[2];
  if (!valid_kind(inv.kind)) return fail("tipo de worker inválido");
  const auto ppid = exact_integer<long>(argv[3]);
  const auto status = exact_integer<NativeHandle>(argv[4]);
  const auto stop = exact_integer<NativeHandle>(argv[5]);
  if (!ppid || *ppid <= 0) return fail("processo pai inválido na chamada de worker");
  if (!status || *status < 0 || !stop || *stop < 0)
    return fail("handle inválido na chamada de worker");
  inv.parent_pid = *ppid;
  inv.status = *status;
  inv.stop = *stop;
  // The worker's own arguments may name things in any script (a volume label, a user folder).
  const std::vector<std::string> all = program_arguments(argc, argv);
  inv.args.assign(all.begin() + 6, all.end());
  return inv;
}

StatusWriter::StatusWriter(NativeHandle h, std::size_t backlog_limit)
    : h_(h), limit_(backlog_limit) {
  detail::make_nonblocking(h_);
}

StatusWriter::~StatusWriter() { detail::close_handle(h_); }

void StatusWriter::push() noexcept {
  while (!backlog_.empty()) {
    const std::string& head = backlog_.front();
    const long n = detail::write_some(h_, head.data() + head_sent_, head.size() - head_sent_);
    if (n < 0) {
      broken_ = true;
      drop_backlog();
      return;
    }
    head_sent_ += static_cast<std::size_t>(n);
    if (head_sent_ < head.size()) return;  // the pipe is full
    backlog_bytes_ -= head.size();
    head_sent_ = 0;
    backlog_.pop_front();
  }
}

void StatusWriter::drop_backlog() noexcept {
  dropped_ += backlog_.size();
  backlog_.clear();
  head_sent_ = 0;
  backlog_bytes_ = 0;
}

void StatusWriter::send(std::string_view frame) noexcept {
  if (frame.empty()) return;
  try {
    push();
    if (broken_) {
      ++dropped_;
      return;
    }
    if (backlog_.empty()) {
      const long n = detail::write_some(h_, frame.data(), frame.size());
      if (n < 0) {
        broken_ = true;
        ++dropped_;
        return;
      }
      if (static_cast<std::size_t>(n) == frame.size()) return;
      // What the pipe did not take must follow, or the reader would see a torn frame.
      backlog_.emplace_back(frame);
      backlog_bytes_ = frame.size();
      head_sent_ = static_cast<std::size_t>(n);
      return;
    }
    if (backlog_bytes() + frame.size() > limit_) {
      ++dropped_;
      return;
    }
    backlog_.emplace_back(frame);
    backlog_bytes_ += frame.size();
  } catch (...) {
    // Out of memory while queueing: the frame is lost, the sender goes on.
    ++dropped_;
  }
}

void StatusWriter::flush(std::chrono::milliseconds budget) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (;;) {
    push();
    if (backlog_.empty()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    detail::wait_writable(h_, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
  drop_backlog();
}

void detail::LineSplitter::feed(std::string_view bytes, const WorkerProcess::LineHandler& on_line) {
  constexpr std::size_t kMaxLineBytes = 64u << 20;
  auto deliver = [&](std::string_view line) {
    try {
      on_line(line);
    } catch (...) {
      // A handler failure loses that line only.
    }
  };
  // Only the new bytes are searched and each is copied at most once, so a line costs time in
  // proportion to its length however many reads it takes to arrive.
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      if (skipping_) return;
      if (buf_.size() + bytes.size() > kMaxLineBytes) {
        std::string().swap(buf_);
        skipping_ = true;
        return;
      }
      buf_.append(bytes);
      return;
    }
    const std::string_view tail = bytes.substr(0, nl);
    bytes.remove_prefix(nl + 1);
    if (skipping_) {
      skipping_ = false;
      continue;
    }
    if (buf_.empty()) {
      deliver(tail);
    } else if (buf_.size() + tail.size() <= kMaxLineBytes) {
      buf_.append(tail);
      deliver(buf_);
      if (buf_.capacity() > (1u << 20)) {
        std::string().swap(buf_);  // a rare long line must not pin its memory for the run
      } else {
        buf_.clear();
      }
    } else {
      std::string().swap(buf_);
    }
  }
}

}  // namespace orvo::platform
