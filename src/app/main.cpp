// The workbench executable. It is also every worker process of a stress run: started with the
// worker argument it runs only that worker, of the workbench's kinds, before anything of the
// window (no GUI, no sensor bridge) is touched.
#include <cstdio>

#include "core/blackbox.h"
#include "core/branding.h"
#include "engines/worker_kinds.h"
#include "engines/worker_runtime.h"

int main(int argc, char** argv) {
  using orvo::engines::WORKBENCH_WORKER_KINDS;
  if (auto code = orvo::engines::dispatch_worker(WORKBENCH_WORKER_KINDS, argc, argv,
                                                 orvo::core::worker_log)) {
    return *code;
  }
  std::printf("%s\n", orvo::core::app_title().c_str());
  return 0;
}
