// Reading the kernel log on Linux: /dev/kmsg hands out one record per read; a regular file in the
// same format (tests) is read whole.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/text.h"
#include "diskevents/kernel_log.h"

namespace orvo::diskevents {
namespace {

std::string local_iso(std::int64_t epoch_us) {
  // Whole seconds rounded down, so that a time before 1970 keeps a fraction of 0..999999.
  std::int64_t whole = epoch_us / 1000000;
  std::int64_t frac = epoch_us % 1000000;
  if (frac < 0) {
    frac += 1000000;
    --whole;
  }
  const std::time_t secs = static_cast<std::time_t>(whole);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  const long off = tm.tm_gmtoff;
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:06d}{}{:02d}:{:02d}",
                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     static_cast<int>(frac), off < 0 ? '-' : '+', std::abs(off) / 3600,
                     (std::abs(off) % 3600) / 60);
}

std::int64_t this_boot_epoch_us() {
  timespec mono{}, real{};
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  ::clock_gettime(CLOCK_REALTIME, &real);
  const auto us = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
  };
  return us(real) - us(mono);
}

}  // namespace

template <typename Event>
FetchResult<Event> read_kernel_events(const KernelLogSource& src, std::int64_t start_epoch_us) {
  FetchResult<Event> r;
  const int fd = ::open(src.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    r.ok = false;
    r.error = "log do kernel indisponível (" + src.path.string() + "): " + std::strerror(errno);
    return r;
  }
  struct stat st {};
  ::fstat(fd, &st);
  const bool device = S_ISCHR(st.st_mode);
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
      if (device && data.back() != '\n') data += '\n';  // one record per read
      continue;
    }
    if (n < 0 && errno == EPIPE) continue;  // a record was overwritten while we read
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);

  const std::int64_t boot = src.boot_epoch_us.value_or(this_boot_epoch_us());
  for (const auto& line : common::split_lines(data)) {
    if (line.empty() || line[0] == ' ') continue;  // continuation lines carry device keys
    const auto semi = line.find(';');
    if (semi == std::string::npos) continue;
    const auto head = common::split(line.substr(0, semi), ',');
    if (head.size() < 3) continue;
    char* end = nullptr;
    const long long seq = std::strtoll(head[1].c_str(), &end, 10);
    const long long usec = std::strtoll(head[2].c_str(), nullptr, 10);
    // A time before boot or past the end of the clock is not a record this log can hold.
    std::int64_t at = 0;
    if (usec < 0 || __builtin_add_overflow(boot, usec, &at)) continue;
    if (at < start_epoch_us) continue;
    const auto text = std::string_view(line).substr(semi + 1);
    const auto found = kernel_line_event<Event>(text);
    std::int64_t first_id = 0;
    if (!found || seq < 0 || __builtin_mul_overflow(seq, kMaxEventsPerKernelLine, &first_id))
      continue;
    const int count = kFlavorOf<Event> == EventFlavor::whea ? kernel_line_error_count(text) : 1;
    for (int i = 0; i < count; ++i) {
      Event e = *found;
      e.record_id = first_id + i;
      e.time = local_iso(at);
      r.events.push_back(std::move(e));
    }
  }
  return r;
}

template FetchResult<GpuWindowsEvent> read_kernel_events<GpuWindowsEvent>(const KernelLogSource&,
                                                                          std::int64_t);
template FetchResult<WheaEvent> read_kernel_events<WheaEvent>(const KernelLogSource&, std::int64_t);

}  // namespace orvo::diskevents
