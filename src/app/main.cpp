// The workbench executable. It is also every worker process of a stress run: started with the
// worker argument it runs only that worker, of the workbench's kinds, before anything of the
// window (no GUI, no sensor bridge) is touched.
#include <cstdio>

#include "engines/worker_kinds.h"
#include "engines/worker_runtime.h"
#include "runtime/blackbox.h"
#include "runtime/branding.h"

int main(int argc, char** argv) {
  using orvo::engines::WORKBENCH_WORKER_KINDS;
  if (auto code = orvo::engines::dispatch_worker(WORKBENCH_WORKER_KINDS, argc, argv,
                                                 orvo::runtime::worker_log)) {
    return *code;
  }
  std::printf("%s\n", orvo::runtime::app_title().c_str());
  return 0;
}
