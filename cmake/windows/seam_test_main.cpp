// The main of the Windows seam test programs. It doubles as the long-running program the sensor
// child tests start, which gets no arguments: ORVO_SEAM_CHILD in the environment says what it
// does instead of running the tests (the actions here, or one a test file added).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "seam_child.h"

namespace {

std::map<std::string, orvo::seam::ChildAction, std::less<>>& added_actions() {
  static std::map<std::string, orvo::seam::ChildAction, std::less<>> actions;
  return actions;
}

int child(std::string_view action) {
  if (action == "talk") {  // its working folder on stdout, a line on stderr, exit code 7
    std::printf("cwd=%s\n", std::filesystem::current_path().string().c_str());
    std::fprintf(stderr, "on stderr\n");
    return 7;
  }
  if (action == "wait") {  // says it is ready, then runs until it is ended
    std::printf("ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
  }
  if (const auto added = added_actions().find(action); added != added_actions().end()) {
    return added->second();
  }
  std::fprintf(stderr, "unknown child action\n");
  return 2;
}

}  // namespace

bool orvo::seam::add_child_action(const char* name, ChildAction action) {
  return added_actions().emplace(name, action).second;
}

int main(int argc, char** argv) {
  if (const char* action = std::getenv("ORVO_SEAM_CHILD"); action && *action) {
    return child(action);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
