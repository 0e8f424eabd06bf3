#include "window/main_shell.h"

#include <fmt/format.h>

#include <QCloseEvent>
#include <QTextBlock>
#include <QVBoxLayout>

#include "common/clock.h"
#include "runtime/branding.h"
#include "runtime/ui/qt_text.h"
#include "runtime/ui/window_icon.h"
#include "window/fonts.h"
#include "window/palette.h"

namespace orvo::window {

using runtime::ui::q;

MainShell::MainShell(std::function<void()> on_close,
                     std::function<void(const std::string&)> journal)
    : on_close_(std::move(on_close)), journal_(std::move(journal)) {
  setWindowTitle(q(std::string(runtime::APP_NAME) + " " + std::string(runtime::APP_VERSION)));
  runtime::ui::apply_window_icon(this);
  resize(1280, 700);
  setMinimumSize(1180, 640);
  setStyleSheet(QStringLiteral("QMainWindow { background: %1; }").arg(q(BG)));

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(16, 16, 16, 16);
  log_ = new runtime::ui::LineView(12, central);
  log_->setReadOnly(true);
  log_->setFont(kit_font(Face::mono, 9));
  log_->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; }")
          .arg(q(SURFACE), q(TEXT), q(BORDER)));
  layout->addWidget(log_, 1);
  setCentralWidget(central);
}

void MainShell::append_event(const std::string& text) {
  const std::tm t = common::local_now();
  log_->appendPlainText(
      q(fmt::format("{:02}:{:02}:{:02}  {}", t.tm_hour, t.tm_min, t.tm_sec, text)));
  if (!journal_) return;
  try {
    journal_(text);
  } catch (...) {
  }
}

std::vector<std::string> MainShell::event_lines() const {
  std::vector<std::string> out;
  for (QTextBlock b = log_->document()->begin(); b.isValid(); b = b.next()) {
    if (!b.text().isEmpty()) out.push_back(b.text().toStdString());
  }
  return out;
}

void MainShell::closeEvent(QCloseEvent* event) {
  if (!closing_) {
    closing_ = true;
    hide();
    if (on_close_) {
      try {
        on_close_();
      } catch (...) {
      }
    }
  }
  event->accept();
}

}  // namespace orvo::window
