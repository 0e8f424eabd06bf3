#include "window/run/event_log.h"

#include <gtest/gtest.h>

namespace orvo::window {
namespace {

TEST(RedactBotTokens, MasksEveryTokenShapedTextAndLeavesTheRest) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases{
      {"Telegram: POST https://api.telegram.org/bot123456789:AAEhBOweik6ad9r_QX-z/sendMessage",
       "Telegram: POST https://api.telegram.org/bot<redacted>/sendMessage"},
      {"bot1:a e BOT22:b-c_d", "bot<redacted> e bot<redacted>"},
      {"robot42:xyz no texto", "robot<redacted> no texto"},
      {"bot:abc e bot12: nada", "bot:abc e bot12: nada"},
      {"CPU 3: 12:04 bot", "CPU 3: 12:04 bot"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_bot_tokens(c.in), c.out) << c.in;
}

TEST(StampLine, TwoDigitFieldsAndTwoBlanks) {
  std::tm t{};
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 9;
  EXPECT_EQ(stamp_line(t, "Sessão elevada"), "07:05:09  Sessão elevada");
}

TEST(EventLines, The801stLineCutsToTheNewest600) {
  EventLines lines;
  for (int i = 1; i <= 800; ++i) lines.add(std::to_string(i));
  EXPECT_EQ(lines.size(), 800u);
  lines.add("801");
  ASSERT_EQ(lines.size(), 600u);
  EXPECT_EQ(lines.all().front(), "202");
  EXPECT_EQ(lines.all().back(), "801");
  EXPECT_EQ(lines.tail(2), (std::vector<std::string>{"800", "801"}));
  EXPECT_EQ(lines.tail(1000).size(), 600u);
  lines.clear();
  EXPECT_TRUE(lines.tail(5).empty());
}

}  // namespace
}  // namespace orvo::window
