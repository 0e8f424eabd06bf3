// Test-only: what a fake runner hands back in place of a child program, and a runner that answers
// every call alike and keeps what it was asked to run.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace orvo::testing {

// A program that ran to its end with this output and exit code.
inline platform::RunResult exited(std::string out, int code = 0, std::string err = "") {
  platform::RunResult r;
  r.status = platform::RunResult::Status::exited;
  r.exit_code = code;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

// A program that could not be started.
inline platform::RunResult not_started(std::string error = "programa não encontrado") {
  platform::RunResult r;
  r.error = std::move(error);
  return r;
}

// Hands back `result` to every call and remembers each command line and its options.
struct RecordingRunner {
  platform::RunResult result;
  std::vector<std::vector<std::string>> calls;
  std::vector<platform::RunOptions> options;

  platform::Runner fn() {
    return [this](const std::vector<std::string>& argv, const platform::RunOptions& opts) {
      calls.push_back(argv);
      options.push_back(opts);
      return result;
    };
  }
};

}  // namespace orvo::testing
