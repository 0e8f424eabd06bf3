#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace orvo::platform {
namespace {

TEST(CommandLine, WindowsQuotingRoundTripsTrickyArguments) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"two words", "\"two words\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(quote_windows_arg(arg), want) << arg;
  EXPECT_EQ(quote_windows_arg_always("C:\\x\\"), "\"C:\\x\\\\\"");
  EXPECT_EQ(build_windows_command_line({"prog.exe", "a b", "c"}), "prog.exe \"a b\" c");
}

}  // namespace
}  // namespace orvo::platform
