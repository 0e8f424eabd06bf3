// The standard output of the deep sensor capture's WMI dump, through the whole capture to its
// report and text summary.
#include "common/text.h"
#include "sensors/sensor_probe.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::sensors::sensor_probe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = orvo::testing::fuzzing::as_text(data, size);
  CaptureEnv env;
  env.run_ps = [&](std::string_view, double) {
    return PsOutput{orvo::common::decode_utf16_utf8_or_cp1252(bytes), "", 0};
  };
  env.oem_app_logic = [] { return orvo::common::Json::object(); };
  env.sensor_helper = [] { return orvo::common::Json::object(); };
  env.is_admin = [] { return true; };
  env.exe_dir = [] { return std::string("C:\\Orvo"); };
  env.local_now = [] {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    return t;
  };
  const CaptureReport report = run_capture({}, env);
  to_json(report);
  format_txt(report);
  return 0;
}
