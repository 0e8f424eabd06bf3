/*
 * Drives a real ProbeApp with fake dependencies and checks its status, log and message boxes. The
 * fake capture runs on the window's own worker thread and waits at a Gate, so a test decides what
 * happens while it runs, while the reports are really written into a temporary folder. Worker
 * results reach the window only through the Qt event loop, so tests must go through wait_for to
 * see them. The Harness records boxes and opened folders and has to outlive the window that calls
 * into it.
 */
#include "sensors/ui/probe_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/files.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"

namespace orvo::sensors::ui {
namespace {
namespace fs = std::filesystem;
using sensor_probe::CaptureReport;

// Pumps the event loop itself, since queued worker results are not delivered otherwise. Gives up
// after ms and returns false, so a lost result fails the test and does not hang it.
template <typename Pred>
bool wait_for(Pred pred, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Finds a button by its visible text because the window keeps its buttons private. Returns null
// when none matches.
QPushButton* button(QWidget* w, const QString& text) {
  for (auto* b : w->findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// One recorded call of the box callable, kept in place of a modal box that would block the test.
struct Box {
  BoxKind kind;
  QString title;
  QString text;
};

// A capture that waits until the test lets it go, so presses can land while it runs.
class Gate {
 public:
  // The gate stays open once opened, so a test can open it before start() and later captures pass
  // straight through.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    // The predicate covers spurious wake-ups and a gate that was opened before the worker got
    // here.
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// gate and captures are shared pointers because the detached worker may still use them after the
// test ends. boxes and opened are reached through this and only on the UI thread, so they need no
// lock.
struct Harness {
  testing::TempDir dir;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<std::atomic<int>> captures = std::make_shared<std::atomic<int>>(0);
  std::vector<Box> boxes;
  std::vector<fs::path> opened;
  bool open_works = true;

  ProbeAppDeps deps(bool admin) {
    // Comes first because Qt needs an application object before any widget, and the ProbeApp is
    // built from this result.
    orvo::testing::test_app();
    ProbeAppDeps d;
    d.admin = admin;
    d.capture = [gate = gate, captures = captures](const sensor_probe::Progress& progress) {
      // Counted before the gate, so a test can tell that the worker is inside the capture while it
      // is still held.
      ++*captures;
      progress("passo 1");
      gate->wait();
      progress("passo 2");
      CaptureReport r;
      r.application = "Orvo DozoriRired 1.0.0";
      r.summary.model = "IdeaPad 3 15IIL05";
      return r;
    };
    const fs::path folder = dir.path() / "sensor_reports";
    d.write_reports = [folder](const CaptureReport& r) {
      std::tm t{};
      // Years count from 1900 and months from 0, so 124, 2, 5 is 5 March 2024, which gives
      // 20240305_000000 in the file names. A fixed time makes those names predictable.
      t.tm_year = 124;
      t.tm_mon = 2;
      t.tm_mday = 5;
      return sensor_probe::write_reports(r, folder, t);
    };
    d.reports_dir = folder;
    d.open = [this](const fs::path& p) {
      opened.push_back(p);
      return open_works;
    };
    d.box = [this](QWidget*, BoxKind kind, const QString& title, const QString& text) {
      boxes.push_back({kind, title, text});
    };
    return d;
  }
};

TEST(ProbeApp, StartsWithTheStatusForItsRights) {
  Harness h;
  ProbeApp with(h.deps(true));
  ProbeApp without(h.deps(false));
  EXPECT_EQ(with.status(), "Pronto. Clique em Capturar (precisa de administrador).");
  EXPECT_EQ(without.status(),
            QString::fromUtf8("ATENÇÃO: sem admin — aceite o UAC ou feche e reabra."));
  EXPECT_EQ(with.windowTitle(), "Orvo DozoriRired 1.0.0");
  EXPECT_FALSE(with.busy());
}

TEST(ProbeApp, DoublePressRunsOneCaptureAndReportsTheFiles) {
  Harness h;
  ProbeApp app(h.deps(true));
  QPushButton* capture = button(&app, "Capturar sensores");
  ASSERT_NE(capture, nullptr);
  // The first click sets busy_ before it returns, so the second finds it set and is ignored.
  capture->click();
  capture->click();
  EXPECT_TRUE(app.busy());
  EXPECT_EQ(app.status(), QString::fromUtf8("Capturando… aguarde (pode levar 30–90 s)."));
  // The line shows up while the gate is shut, which proves that progress arrives during the
  // capture. The third click then lands while the worker is running.
  ASSERT_TRUE(wait_for([&] { return app.log().contains("passo 1"); }));
  capture->click();
  h.gate->open();
  // finish clears busy_ first, but it runs within one event on this same thread, so status, log
  // and box are complete when the predicate sees the change.
  ASSERT_TRUE(wait_for([&] { return !app.busy(); }));

  EXPECT_EQ(h.captures->load(), 1);
  const fs::path folder = h.dir.path() / "sensor_reports";
  const QString txt = QString::fromStdString(
      (folder / "sensor_capture_IdeaPad_3_15IIL05_20240305_000000.txt").string());
  const QString json = QString::fromStdString(
      (folder / "sensor_capture_IdeaPad_3_15IIL05_20240305_000000.json").string());
  EXPECT_EQ(app.status(), QString::fromUtf8("OK — relatório salvo:\n") + txt);
  const auto summary = platform::read_file(txt.toStdString());
  ASSERT_TRUE(summary);
  EXPECT_EQ(app.log(), "passo 1\npasso 2\n\n" + QString::fromStdString(*summary) +
                           "\nJSON: " + json + "\nTXT:  " + txt + "\n");
  ASSERT_EQ(h.boxes.size(), 1u);
  EXPECT_EQ(h.boxes[0].kind, BoxKind::information);
  EXPECT_EQ(h.boxes[0].title, "Orvo DozoriRired");
  EXPECT_EQ(h.boxes[0].text,
            QString::fromUtf8("Captura concluída.\n\nEnvie estes arquivos:\n"
                              "sensor_capture_IdeaPad_3_15IIL05_20240305_000000.txt\n"
                              "sensor_capture_IdeaPad_3_15IIL05_20240305_000000.json\n\nPasta:\n") +
                QString::fromStdString(folder.string()));
}

TEST(ProbeApp, WithoutRightsItWarnsAndStillCaptures) {
  Harness h;
  ProbeApp app(h.deps(false));
  h.gate->open();
  app.start();
  ASSERT_TRUE(wait_for([&] { return !app.busy(); }));
  EXPECT_EQ(h.captures->load(), 1);
  // The warning comes from start() and the second box from finish, so missing rights do not stop
  // the capture.
  ASSERT_EQ(h.boxes.size(), 2u);
  EXPECT_EQ(h.boxes[0].kind, BoxKind::warning);
  EXPECT_EQ(h.boxes[0].text,
            "Sem administrador os fans OEM (Acer/ASUS) costumam falhar.\n"
            "Feche e reabra aceitando o UAC.");
  EXPECT_TRUE(app.status().startsWith(QString::fromUtf8("OK — relatório salvo:")));
}

TEST(ProbeApp, UnwritableReportFolderFails) {
  Harness h;
  // A plain file with the folder's name makes creating the folder fail, so the error comes from
  // write_reports after a capture that went well.
  testing::write_text(h.dir / "sensor_reports", "a file where the folder belongs");
  ProbeApp app(h.deps(true));
  h.gate->open();
  app.start();
  ASSERT_TRUE(wait_for([&] { return !app.busy(); }));
  EXPECT_TRUE(app.status().startsWith("Falha: não foi possível criar a pasta "))
      << app.status().toStdString();
  // Cuts off "Falha: ", which is 7 characters, leaving the bare error that log and box must
  // repeat.
  const QString error = app.status().mid(7);
  EXPECT_TRUE(app.log().endsWith(error + "\n"));
  ASSERT_EQ(h.boxes.size(), 1u);
  EXPECT_EQ(h.boxes[0].kind, BoxKind::error);
  EXPECT_EQ(h.boxes[0].text, error);

  // The failure clears the busy flag: the next press captures again.
  app.start();
  // The gate is still open, but the second failure is queued and cannot clear the flag before the
  // event loop runs.
  EXPECT_TRUE(app.busy());
  ASSERT_TRUE(wait_for([&] { return !app.busy(); }));
  EXPECT_EQ(h.captures->load(), 2);
}

TEST(ProbeApp, ResultAfterTheWindowIsGoneIsDropped) {
  Harness h;
  {
    ProbeApp app(h.deps(true));
    app.start();
    // The worker has entered the capture and cannot pass the gate, so the window is destroyed in
    // the middle of a run.
    ASSERT_TRUE(wait_for([&] { return h.captures->load() == 1; }));
  }
  h.gate->open();
  // The worker finishes and posts to a window that no longer exists.
  ASSERT_TRUE(wait_for([&] { return fs::exists(h.dir / "sensor_reports"); }));
  // Turns the event loop several times, so a result that was wrongly delivered would get the
  // chance to record a box.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(h.boxes.empty());
}

TEST(ProbeApp, OpenFolderMakesItAndFallsBackToItsPath) {
  Harness h;
  ProbeApp app(h.deps(true));
  const fs::path folder = h.dir.path() / "sensor_reports";
  button(&app, QString::fromUtf8("Abrir pasta dos relatórios"))->click();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(h.opened, std::vector<fs::path>{folder});
  EXPECT_TRUE(h.boxes.empty());

  // With a failing opener the folder's path is shown instead. The first half proved that no box
  // appears when opening works.
  h.open_works = false;
  app.open_folder();
  ASSERT_EQ(h.boxes.size(), 1u);
  EXPECT_EQ(h.boxes[0].kind, BoxKind::information);
  EXPECT_EQ(h.boxes[0].text, QString::fromStdString(folder.string()));
}

}  // namespace
}  // namespace orvo::sensors::ui
