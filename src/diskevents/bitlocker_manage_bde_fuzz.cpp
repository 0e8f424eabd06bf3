// The text of "manage-bde -status <letter>", the BitLocker fallback when PowerShell is refused.
#include "diskevents/bitlocker_status.h"
#include "testing/fake_process.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::diskevents;

// The same bytes go to the parser directly and then, as the output of each run, through the
// per-letter loop, which sanitizes them before parsing. Results are dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvo::testing::fuzzing::as_text(data, size);
  const auto parsed = detail::parse_manage_bde(text, "C:");
  // A blank, refused or unrecognised text gives no volume, so there is nothing to summarise.
  if (parsed.volume) summary_pt(*parsed.volume);
  detail::contains_recovery_password(text);
  const std::string out(text);
  const orvo::platform::Runner runner = [&](const std::vector<std::string>&,
                                            const orvo::platform::RunOptions&) {
    return orvo::testing::exited(out);
  };
  for (const auto& v : detail::manage_bde_volumes({"C:", "D:"}, runner)) to_json(v);
  return 0;
}
