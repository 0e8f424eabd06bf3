// What a Windows seam test program does when a test starts it again as a child (ORVO_SEAM_CHILD
// names the action in its environment): a test file adds the actions its children need, so the
// shared main need not know every library.
#pragma once

namespace orvo::seam {

using ChildAction = int (*)();

// Adds the action under name; called while statics are made (as gtest's own test registry is).
// Returns true so it can make a constant of its own.
bool add_child_action(const char* name, ChildAction action);

}  // namespace orvo::seam
