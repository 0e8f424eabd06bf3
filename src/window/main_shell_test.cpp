#include "window/main_shell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <regex>

#include "testing/qt_test_app.h"

namespace orvo::window {
namespace {

TEST(MainShell, TitleSizeAndTheCloseRequestRunningTheClosePathOnce) {
  orvo::testing::test_app();
  int closes = 0;
  std::vector<std::string> journal;
  MainShell shell([&] { ++closes; }, [&](const std::string& t) { journal.push_back(t); });
  EXPECT_EQ(shell.windowTitle().toStdString(), "Orvo Vantrex 1.1.76");
  EXPECT_EQ(shell.size(), QSize(1280, 700));
  EXPECT_EQ(shell.minimumSize(), QSize(1180, 640));
  shell.show();
  shell.append_event("Sem root: SMART ficam N/D.");
  ASSERT_EQ(shell.event_lines().size(), 1u);
  EXPECT_TRUE(std::regex_match(shell.event_lines()[0],
                               std::regex(R"(\d\d:\d\d:\d\d  Sem root: SMART ficam N/D\.)")));
  EXPECT_EQ(journal, std::vector<std::string>{"Sem root: SMART ficam N/D."});
  EXPECT_TRUE(shell.close());
  EXPECT_FALSE(shell.isVisible());
  shell.show();
  shell.close();
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace orvo::window
