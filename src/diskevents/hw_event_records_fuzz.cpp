// The JSON answer of the hardware-error and display-driver event queries.
#include "diskevents/hw_event_records.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::diskevents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvo::testing::fuzzing::as_text(data, size);
  for (const auto& e : parse_event_query_output<WheaEvent>(text).events) to_json(e);
  for (const auto& e : parse_event_query_output<GpuWindowsEvent>(text).events) to_json(e);
  return 0;
}
