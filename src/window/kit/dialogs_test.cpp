/*
 * Shows each kind of yes/no box, presses Enter on it as a user would, and checks the icon, the
 * default button and the answer. The helper finds the open box among the application's top-level
 * windows, because QtDialogs hands out no pointer to it. Each case deletes its closed box before
 * the next one starts.
 */
#include "window/kit/dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <optional>

#include "testing/qt_test_app.h"

namespace orvo::window {
namespace {

// The box just shown, answered by a plain Enter.
std::optional<bool> enter_on_last_box(QMessageBox::Icon* icon, std::string* default_text) {
  QMessageBox* box = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // The visibility check passes over boxes that are closed but not yet deleted.
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
  }
  // An empty result means no box was found; true means Enter was sent, whatever the answer was.
  if (!box) return std::nullopt;
  *icon = box->icon();
  *default_text = box->defaultButton() ? box->defaultButton()->text().toStdString() : "";
  QTest::keyClick(box, Qt::Key_Return);
  return true;
}

TEST(QtDialogs, EnterAnswersYesToAQuestionButNoToAWarning) {
  orvo::testing::test_app();
  QtDialogs dialogs;
  const struct {
    bool warn;
    QMessageBox::Icon icon;
    const char* default_text;
    bool answer;
  } cases[] = {{false, QMessageBox::Question, "Sim", true},
               {true, QMessageBox::Warning, "Não", false}};
  for (const auto& c : cases) {
    // Starts empty, so a callback that never ran can be told from one that answered false.
    std::optional<bool> got;
    auto answer = [&](bool yes) { got = yes; };
    if (c.warn) {
      dialogs.warn_yes_no(nullptr, "Título", "Continuar?", answer);
    } else {
      dialogs.ask_yes_no(nullptr, "Título", "Continuar?", answer);
    }
    QMessageBox::Icon icon{};
    std::string default_text;
    ASSERT_TRUE(enter_on_last_box(&icon, &default_text));
    QApplication::processEvents();
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(default_text, c.default_text);
    ASSERT_TRUE(got) << "the box answered";
    EXPECT_EQ(*got, c.answer);
    // processEvents does not deliver deferred deletions, so they are sent explicitly here.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace orvo::window
