// Keeping the machine awake through the real execution state of the calling thread, read back
// from the system after each call.
#include "window/run/keep_awake.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace orvo::window {
namespace {

// The calling thread's execution state as the system holds it. The system tells it only in
// answer to a change, so the state is let go to be read and then put back.
EXECUTION_STATE current_state() {
  const EXECUTION_STATE state = SetThreadExecutionState(ES_CONTINUOUS);
  if (state) SetThreadExecutionState(state);
  return state;
}

constexpr EXECUTION_STATE kHeld = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;

TEST(WindowsKeepAwake, OnHoldsTheMachineAwakeUntilOff) {
  auto keep = KeepAwake::system();
  EXPECT_EQ(keep->hold(true), "");
  EXPECT_EQ(current_state() & kHeld, kHeld);
  EXPECT_EQ(keep->hold(true), "") << "held again";
  EXPECT_EQ(current_state() & kHeld, kHeld);
  EXPECT_EQ(keep->hold(false), "");
  EXPECT_EQ(current_state() & kHeld, static_cast<EXECUTION_STATE>(ES_CONTINUOUS))
      << "the machine may sleep again";
  EXPECT_EQ(keep->hold(false), "") << "let go again";
  EXPECT_EQ(current_state() & kHeld, static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

}  // namespace
}  // namespace orvo::window
