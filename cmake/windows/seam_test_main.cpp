// The main of the Windows seam test programs. It doubles as the long-running program the sensor
// child tests start, which gets no arguments: ORVO_SEAM_CHILD in the environment says what it
// does instead of running the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

namespace {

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
  std::fprintf(stderr, "unknown child action\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* action = std::getenv("ORVO_SEAM_CHILD"); action && *action) {
    return child(action);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
