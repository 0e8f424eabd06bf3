// Kernel log records ("priority,sequence,microseconds,flags;text") read from a file, and single
// lines as the hardware-error and display-driver watchers judge them.
#include "common/text.h"
#include "diskevents/kernel_log.h"
#include "testing/fuzzing/fuzz_target.h"
#include "testing/fuzzing/fuzz_tree.h"

using namespace orvo::diskevents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orvo::testing::fuzzing::FuzzTree tree;
  const auto text = orvo::testing::fuzzing::as_text(data, size);
  for (const auto& line : orvo::common::split_lines(text)) {
    kernel_line_event<WheaEvent>(line);
    kernel_line_event<GpuWindowsEvent>(line);
    const int count = kernel_line_error_count(line);
    orvo::testing::fuzzing::check(count >= 1 && count <= kMaxEventsPerKernelLine,
                                  "a line counts one to the most events a line may");
  }
  tree.write_file("kmsg", text);
  const KernelLogSource src{tree.root() / "kmsg", 1'700'000'000'000'000};
  orvo::testing::fuzzing::check(read_kernel_events<WheaEvent>(src, 0).ok, "a readable log reads");
  orvo::testing::fuzzing::check(read_kernel_events<GpuWindowsEvent>(src, 0).ok,
                                "a readable log reads");
  return 0;
}
