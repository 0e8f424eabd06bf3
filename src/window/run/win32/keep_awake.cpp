#include "window/run/keep_awake.h"

#include <windows.h>

namespace orvo::window {

namespace {

class ExecutionState : public KeepAwake {
 public:
  std::string hold(bool on) override {
    // A refusal changes nothing the run depends on.
    SetThreadExecutionState(on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED)
                               : ES_CONTINUOUS);
    return {};
  }
};

}  // namespace

std::unique_ptr<KeepAwake> KeepAwake::system() { return std::make_unique<ExecutionState>(); }

}  // namespace orvo::window
