/*
 * Builds the capture window and carries each capture from button press to result. start() runs on
 * the UI thread, copies the callables it needs and gives them to a detached worker. The worker
 * sends progress lines and then one result back through a Channel, and the posted work ends in
 * append, finish or fail on the UI thread; busy_ spans that whole round trip. The Channel is
 * shared, so the worker can go on using it after the destructor has closed it.
 */
#include "sensors/ui/probe_app.h"

#include <QFont>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "runtime/ui/line_view.h"
#include "runtime/ui/qt_text.h"
#include "runtime/ui/window_icon.h"
#include "sensors/sensor_backends.h"

namespace orvo::sensors::ui {
namespace fs = std::filesystem;
namespace {

using runtime::ui::q;
using runtime::ui::qpath;

constexpr int kLogLines = 16;

QString window_title() { return q(sensor_probe::APP_TITLE) + " " + q(sensor_probe::APP_VERSION); }

// The object name goes into the style selector so that the background applies to this widget and
// is not inherited by the labels and buttons inside it. The parent owns the result.
QWidget* band(QWidget* parent, const char* name, const char* background) {
  auto* w = new QWidget(parent);
  w->setObjectName(name);
  w->setAttribute(Qt::WA_StyledBackground, true);
  w->setStyleSheet(QString("QWidget#%1 { background: %2; }").arg(name, background));
  return w;
}

QPushButton* flat_button(const QString& text, const char* background, const char* color,
                         const QFont& font, int pad_x, int pad_y, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setFont(font);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  // A style sheet gives vertical padding first, so pad_y fills %3 and pad_x fills %4, the reverse
  // of the parameter order: pad_x 14 and pad_y 8 become "padding: 8px 14px".
  b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: none; "
                           "padding: %3px %4px; }")
                       .arg(background, color)
                       .arg(pad_y)
                       .arg(pad_x));
  return b;
}

}  // namespace

// The worker's way back to the window: it posts work to the UI thread while the window exists
// and drops it afterwards. The lock keeps the window from being destroyed between the check and
// the post; Qt discards what is still queued for a window that is gone.
class ProbeApp::Channel {
 public:
  explicit Channel(ProbeApp* target) : target_(target) {}

  // Can be called from any thread. After close() the work is dropped without a sign to the caller.
  void post(std::function<void(ProbeApp&)> work) {
    std::lock_guard lock(mu_);
    if (!target_) return;
    ProbeApp* target = target_;
    // Queued, so the work runs later from the UI thread's event loop and never under this lock.
    // The lambda holds the window pointer and not the Channel.
    QMetaObject::invokeMethod(
        target, [target, work = std::move(work)] { work(*target); }, Qt::QueuedConnection);
  }

  // Waits for a post in progress to let go of the lock; once this returns, no later post can reach
  // the window.
  void close() {
    std::lock_guard lock(mu_);
    target_ = nullptr;
  }

 private:
  std::mutex mu_;
  ProbeApp* target_;
};

// Blocks until the user dismisses the box, so callers put the window in its final state first.
void show_message_box(QWidget* parent, BoxKind kind, const QString& title, const QString& text) {
  switch (kind) {
    case BoxKind::information:
      QMessageBox::information(parent, title, text);
      break;
    case BoxKind::warning:
      QMessageBox::warning(parent, title, text);
      break;
    case BoxKind::error:
      QMessageBox::critical(parent, title, text);
      break;
  }
}

// The administrator test and the reports folder are read once, here, and stay fixed for the
// window's life. The lambdas pick the one-argument calls; write_reports can also be given a folder
// and a time.
ProbeAppDeps default_probe_app_deps() {
  ProbeAppDeps deps;
  deps.admin = sensors::is_admin();
  deps.capture = [](const sensor_probe::Progress& progress) {
    return sensor_probe::run_capture(progress);
  };
  deps.write_reports = [](const sensor_probe::CaptureReport& report) {
    return sensor_probe::write_reports(report);
  };
  deps.reports_dir = sensor_probe::reports_dir();
  deps.open = runtime::ui::shell_open;
  deps.box = show_message_box;
  return deps;
}

// deps is moved from, so the body reads deps_. Widgets made here belong to their Qt parents, and
// the member pointers only refer to them.
ProbeApp::ProbeApp(ProbeAppDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), channel_(std::make_shared<Channel>(this)) {
  setObjectName("ProbeApp");
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet("QWidget#ProbeApp { background: #F3F4F6; }");
  setWindowTitle(window_title());
  resize(720, 480);
  setMinimumSize(560, 360);
  runtime::ui::apply_window_icon(this);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  QWidget* header = band(this, "ProbeHeader", "#111827");
  auto* header_layout = new QVBoxLayout(header);
  header_layout->setContentsMargins(16, 12, 16, 12);
  header_layout->setSpacing(0);
  auto* title = new QLabel(q("Captura de sensores para o Orvo Vantrex"), header);
  title->setFont(QFont("Segoe UI Semibold", 12));
  title->setStyleSheet("color: #FFFFFF;");
  title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  auto* subtitle =
      new QLabel(q("Rode em notebooks onde fans/temps falham · envie o relatório gerado"), header);
  subtitle->setFont(QFont("Segoe UI", 9));
  subtitle->setStyleSheet("color: #9CA3AF;");
  subtitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header_layout->addWidget(title);
  header_layout->addSpacing(4);
  header_layout->addWidget(subtitle);
  root->addWidget(header);

  QWidget* body = band(this, "ProbeBody", "#F3F4F6");
  auto* body_layout = new QVBoxLayout(body);
  body_layout->setContentsMargins(16, 12, 16, 12);
  body_layout->setSpacing(0);
  // The stretch of 1 here and on the log sends extra height to the log, while header, status and
  // buttons keep theirs.
  root->addWidget(body, 1);

  status_ = new QLabel(body);
  status_->setFont(QFont("Segoe UI", 10));
  status_->setStyleSheet("color: #111827;");
  status_->setWordWrap(true);
  status_->setMaximumWidth(660);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Missing rights change the text only; the capture button stays usable.
  status_->setText(deps_.admin ? q("Pronto. Clique em Capturar (precisa de administrador).")
                               : q("ATENÇÃO: sem admin — aceite o UAC ou feche e reabra."));
  body_layout->addWidget(status_);

  log_ = new runtime::ui::LineView(kLogLines, body);
  log_->setFont(QFont("Consolas", 9));
  // Bars typing by the user; append still works because it edits through a QTextCursor.
  log_->setReadOnly(true);
  log_->setFrameShape(QFrame::NoFrame);
  log_->setStyleSheet("QPlainTextEdit { background: #FFFFFF; color: #111827; }");
  body_layout->addSpacing(10);
  body_layout->addWidget(log_, 1);
  body_layout->addSpacing(10);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(0);
  capture_button_ = flat_button(q("Capturar sensores"), "#059669", "#FFFFFF",
                                QFont("Segoe UI Semibold", 10), 14, 8, body);
  folder_button_ = flat_button(q("Abrir pasta dos relatórios"), "#FFFFFF", "#111827",
                               QFont("Segoe UI", 9), 12, 8, body);
  buttons->addWidget(capture_button_);
  buttons->addSpacing(8);
  buttons->addWidget(folder_button_);
  buttons->addStretch(1);
  body_layout->addLayout(buttons);

  // Passing this as context ends the connection with the window. The lambda also drops the checked
  // argument of clicked.
  connect(capture_button_, &QPushButton::clicked, this, [this] { start(); });
  connect(folder_button_, &QPushButton::clicked, this, [this] { open_folder(); });
}

// Runs before any member or child widget is destroyed, so the worker cannot post to a
// half-destroyed window. The worker is not waited for.
ProbeApp::~ProbeApp() { channel_->close(); }

// An empty box callable means no message, not an error.
void ProbeApp::box(BoxKind kind, const QString& text) {
  if (deps_.box) deps_.box(this, kind, q(sensor_probe::APP_TITLE), text);
}

void ProbeApp::append(const QString& text) {
  QTextCursor cursor = log_->textCursor();
  // Moving to the end also drops a selection the user made; insertText would otherwise replace the
  // selected text.
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text + "\n");
  log_->setTextCursor(cursor);
  log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void ProbeApp::start() {
  if (busy_) return;
  if (!deps_.admin) {
    box(BoxKind::warning, q("Sem administrador os fans OEM (Acer/ASUS) costumam falhar.\n"
                            "Feche e reabra aceitando o UAC."));
  }
  // Set before the worker exists. Its results are queued, so none can be handled until this method
  // has returned to the event loop.
  busy_ = true;
  status_->setText(q("Capturando… aguarde (pode levar 30–90 s)."));
  log_->clear();

  // The worker gets copies and not this, because it may outlive the window and its deps_.
  auto channel = channel_;
  auto capture = deps_.capture;
  auto write = deps_.write_reports;
  const auto work = [channel, capture, write] {
    // An exception that left the thread function would end the program, so each one becomes a
    // failure message.
    try {
      const auto report = capture([channel](const std::string& text) {
        // The text is copied into the posted work, which runs after the reference may have
        // expired.
        channel->post([text](ProbeApp& w) { w.append(q(text)); });
      });
      // Saved on the worker before anything is posted, so the reports are written even if the
      // window has closed. The pair is JSON first, text second.
      const auto paths = write(report);
      channel->post(
          [summary = sensor_probe::format_txt(report), json_path = paths.first,
           txt_path = paths.second](ProbeApp& w) { w.finish(summary, json_path, txt_path); });
    } catch (const std::exception& e) {
      channel->post([error = std::string(e.what())](ProbeApp& w) { w.fail(q(error)); });
    } catch (...) {
      channel->post([](ProbeApp& w) { w.fail(q("erro desconhecido na captura")); });
    }
  };
  try {
    // Detached: a capture still running does not hold up the end of the program.
    std::thread(work).detach();
  } catch (const std::system_error& e) {
    // No worker started, so nothing would ever clear busy_. This is already the UI thread, so fail
    // is called directly.
    fail(q(e.what()));
  }
}

void ProbeApp::finish(const std::string& summary, const fs::path& json_path,
                      const fs::path& txt_path) {
  // Cleared before the box, which holds this method up until it is dismissed.
  busy_ = false;
  status_->setText(q("OK — relatório salvo:\n") + qpath(txt_path));
  append("");
  append(q(summary));
  append("JSON: " + qpath(json_path));
  append("TXT:  " + qpath(txt_path));
  // Lists bare file names and then one folder, taken from the text report's path.
  box(BoxKind::information, QStringList{q("Captura concluída."), "", q("Envie estes arquivos:"),
                                        qpath(txt_path.filename()), qpath(json_path.filename()), "",
                                        q("Pasta:"), qpath(txt_path.parent_path())}
                                .join("\n"));
}

// Reached from the worker through the Channel, or straight from start() when no thread could be
// made.
void ProbeApp::fail(const QString& error) {
  busy_ = false;
  status_->setText(q("Falha: ") + error);
  append(error);
  box(BoxKind::error, error);
}

void ProbeApp::open_folder() {
  std::error_code ec;
  // An error is ignored: opening is tried anyway, and if that fails, or no opener was given, the
  // box shows the path so the user can go there by hand.
  fs::create_directories(deps_.reports_dir, ec);
  if (!deps_.open || !deps_.open(deps_.reports_dir)) {
    box(BoxKind::information, qpath(deps_.reports_dir));
  }
}

}  // namespace orvo::sensors::ui
