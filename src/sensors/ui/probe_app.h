// The capture tool's one window: a status line, a log and two buttons, one that runs the deep
// sensor capture and saves its reports, one that opens the reports folder. The capture runs on
// a worker thread of its own that touches the window only by handing work to the UI thread; a
// result that arrives after the window is gone is dropped. The busy flag, set and cleared on the
// UI thread, keeps a second capture from starting while one runs. UI thread only.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "runtime/ui/unclean_dialog.h"
#include "sensors/sensor_probe.h"

namespace orvo::sensors::ui {

enum class BoxKind { information, warning, error };

// What the window calls, so tests run it with fakes and without modal boxes.
struct ProbeAppDeps {
  bool admin = false;
  std::function<sensor_probe::CaptureReport(const sensor_probe::Progress&)> capture;
  std::function<std::pair<std::filesystem::path, std::filesystem::path>(
      const sensor_probe::CaptureReport&)>
      write_reports;
  std::filesystem::path reports_dir;
  runtime::ui::OpenPath open;
  std::function<void(QWidget* parent, BoxKind, const QString& title, const QString& text)> box;
};

// The real tool: the administrator test, run_capture, write_reports beside the executable, the
// desktop's "open" and modal message boxes.
ProbeAppDeps default_probe_app_deps();

// A modal message box of the given kind.
void show_message_box(QWidget* parent, BoxKind kind, const QString& title, const QString& text);

class ProbeApp : public QWidget {
 public:
  explicit ProbeApp(ProbeAppDeps deps = default_probe_app_deps(), QWidget* parent = nullptr);
  ~ProbeApp() override;
  ProbeApp(const ProbeApp&) = delete;
  ProbeApp& operator=(const ProbeApp&) = delete;

  QString status() const { return status_->text(); }
  QString log() const { return log_->toPlainText(); }
  bool busy() const { return busy_; }

  // Adds the text and a line break at the end of the log and scrolls to it.
  void append(const QString& text);
  // The capture button: one capture at a time.
  void start();
  // A failed capture: status, log and an error box.
  void fail(const QString& error);
  // The folder button.
  void open_folder();

  class Channel;

 private:
  void finish(const std::string& summary, const std::filesystem::path& json_path,
              const std::filesystem::path& txt_path);
  void box(BoxKind kind, const QString& text);

  ProbeAppDeps deps_;
  QLabel* status_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QPushButton* capture_button_ = nullptr;
  QPushButton* folder_button_ = nullptr;
  bool busy_ = false;
  std::shared_ptr<Channel> channel_;
};

}  // namespace orvo::sensors::ui
