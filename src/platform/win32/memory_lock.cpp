// Windows side of the test-buffer memory. A committed allocation is charged against the commit
// limit when it is made, so a shortage is a refused VirtualAlloc; locking needs a working set at
// least as large as the region, so that is raised first (its answer does not matter: VirtualLock's
// does).
#include "platform/memory_lock.h"

#include <windows.h>

#include <algorithm>

namespace orvo::platform {

void* allocate_pages(std::size_t bytes) noexcept {
  if (bytes == 0) return nullptr;
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void free_pages(void* p, std::size_t) noexcept {
  if (p) VirtualFree(p, 0, MEM_RELEASE);
}

bool commit_pages(void*, std::size_t) noexcept {
  // Already charged by VirtualAlloc; the caller's first touch of each page makes it resident.
  return true;
}

bool lock_pages(void* p, std::size_t bytes) noexcept {
  if (!p || bytes == 0) return false;
  constexpr SIZE_T kMinimumFloor = SIZE_T{64} << 20;
  constexpr SIZE_T kHeadroom = SIZE_T{512} << 20;
  SetProcessWorkingSetSize(GetCurrentProcess(), std::max<SIZE_T>(bytes, kMinimumFloor),
                           bytes + kHeadroom);
  return VirtualLock(p, bytes) != FALSE;
}

void unlock_pages(void* p, std::size_t bytes) noexcept {
  if (p && bytes) VirtualUnlock(p, bytes);
}

}  // namespace orvo::platform
