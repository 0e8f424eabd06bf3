// For window tests: message boxes that show nothing. Each box is recorded; a test answers it
// later (answer) or lets every box be answered at once (auto_answer), so no test ever blocks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/kit/dialogs.h"

namespace orvo::window::testing {

class ScriptedDialogs : public Dialogs {
 public:
  struct Box {
    std::string kind;  // "information", "warning", "yes_no", "warn_yes_no"
    QWidget* parent = nullptr;
    std::string title, text;
    std::function<void(bool)> answer;
    bool answered = false;
  };

  // When set, each box is answered as it is shown (yes/no boxes with this value).
  std::optional<bool> auto_answer;
  std::vector<Box> boxes;

  void information(QWidget* parent, const std::string& title, const std::string& text,
                   std::function<void()> closed = {}) override {
    record("information", parent, title, text, [closed](bool) {
      if (closed) closed();
    });
  }
  void warning(QWidget* parent, const std::string& title, const std::string& text,
               std::function<void()> closed = {}) override {
    record("warning", parent, title, text, [closed](bool) {
      if (closed) closed();
    });
  }
  void ask_yes_no(QWidget* parent, const std::string& title, const std::string& text,
                  std::function<void(bool)> answer) override {
    record("yes_no", parent, title, text, std::move(answer));
  }
  void warn_yes_no(QWidget* parent, const std::string& title, const std::string& text,
                   std::function<void(bool)> answer) override {
    record("warn_yes_no", parent, title, text, std::move(answer));
  }

  // Answers box i (yes for yes/no boxes, ignored by the others).
  void answer(std::size_t i, bool yes = true) {
    Box& b = boxes.at(i);
    if (b.answered) return;
    b.answered = true;
    if (b.answer) b.answer(yes);
  }

 private:
  void record(const char* kind, QWidget* parent, const std::string& title, const std::string& text,
              std::function<void(bool)> answer) {
    boxes.push_back({kind, parent, title, text, std::move(answer), false});
    if (auto_answer) this->answer(boxes.size() - 1, *auto_answer);
  }
};

}  // namespace orvo::window::testing
