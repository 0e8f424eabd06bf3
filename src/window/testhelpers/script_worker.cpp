// Test-only: a worker that sends a scripted list of messages and then ends the way a test needs:
// cleanly, cut off in the middle of a line, or never, whatever the stop signal says.
#include "window/testing/script_worker.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/worker_process.h"

namespace orvo::window::testing {

namespace {
int g_argc = 0;
char** g_argv = nullptr;
}  // namespace

void keep_worker_command_line(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

common::Json script_args(const std::vector<engines::StatusMessage>& messages, ScriptEnd end) {
  common::Json list = common::Json::array();
  for (const auto& m : messages) {
    list.push_back({std::string(engines::status_kind_name(m.kind)), m.source, m.message});
  }
  return common::Json::array({list, static_cast<int>(end)});
}

void script_worker(engines::WorkerContext& ctx) {
  const common::Json& args = ctx.args;
  const auto end = static_cast<ScriptEnd>(args.size() > 1 ? args[1].get<int>() : 0);
  // Deaf before the first message goes out, so a message read means the polite end is ignored.
  if (end == ScriptEnd::ignore_term) std::signal(SIGTERM, SIG_IGN);
  if (args.size() > 0 && args[0].is_array()) {
    for (const auto& m : args[0]) {
      const auto kind = engines::status_kind_from_name(m.at(0).get<std::string>());
      if (kind) {
        engines::notify(ctx.queue, *kind, m.at(1).get<std::string>(), m.at(2).get<std::string>());
      }
    }
  }
  switch (end) {
    case ScriptEnd::exit:
      return;
    case ScriptEnd::idle:
      while (!ctx.stop()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return;
    case ScriptEnd::ignore_stop:
      for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    case ScriptEnd::ignore_term:
      for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    case ScriptEnd::torn: {
      const auto inv = platform::parse_worker_invocation(g_argc, g_argv);
      if (!inv) std::_Exit(9);
      // Never destroyed: the process ends with the half frame in the pipe.
      auto* raw = new platform::StatusWriter(inv->status);
      raw->send(R"({"kind": "error", "source": "TORN", "message": "meia linh)");
      raw->flush(std::chrono::milliseconds(1000));
      std::_Exit(0);
    }
  }
}

}  // namespace orvo::window::testing
