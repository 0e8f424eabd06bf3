// A stand-in for the program's own processes in the journal tests: a worker that writes through
// worker_log, and a main process that opens a session and then dies or ends it cleanly.
//   blackbox_child worker <text> [count]
//   blackbox_child session <test> <root>...   opens a session, says "ready", waits to be killed
//   blackbox_child clean <test> <root>...     opens a session and ends it with PASS
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/blackbox.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "worker") {
    const int count = argc > 3 ? std::atoi(argv[3]) : 1;
    for (int i = 0; i < count; ++i) {
      orvo::runtime::worker_log(std::string(argv[2]) + " " + std::to_string(i));
    }
    return 0;
  }
  std::vector<std::filesystem::path> roots(argv + 3, argv + argc);
  if (roots.empty()) return 2;
  orvo::runtime::Blackbox journal(roots);
  journal.start_session(argv[2], "Orvo Vantrex 1.1.76");
  journal.log("CPU 1: carga iniciada");
  journal.heartbeat("CPU 1: 42%");
  if (mode == "clean") {
    journal.end_session("PASS");
    return 0;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
