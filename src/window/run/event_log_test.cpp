/*
 * Covers token masking, the time stamp and the two bounds of the line store. The store is tested
 * once with plain lines only, where the overall limit does the cutting, and once flooded with
 * progress frames, where the frame limit does.
 */
#include "window/run/event_log.h"

#include <gtest/gtest.h>

namespace orvo::window {
namespace {

TEST(RedactBotTokens, MasksEveryTokenShapedTextAndLeavesTheRest) {
  struct Case {
    std::string in, out;
  };
  // The match may start inside a word, so \"robot42:xyz\" is masked from its \"bot\" on.
  // \"bot:abc\" lacks the digits and \"bot12: nada\" has a blank after the colon, so both stay.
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

TEST(EventLines, The801stLineCutsToTheNewest600ButTheRunsFirstLinesStay) {
  EventLines lines;
  for (int i = 1; i <= 800; ++i) lines.add(std::to_string(i));
  EXPECT_EQ(lines.size(), 800u);
  lines.add("801");
  ASSERT_EQ(lines.size(), 600u);
  const auto all = lines.all();
  EXPECT_EQ(all.front(), "1");
  EXPECT_EQ(all[EventLines::HEAD - 1], std::to_string(EventLines::HEAD));
  EXPECT_EQ(all[EventLines::HEAD], "252");
  EXPECT_EQ(all.back(), "801");
  EXPECT_EQ(lines.tail(2), (std::vector<std::string>{"800", "801"}));
  // Asking for more lines than are held returns them all.
  EXPECT_EQ(lines.tail(1000).size(), 600u);
  lines.clear();
  EXPECT_TRUE(lines.tail(5).empty());
}

// Eight CPU workers, two frames a second each, for ten minutes: the run's own lines, before,
// among and after the frames, all stay, and only the newest frames with them.
TEST(EventLines, ProgressFramesNeverCrowdOutTheRunsOwnLines) {
  EventLines lines;
  lines.add("Iniciando CPU…");
  lines.add("CPU: 8/8 workers · perfil Estabilidade");
  for (int s = 0; s < 600; ++s) {
    for (int w = 1; w <= 8; ++w) {
      lines.add("CPU " + std::to_string(w) + ": {\"rounds\": " + std::to_string(s) + "}", true);
      lines.add("CPU " + std::to_string(w) + ": " + std::to_string(s) + " ciclos", true);
    }
    if (s == 300) lines.add("CPU: throttling térmico detectado");
  }
  lines.add("Parando: Duração concluída");
  const auto all = lines.all();
  // 600 s * 8 workers * 2 gives 9600 frames, of which 40 stay beside the 4 plain lines. The log
  // never nears 800 lines, so the overall cut plays no part.
  ASSERT_EQ(all.size(), 4 + EventLines::PROGRESS_KEPT);
  EXPECT_EQ(all[0], "Iniciando CPU…");
  EXPECT_EQ(all[1], "CPU: 8/8 workers · perfil Estabilidade");
  EXPECT_EQ(all[2], "CPU: throttling térmico detectado");
  EXPECT_EQ(all[all.size() - 2], "CPU 8: 599 ciclos");
  EXPECT_EQ(all.back(), "Parando: Duração concluída");
}

}  // namespace
}  // namespace orvo::window
