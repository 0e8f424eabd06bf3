// The workbench executable. It is also every worker process of a stress run: started with the
// worker argument it runs only that worker, of the workbench's kinds, before anything of the
// window (no GUI, no sensor bridge) is touched.
#include <cstdio>
#include <string_view>

#include "engines/worker_kinds.h"
#include "engines/worker_runtime.h"
#include "platform/companion.h"
#include "runtime/blackbox.h"
#include "runtime/branding.h"

int main(int argc, char** argv) {
  using orvo::engines::WORKBENCH_WORKER_KINDS;
  // A companion program passed over because this process is elevated is told in the journal,
  // a worker's through the journal folder its parent named.
  orvo::platform::set_companion_log(orvo::runtime::worker_log);
  if (auto code = orvo::engines::dispatch_worker(WORKBENCH_WORKER_KINDS, argc, argv,
                                                 orvo::runtime::worker_log)) {
    return *code;
  }
  orvo::platform::set_companion_log(
      [](std::string_view line) { orvo::runtime::get_blackbox().log(line); });
  std::printf("%s\n", orvo::runtime::app_title().c_str());
  return 0;
}
