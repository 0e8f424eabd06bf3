// Test-only: the scripted worker kind of the window's test binary (testhelpers/script_worker.cpp).
#pragma once

#include <string_view>
#include <vector>

#include "common/json.h"
#include "engines/worker_runtime.h"

namespace orvo::window::testing {

inline constexpr std::string_view kScriptWorkerKind = "test_script";

// How the scripted worker ends once its messages are sent.
// ignore_term also survives the polite end and dies only by a kill.
enum class ScriptEnd { exit = 0, idle = 1, ignore_stop = 2, torn = 3, ignore_term = 4 };

// The worker's arguments: the messages in order, then its end.
common::Json script_args(const std::vector<engines::StatusMessage>& messages, ScriptEnd end);

void script_worker(engines::WorkerContext& ctx);
// The test main keeps its command line, so the torn ending can reach its status channel.
void keep_worker_command_line(int argc, char** argv);

}  // namespace orvo::window::testing
