// The laptop vendor probe on Windows: the JSON file its PowerShell script writes (the script
// prints the file's path), decoded into fan and temperature readings.
#include "sensors/oem_probe.h"
#include "testing/fake_process.h"
#include "testing/fuzzing/fuzz_target.h"
#include "testing/fuzzing/fuzz_tree.h"

using namespace orvo::sensors;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orvo::testing::fuzzing::FuzzTree tree;
  const auto file = tree.root() / "orvooem_0123456789abcdef0123456789ABCDEF.json";
  const orvo::platform::Runner runner = [&](const std::vector<std::string>&,
                                            const orvo::platform::RunOptions&) {
    tree.write_file(file.filename(), orvo::testing::fuzzing::as_text(data, size));
    return orvo::testing::exited("AVISO: classe ausente\r\n" + file.string() + "\r\n");
  };
  to_json(oem::make_result(oem::probe_windows(runner, tree.root())));
  return 0;
}
