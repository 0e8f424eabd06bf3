// The Windows event collection: the result file the collection query writes (its path is what
// the query prints), read into the collection and written out as the summary files.
#include "diskevents/event_scoop.h"
#include "testing/fake_process.h"
#include "testing/fuzzing/fuzz_target.h"
#include "testing/fuzzing/fuzz_tree.h"

using namespace orvo::diskevents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orvo::testing::fuzzing::FuzzTree tree;
  const auto file = tree.root() / "orvoscoop_0123456789abcdef.json";
  const orvo::platform::Runner runner = [&](const std::vector<std::string>&,
                                            const orvo::platform::RunOptions&) {
    tree.write_file(file.filename(), orvo::testing::fuzzing::as_text(data, size));
    return orvo::testing::exited("\"" + file.string() + "\"\r\n");
  };
  const auto got = detail::collect_windows(runner);
  if (!got.collection) return 0;
  const EventCollection& c = *got.collection;
  resumo_text(c);
  minidumps_text(c);
  measured_text(c);
  event_collection_from_json(to_json(c));
  return 0;
}
