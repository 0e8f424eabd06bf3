// Test-only worker kind: the RAM worker with one word spoiled, as a failing cell would spoil it.
// Linked into every test binary that starts it (the engines' and the evidence contract's).
#include <span>
#include <string>

#include "engines/memory_engine.h"
#include "engines/memory_worker.h"
#include "engines/testing/worker_test_kinds.h"

namespace orvo::engines::testing_support {

// [pattern, word, the worker's own arguments...]: flips the word's lowest bit after the pattern's
// first write step, as a failing cell would.
void spoiled_ram_worker(WorkerContext& ctx) {
  const auto& a = ctx.args;
  const std::string pattern = a.size() > 0 && a[0].is_string() ? a[0].get<std::string>() : "";
  const std::size_t word = a.size() > 1 && a[1].is_number_unsigned() ? a[1].get<std::size_t>() : 0;
  RamFaultSeam seam;
  seam.after_write = [&](std::string_view p, int step, std::span<std::uint32_t> buf) {
    if (p == pattern && step == 0 && word < buf.size()) buf[word] ^= 1u;
  };
  const common::Json rest(a.size() > 2 ? common::Json(a.begin() + 2, a.end())
                                       : common::Json::array());
  memory_worker(ctx.stop, ctx.queue, parse_memory_worker_args(rest), ctx.journal, &seam);
}

}  // namespace orvo::engines::testing_support
