/*
 * Builds each message box on the heap, shows it without waiting and reports the outcome from the
 * box's finished signal. The public methods pick an icon and a default answer, then hand over to
 * show_notice or ask, which both start from make_box. Buttons and the signal connection are set up
 * before show(), so no answer can come before its callback is in place.
 */
#include "window/kit/dialogs.h"

#include <QMessageBox>
#include <QPushButton>

#include "runtime/ui/qt_text.h"
#include "runtime/ui/window_icon.h"

namespace orvo::window {
namespace {

using runtime::ui::q;

QMessageBox* make_box(QWidget* parent, QMessageBox::Icon icon, const std::string& title,
                      const std::string& text) {
  // Created with no buttons, so the callers can add their own with their own texts.
  auto* box = new QMessageBox(icon, q(title), q(text), QMessageBox::NoButton, parent);
  // The box frees itself once closed; callers must not delete it or keep the pointer beyond that.
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Window modality blocks the parent's window and has nothing to block without one, hence the
  // program-wide choice for a null parent.
  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  runtime::ui::apply_window_icon(box);
  return box;
}

void show_notice(QWidget* parent, QMessageBox::Icon icon, const std::string& title,
                 const std::string& text, std::function<void()> closed) {
  QMessageBox* box = make_box(parent, icon, title, text);
  box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  // An empty callback is never connected, since calling an empty std::function throws. The box as
  // context object ends the connection with it.
  if (closed) QObject::connect(box, &QMessageBox::finished, box, [closed](int) { closed(); });
  box->show();
}

}  // namespace

void QtDialogs::information(QWidget* parent, const std::string& title, const std::string& text,
                            std::function<void()> closed) {
  show_notice(parent, QMessageBox::Information, title, text, std::move(closed));
}

void QtDialogs::warning(QWidget* parent, const std::string& title, const std::string& text,
                        std::function<void()> closed) {
  show_notice(parent, QMessageBox::Warning, title, text, std::move(closed));
}

namespace {

void ask(QWidget* parent, QMessageBox::Icon icon, const std::string& title, const std::string& text,
         bool yes_default, std::function<void(bool)> answer) {
  QMessageBox* box = make_box(parent, icon, title, text);
  QPushButton* yes = box->addButton(QStringLiteral("Sim"), QMessageBox::YesRole);
  QPushButton* no = box->addButton(QStringLiteral("Não"), QMessageBox::NoRole);
  box->setDefaultButton(yes_default ? yes : no);
  // Esc and the window's close button count as a click on this button, so they reach the callback
  // as false.
  box->setEscapeButton(no);
  // Buttons added by text have no standard result code, so the signal's number is ignored and the
  // clicked button is compared instead. Both pointers are still valid here: deletion on close is
  // deferred, and yes belongs to the box.
  QObject::connect(box, &QMessageBox::finished, box, [box, yes, answer](int) {
    if (answer) answer(box->clickedButton() == yes);
  });
  box->show();
}

}  // namespace

void QtDialogs::ask_yes_no(QWidget* parent, const std::string& title, const std::string& text,
                           std::function<void(bool)> answer) {
  ask(parent, QMessageBox::Question, title, text, true, std::move(answer));
}

void QtDialogs::warn_yes_no(QWidget* parent, const std::string& title, const std::string& text,
                            std::function<void(bool)> answer) {
  ask(parent, QMessageBox::Warning, title, text, false, std::move(answer));
}

}  // namespace orvo::window
