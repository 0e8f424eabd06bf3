// Page memory for the RAM test buffer: allocated and committed so that running out of memory is a
// refused call rather than a process killed later, and locked in physical memory when the system
// allows it. Every function is safe from any thread; a region belongs to whoever allocated it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvo::platform {

// Zero-filled, page-aligned memory of `bytes` bytes (more than 0), charged to this process.
// nullptr when the system refuses it: out of memory, address-space limit, or (on Linux, where a
// mapping is granted lazily and the shortage would only show as the out-of-memory killer) more
// than the memory and swap the system has free for it right now.
void* allocate_pages(std::size_t bytes) noexcept;
// Releases a region from allocate_pages (nullptr is ignored).
void free_pages(void* p, std::size_t bytes) noexcept;

// Backs every page of the region with memory now. False when memory runs out doing it.
bool commit_pages(void* p, std::size_t bytes) noexcept;

// Locks the region in physical memory (raising the process's lockable or working-set allowance
// first, best effort). False when the system refuses; the region stays usable either way.
bool lock_pages(void* p, std::size_t bytes) noexcept;
// Undoes lock_pages; failures are ignored.
void unlock_pages(void* p, std::size_t bytes) noexcept;

namespace detail {
// From the text of /proc/meminfo: the bytes a new buffer may take without pushing the system
// into the out-of-memory killer (available memory plus free swap). nullopt when the text does
// not say.
std::optional<std::uint64_t> commit_room_from_meminfo(std::string_view meminfo);
}  // namespace detail

}  // namespace orvo::platform
