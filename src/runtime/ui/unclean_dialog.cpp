#include "runtime/ui/unclean_dialog.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "common/json.h"
#include "common/paths.h"
#include "common/text.h"
#include "runtime/branding.h"
#include "runtime/ui/line_view.h"
#include "runtime/ui/qt_text.h"
#include "runtime/ui/window_icon.h"

namespace orvo::runtime::ui {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kShownTailLines = 20;
constexpr int kTextLines = 18;

}  // namespace

std::string unclean_dialog_body(const UncleanShutdownInfo& info) {
  std::vector<std::string> lines{
      "A sessão anterior do " + std::string(APP_NAME) + " não terminou limpa.",
      "Isso costuma indicar tela azul, travamento ou força do botão de energia.",
      "",
      "Teste: " + common::get_nonempty_string(info.session, "test").value_or("?"),
      "Início: " + common::get_nonempty_string(info.session, "started_at").value_or("?"),
      "Último heartbeat:",
      info.heartbeat.empty() ? "(vazio)" : info.heartbeat,
      "",
      "Últimas linhas do log:"};
  if (info.tail.empty()) {
    lines.push_back("(sem linhas)");
  } else {
    const auto skip = info.tail.size() > kShownTailLines ? info.tail.size() - kShownTailLines : 0;
    lines.insert(lines.end(), info.tail.begin() + static_cast<std::ptrdiff_t>(skip),
                 info.tail.end());
  }
  lines.push_back("");
  lines.push_back("Log: " + info.live_path);
  return common::join(lines, "\n");
}

bool shell_open(const fs::path& target) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(qpath(target)));
}

UncleanExitDialog::UncleanExitDialog(QWidget* master, const UncleanShutdownInfo& info,
                                     Blackbox* journal, OpenPath open)
    : QDialog(master), journal_(journal), open_(std::move(open)) {
  log_target_ = info.live_path.empty() ? common::path_from_text(info.root) / "LIVE.txt"
                                       : common::path_from_text(info.live_path);
  folder_target_ =
      info.root.empty() ? log_target_.parent_path() : common::path_from_text(info.root);

  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowModality(Qt::NonModal);
  setWindowTitle(q("Caixa-preta — possível BSOD · " + std::string(APP_NAME)));
  resize(720, 460);
  apply_window_icon(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(0);

  auto* heading = new QLabel(q("Sessão anterior interrompida (possível tela azul)"), this);
  heading->setFont(QFont("Segoe UI Semibold", 12));
  heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  layout->addWidget(heading);

  auto* view = new LineView(kTextLines, this);
  view->setFont(QFont("Consolas", 9));
  view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  view->setWordWrapMode(QTextOption::WordWrap);
  view->setPlainText(q(unclean_dialog_body(info)));
  view->setReadOnly(true);
  layout->addSpacing(8);
  layout->addWidget(view, 1);
  layout->addSpacing(8);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(0);
  auto* open_log_button = new QPushButton(q("Abrir log"), this);
  auto* open_folder_button = new QPushButton(q("Abrir pasta"), this);
  auto* ok_button = new QPushButton(q("Entendi"), this);
  buttons->addWidget(open_log_button);
  buttons->addSpacing(8);
  buttons->addWidget(open_folder_button);
  buttons->addStretch(1);
  buttons->addWidget(ok_button);
  layout->addLayout(buttons);

  connect(open_log_button, &QPushButton::clicked, this, [this] { open_log(); });
  connect(open_folder_button, &QPushButton::clicked, this, [this] { open_folder(); });
  connect(ok_button, &QPushButton::clicked, this, [this] { close(); });
}

void UncleanExitDialog::acknowledge() {
  if (acknowledged_) return;
  acknowledged_ = true;
  (journal_ ? *journal_ : get_blackbox()).mark_clean();
}

void UncleanExitDialog::done(int result) {
  acknowledge();
  QDialog::done(result);
}

void UncleanExitDialog::closeEvent(QCloseEvent* event) {
  acknowledge();
  QDialog::closeEvent(event);
}

void UncleanExitDialog::open_log() {
  if (!open_ || !open_(log_target_)) {
    QMessageBox::information(this, q("Log"), q("Não foi possível abrir o arquivo."));
  }
}

void UncleanExitDialog::open_folder() {
  if (!open_ || !open_(folder_target_)) {
    QMessageBox::information(this, q("Pasta"), q("Não foi possível abrir a pasta."));
  }
}

UncleanExitDialog* show_unclean_dialog(QWidget* master, const UncleanShutdownInfo& info) {
  auto* dialog = new UncleanExitDialog(master, info);
  dialog->show();
  dialog->raise();
  return dialog;
}

}  // namespace orvo::runtime::ui
