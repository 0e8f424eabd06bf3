// Opens the workshop profile dialog (a fresh profile, then one with consent and a logo) and the
// logo crop dialog over a photo-like picture dragged off centre, on the display it is given, and
// saves a picture of each in the folder named by its first argument. The profile lives in a
// temporary folder. For a person to look at; it checks nothing.
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "delivery/workshop_profile.h"
#include "platform/files.h"
#include "platform/system.h"
#include "runtime/ui/qt_text.h"
#include "window/dialogs/logo_crop_dialog.h"
#include "window/dialogs/user_profile_panel.h"
#include "window/kit/style.h"
#include "window/testing/scripted_dialogs.h"

namespace {

namespace fs = std::filesystem;
namespace win = orvo::window;

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

QImage picture() {
  QImage img(640, 420, QImage::Format_RGBA8888);
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      img.setPixelColor(x, y, QColor(40 + x * 180 / 640, 90 + y * 120 / 420, 170));
    }
  }
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(245, 190, 40));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(320, 210), 90, 90);
  p.setPen(QPen(Qt::white, 10));
  p.drawLine(260, 210, 380, 210);
  p.drawLine(320, 150, 320, 270);
  return img;
}

// A first-button drag inside w, as the operator's pointer would make it.
void drag(QWidget* w, QPoint from, QPoint to) {
  const auto send = [w](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  send(QEvent::MouseMove, to, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

bool shoot(QWidget* w, const fs::path& file) {
  pump(400);
  const QPixmap shot =
      w->screen()->grabWindow(0, w->frameGeometry().x(), w->frameGeometry().y(),
                              w->frameGeometry().width(), w->frameGeometry().height());
  const bool ok = shot.save(orvo::runtime::ui::qpath(file));
  std::printf("%s %s\n", ok ? "saved" : "could not save", file.string().c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <artefacts folder>\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out);
  QApplication app(argc, argv);
  win::install_app_style(app);
  const auto dir = orvo::platform::make_private_dir(orvo::platform::temp_dir(), "orvo_shots_");
  if (!dir) return 1;
  fs::create_directories(*dir / "app");
  win::testing::ScriptedDialogs boxes;
  boxes.auto_answer = true;
  win::ProfileDialogSeams seams;
  seams.folders = {*dir / "app", *dir / "user"};
  seams.dialogs = &boxes;
  const fs::path source = *dir / "picture.png";
  picture().save(orvo::runtime::ui::qpath(source));

  bool ok = true;
  auto* fresh = new win::UserProfilePanel(nullptr, seams);
  ok &= shoot(fresh, out / "profile_dialog_fresh.png");
  fresh->close();

  auto opened = win::LogoCropDialog::open(nullptr, source, seams);
  if (!opened.dialog) return 1;
  opened.dialog->set_zoom(0.9);
  drag(opened.dialog->view(), QPoint(160, 160), QPoint(200, 140));
  ok &= shoot(opened.dialog, out / "logo_crop_dialog.png");
  opened.dialog->save();  // stores the logo; the answered box closes the dialog

  orvo::delivery::UserProfile p;
  p.display_name = "Ana Souza";
  p.workshop_name = "Oficina Central";
  p.email = "ana@oficina.com.br";
  p.phone = "(11) 99999-0000";
  p.city = "São Paulo";
  p.lgpd_accepted = true;
  p.has_logo = true;
  orvo::delivery::save_profile(p, seams.folders);
  pump(200);
  auto* filled = new win::UserProfilePanel(nullptr, seams);
  ok &= shoot(filled, out / "profile_dialog_saved.png");
  filled->close();
  pump(100);
  fs::remove_all(*dir);
  return ok ? 0 : 1;
}
