// What the sensor back-ends' PowerShell queries print: the LibreHardwareMonitor reading, the
// ASUS fan status words and the two CPU temperature queries.
#include "sensors/hardware.h"
#include "sensors/sensor_backends.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::sensors;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvo::testing::fuzzing::as_text(data, size);
  detail::libre_answer_from_output(text);
  for (const auto& row : detail::asus_fans_from_output(text)) to_json(row);
  detail::parse_libre_temperature(text);
  detail::parse_acpi_temperature(text);
  return 0;
}
