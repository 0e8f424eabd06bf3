#include "window/shell/log_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "runtime/branding.h"
#include "runtime/ui/qt_text.h"
#include "runtime/ui/window_icon.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"

namespace orvo::window {

using runtime::ui::q;

LogWindow::LogWindow(const std::vector<std::string>& lines, QWidget* parent)
    : QWidget(parent, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(q("Log do teste — " + std::string(runtime::APP_NAME)));
  resize(720, 420);
  setMinimumSize(480, 280);
  setStyleSheet(QStringLiteral("LogWindow { background: %1; }").arg(q(SURFACE)));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(q(SURFACE)));
  setPalette(pal);
  runtime::ui::apply_window_icon(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 12);
  layout->setSpacing(4);
  auto* head = new QHBoxLayout();
  auto* caption = new QLabel(q("LOG DO TESTE · ao vivo"), this);
  caption->setFont(kit_font(Face::semibold, 9));
  caption->setStyleSheet(QStringLiteral("color: %1;").arg(q(MUTED)));
  head->addWidget(caption);
  head->addStretch(1);
  auto* clear = new QPushButton(q("Limpar vista"), this);
  clear->setFont(kit_font(Face::ui, 8));
  clear->setFlat(true);
  clear->setCursor(Qt::PointingHandCursor);
  clear->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: 0px; padding: 2px 8px; }")
          .arg(q(SOFT), q(TEXT)));
  connect(clear, &QPushButton::clicked, this, [this] { clear_view(); });
  head->addWidget(clear);
  layout->addLayout(head);

  list_ = new QListWidget(this);
  list_->setFont(kit_font(Face::mono, 9));
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setStyleSheet(QStringLiteral("QListWidget { background: %1; color: %2; border: 1px "
                                      "solid %3; } QListWidget::item:selected { background: "
                                      "%4; color: %2; }")
                           .arg(q(SURFACE), q(TEXT), q(BORDER), q(SOFT)));
  layout->addWidget(list_, 1);

  const std::size_t from = lines.size() > INITIAL_LINES ? lines.size() - INITIAL_LINES : 0;
  for (std::size_t i = from; i < lines.size(); ++i) list_->addItem(q(lines[i]));
  if (list_->count() > 0) list_->scrollToBottom();
}

void LogWindow::add_line(const std::string& line) {
  list_->addItem(q(line));
  list_->scrollToBottom();
  if (list_->count() > VIEW_LIMIT) {
    while (list_->count() > VIEW_KEEP) delete list_->takeItem(0);
  }
}

void LogWindow::clear_view() { list_->clear(); }

std::vector<std::string> LogWindow::lines() const {
  std::vector<std::string> out;
  for (int i = 0; i < list_->count(); ++i) out.push_back(list_->item(i)->text().toStdString());
  return out;
}

}  // namespace orvo::window
