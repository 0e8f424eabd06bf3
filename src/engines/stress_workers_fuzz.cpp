// A line of a worker's status channel, as the window's status queue decodes it.
#include <cmath>

#include "engines/stress_workers.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::engines;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto msg = decode_status_frame(orvo::testing::fuzzing::as_text(data, size));
  if (!msg || !std::isfinite(msg->timestamp)) return 0;
  // What the window accepted, a worker could have sent: the frame reads back as itself.
  orvo::testing::fuzzing::check(decode_status_frame(encode_status_frame(*msg)) == msg,
                                "a decoded frame encodes to the same message");
  return 0;
}
