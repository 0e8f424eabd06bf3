// The "Relatório" tab: its controls over the results channel the main window keeps.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "runtime/ui/qt_text.h"
#include "window/dialogs/config_dialog.h"
#include "window/dialogs/config_dialog_pairing.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"

namespace orvo::window {

using runtime::ui::q;

namespace {

// The accent flag settles font weight, fill, text colour and border together. The pads go in as
// vertical, then horizontal, so 12 and 6 give "6px 12px".
QPushButton* envio_button(QWidget* parent, std::string_view text, bool accent, int pad_x,
                          int pad_y) {
  auto* b = new QPushButton(q(text), parent);
  b->setFont(kit_font(accent ? Face::semibold : Face::ui, 9));
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  b->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: %3; padding: %4px %5px; }")
          .arg(accent ? q(CONFIG_ACCENT) : q(SURFACE), accent ? QStringLiteral("#FFFFFF") : q(TEXT),
               accent ? QStringLiteral("0px") : QStringLiteral("1px solid %1").arg(q(BORDER)))
          .arg(pad_y)
          .arg(pad_x));
  return b;
}

}  // namespace

void ConfigDialog::build_envio(QWidget* p) {
  ResultsChannel& channel = app_.results_channel();
  // Read before any control is made, so each one starts from its saved value. While a pairing is
  // running, load() returns at once and the controls show the values held in memory.
  channel.load();
  auto* l = static_cast<QVBoxLayout*>(p->layout());

  section(p, "Relatório remoto");
  check(p, "Enviar resultados no Telegram", channel.res_on);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  auto* pair = envio_button(p, "Conectar Telegram", true, 12, 6);
  auto* unpair = envio_button(p, "Desconectar", false, 12, 6);
  buttons->addWidget(pair);
  buttons->addWidget(unpair);
  buttons->addStretch(1);
  l->addLayout(buttons);
  // The dialog is passed along as the parent for the message boxes that follow; the channel itself
  // lives on after the dialog closes.
  connect(pair, &QPushButton::clicked, this, [this, &channel] { channel.pair(this); });
  connect(unpair, &QPushButton::clicked, this, [this, &channel] { channel.disconnect(this); });

  auto* status = new QLabel(q(channel.pair_status.get()), p);
  status->setObjectName(QStringLiteral("pair_status"));
  status->setFont(kit_font(Face::ui, 8));
  status->setStyleSheet(QStringLiteral("color: %1;").arg(q(MUTED)));
  status->setWordWrap(true);
  status->setMaximumWidth(460);
  l->addWidget(status);
  // A pairing reports its outcome long after the click, and the text reaches the label through
  // this watcher. If the dialog has closed by then, the channel still holds the text.
  follow(channel.pair_status, [status](const std::string& s) { status->setText(q(s)); });

  l->addWidget([&] {
    auto* caption = new QLabel(QStringLiteral("Nome da bancada"), p);
    caption->setFont(kit_font(Face::ui, 8));
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(q(MUTED)));
    return caption;
  }());
  auto* entry = new QLineEdit(q(channel.res_label.get()), p);
  entry->setObjectName(QStringLiteral("workshop_label"));
  entry->setFont(kit_font(Face::ui, 10));
  entry->setFixedWidth(entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 36);
  entry->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; }")
                           .arg(q(SOFT), q(BORDER)));
  // textEdited is raised by typing and not by setText(), so text written by the watcher below is
  // not stored a second time.
  connect(entry, &QLineEdit::textEdited, this,
          [&channel](const QString& t) { channel.res_label.set(t.toStdString()); });
  follow(channel.res_label, [entry](const std::string& s) {
    const QSignalBlocker quiet(entry);
    // Typed text comes back here through the channel; setting it again would throw the cursor to
    // the end of the field in the middle of an edit.
    if (entry->text().toStdString() != s) entry->setText(q(s));
  });
  l->addWidget(entry);

  // The check boxes of one row: built by check(), then moved into the row.
  auto* when = new QHBoxLayout();
  when->setSpacing(14);
  QCheckBox* on_pass = check(p, "Quando passar", channel.res_pass);
  QCheckBox* on_fail = check(p, "Quando falhar", channel.res_fail);
  auto* shot = new QCheckBox(QStringLiteral("Com print"), p);
  shot->setFont(kit_font(Face::ui, 9));
  shot->setChecked(true);  // every result goes with its picture
  shot->setEnabled(false);
  for (QCheckBox* box : {on_pass, on_fail, shot}) {
    // check() has already put its boxes into the page's layout, and a widget must sit in one
    // layout at a time. The third box was never added there, so for it the removal does nothing.
    l->removeWidget(box);
    when->addWidget(box);
  }
  when->addStretch(1);
  l->addLayout(when);

  l->addSpacing(14);
  auto* save = envio_button(p, "Salvar", true, 16, 7);
  // Edits on this tab reach the channel at once, but pressing this button is what writes them to
  // the settings file without a new pairing.
  connect(save, &QPushButton::clicked, this, [this, &channel] { channel.save(this); });
  l->addWidget(save);
}

}  // namespace orvo::window
