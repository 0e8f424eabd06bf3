// A plain-text view that asks for room for a given number of lines of its own font.
#pragma once

#include <QPlainTextEdit>

namespace orvo::runtime::ui {

class LineView : public QPlainTextEdit {
 public:
  LineView(int lines, QWidget* parent) : QPlainTextEdit(parent), lines_(lines) {}
  QSize sizeHint() const override {
    const int margin = static_cast<int>(document()->documentMargin());
    return {QPlainTextEdit::sizeHint().width(),
            lines_ * fontMetrics().lineSpacing() + 2 * (frameWidth() + margin)};
  }

 private:
  int lines_;
};

}  // namespace orvo::runtime::ui
