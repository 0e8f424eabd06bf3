// A stand-in for a memory-hungry application: holds 40 MB of touched memory until it is ended.
// The free-memory pop-up's tests start it under the names of applications the pop-up offers to
// close (through symbolic links), so closing is tried on real processes.
#include <unistd.h>

#include <cstddef>
#include <memory>

int main() {
  constexpr std::size_t kHeld = 40U << 20U;
  const std::unique_ptr<char[]> held(new char[kHeld]);
  // Through a volatile pointer, so the pages become resident and the writes are not dropped.
  volatile char* page = held.get();
  for (std::size_t i = 0; i < kHeld; i += 4096) page[i] = 1;
  for (;;) ::pause();
}
