// The workbench executable. It is also every worker process of a stress run: started with the
// worker argument it runs only that worker, before anything of the window (no GUI, no sensor
// bridge) is touched.
#include <cstdio>

#include "runtime/blackbox.h"
#include "runtime/branding.h"
#include "engines/worker_runtime.h"

int main(int argc, char** argv) {
  if (auto code = orvo::engines::dispatch_worker(argc, argv, orvo::runtime::worker_log)) return *code;
  std::printf("%s\n", orvo::runtime::app_title().c_str());
  return 0;
}
