// Linux side of the test-buffer memory. A private anonymous mapping is granted at once and backed
// only when touched; when memory then runs short the kernel's out-of-memory killer ends some
// process instead of any call failing. So a request larger than the memory and swap free right
// now is refused up front, and pages are backed with one populate call whose refusal is an answer.
#include "platform/memory_lock.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace orvo::platform {
namespace {

std::optional<std::uint64_t> commit_room() {
  std::ifstream in("/proc/meminfo", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return detail::commit_room_from_meminfo(ss.str());
}

// Lets an unprivileged process lock as much as its hard limit allows.
void raise_lock_limit() noexcept {
  rlimit lim{};
  if (::getrlimit(RLIMIT_MEMLOCK, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_MEMLOCK, &lim);
}

}  // namespace

void* allocate_pages(std::size_t bytes) noexcept {
  if (bytes == 0) return nullptr;
  try {
    if (const auto room = commit_room(); room && bytes > *room) return nullptr;
  } catch (...) {
    // Unreadable figures: the mapping call alone decides.
  }
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void free_pages(void* p, std::size_t bytes) noexcept {
  if (p) ::munmap(p, bytes);
}

bool commit_pages(void* p, std::size_t bytes) noexcept {
  if (!p || bytes == 0) return true;
#ifdef MADV_POPULATE_WRITE
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (::madvise(p, bytes, MADV_POPULATE_WRITE) == 0) return true;
    if (errno == EINTR || errno == EAGAIN) continue;
    // A kernel without the call leaves the pages to be backed as the caller touches them.
    return errno == EINVAL || errno == ENOSYS;
  }
  return false;
#else
  return true;
#endif
}

bool lock_pages(void* p, std::size_t bytes) noexcept {
  if (!p || bytes == 0) return false;
  raise_lock_limit();
  return ::mlock(p, bytes) == 0;
}

void unlock_pages(void* p, std::size_t bytes) noexcept {
  if (p && bytes) ::munlock(p, bytes);
}

}  // namespace orvo::platform
