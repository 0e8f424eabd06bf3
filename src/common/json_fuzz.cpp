// The JSON parser every outside JSON text goes through, and the writer that must turn whatever
// it accepted back into JSON it accepts again.
#include "common/json.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::common;
using orvo::testing::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvo::testing::fuzzing::as_text(data, size);
  const auto j = parse_json(text);
  check(parse_json_object(text).has_value() == (j && j->is_object()),
        "the object parser agrees with the parser");
  if (!j) return 0;
  for (const DumpOptions opts :
       {DumpOptions{}, DumpOptions{.indent = 2}, DumpOptions{.indent = -1, .ensure_ascii = true}}) {
    const std::string out = dump(*j, opts);
    const auto back = parse_json(out);
    check(back.has_value(), "written JSON parses");
    check(dump(*back, opts) == out, "written JSON reads back to the same text");
  }
  if (j->is_object()) {
    for (const auto& [key, value] : j->items()) {
      get_string(*j, key);
      get_number(*j, key);
      get_int(*j, key);
      get_bool(*j, key);
      whole_number(value);
      truthy(value);
    }
  }
  return 0;
}
