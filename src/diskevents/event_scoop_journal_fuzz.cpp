// journalctl's JSON lines, as the Linux event collection reads them, and the summary made of them.
#include "diskevents/event_scoop.h"
#include "testing/fake_process.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::diskevents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string out(orvo::testing::fuzzing::as_text(data, size));
  const orvo::platform::Runner runner = [&](const std::vector<std::string>&,
                                            const orvo::platform::RunOptions&) {
    return orvo::testing::exited(out);
  };
  // No machine facts: the roots do not exist.
  const detail::JournalSources nowhere{"/nonexistent/proc", "/nonexistent/sys", "/nonexistent/etc"};
  const auto got = detail::collect_journal(runner, nowhere, 1742472000LL * 1000000);
  if (got.collection) resumo_text(*got.collection);
  return 0;
}
