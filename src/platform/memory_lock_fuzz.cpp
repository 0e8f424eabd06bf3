// /proc/meminfo, as the memory engines size their buffers from it.
#include "platform/memory_lock.h"
#include "testing/fuzzing/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvo::platform::detail::commit_room_from_meminfo(orvo::testing::fuzzing::as_text(data, size));
  return 0;
}
