// The message boxes of the windows, behind a seam so tests answer them. No box blocks its caller:
// each is shown and left to the UI loop, and its answer comes back through a callback. A box over
// a window is parented to it and modal for it; a box without a parent is modal for the program.
// UI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

namespace orvo::window {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void information(QWidget* parent, const std::string& title, const std::string& text,
                           std::function<void()> closed = {}) = 0;
  virtual void warning(QWidget* parent, const std::string& title, const std::string& text,
                       std::function<void()> closed = {}) = 0;
  // answer gets true for "Sim", false for "Não" or a box closed without an answer.
  virtual void ask_yes_no(QWidget* parent, const std::string& title, const std::string& text,
                          std::function<void(bool)> answer) = 0;
  // A risky yes/no: the warning icon, and "Não" answers a plain Enter.
  virtual void warn_yes_no(QWidget* parent, const std::string& title, const std::string& text,
                           std::function<void(bool)> answer) = 0;
};

// Qt message boxes with the program icon, Portuguese button texts and delete-on-close.
class QtDialogs : public Dialogs {
 public:
  void information(QWidget* parent, const std::string& title, const std::string& text,
                   std::function<void()> closed = {}) override;
  void warning(QWidget* parent, const std::string& title, const std::string& text,
               std::function<void()> closed = {}) override;
  void ask_yes_no(QWidget* parent, const std::string& title, const std::string& text,
                  std::function<void(bool)> answer) override;
  void warn_yes_no(QWidget* parent, const std::string& title, const std::string& text,
                   std::function<void(bool)> answer) override;
};

}  // namespace orvo::window
