// The sensor helper's output lines (progress objects, readings), read into the snapshots the
// window shows.
#include "common/text.h"
#include "sensors/sensor_bridge_detail.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::sensors;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvo::testing::fuzzing::as_text(data, size);
  for (const auto& line : orvo::common::split_lines(orvo::common::sanitize_utf8(text))) {
    const auto got = detail::classify_helper_line(line);
    if (!got || got->kind != detail::HelperLine::Kind::payload) continue;
    const auto reading = detail::store_reading(got->payload);
    to_json(detail::finish_snapshot(reading, 1.5, std::nullopt));
    to_json(detail::finish_snapshot(reading, std::nullopt, "sem leitura"));
  }
  return 0;
}
