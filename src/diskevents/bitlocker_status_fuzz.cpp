// What the PowerShell BitLocker query prints, through the whole Windows query flow; the
// command-line fallback finds no tool.
#include "diskevents/bitlocker_status.h"
#include "testing/fake_process.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::diskevents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string out(orvo::testing::fuzzing::as_text(data, size));
  detail::BitLockerHost host;
  host.runner = [&](const std::vector<std::string>& argv, const orvo::platform::RunOptions&) {
    if (!argv.empty() && argv[0].find("powershell") != std::string::npos) {
      return orvo::testing::exited(out);
    }
    return orvo::testing::not_started();
  };
  host.elevated = true;
  host.present_letters = {"C:", "D:"};
  for (const auto& v : detail::query_bitlocker_volumes(std::nullopt, host)) {
    to_json(v);
    summary_pt(v);
  }
  return 0;
}
