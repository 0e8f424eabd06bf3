#include "window/dialogs/logo_crop_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <filesystem>
#include <string>

#include "delivery/workshop_profile.h"
#include "runtime/ui/qt_text.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

namespace fs = std::filesystem;
using runtime::ui::qpath;

// The scripted boxes and the saved list are reached by pointer from the open dialog, so a Rig has
// to outlive any use of the dialogs it opened.
struct Rig {
  orvo::testing::TempDir temp;
  testing::ScriptedDialogs boxes;
  std::vector<fs::path> saved;

  // Only the app folder is made here. The user folder is left for the code under test to create,
  // which lets one test put a plain file in its place.
  Rig() {
    orvo::testing::test_app();
    fs::create_directories(temp / "app");
  }
  // Builds a new value on each call, but with the same two folders and the same boxes, so paths
  // worked out from one call hold for dialogs opened with another.
  ProfileDialogSeams seams() {
    ProfileDialogSeams s;
    s.folders = {temp / "app", temp / "user"};
    s.dialogs = &boxes;
    return s;
  }
  // Calls without a name overwrite the same picture.png, so a test that opens two pictures in turn
  // must be finished with the first.
  fs::path picture(const QImage& image, const std::string& name = "picture.png") {
    const fs::path p = temp / name;
    EXPECT_TRUE(image.save(qpath(p)));
    return p;
  }
  // On failure the expectation is recorded and null is returned, so callers assert the pointer
  // before using it.
  LogoCropDialog* open(const fs::path& picture) {
    auto opened = LogoCropDialog::open(nullptr, picture, seams(),
                                       [this](const fs::path& p) { saved.push_back(p); });
    EXPECT_TRUE(opened.error.empty()) << opened.error;
    return opened.dialog;
  }
  // Decodes the file anew each time; an absent or unreadable logo gives a null image, which then
  // fails the size check in expect_round.
  QImage stored_logo() { return QImage(qpath(delivery::logo_storage_path(seams().folders))); }
};

QImage filled(int w, int h, QColor colour) {
  QImage img(w, h, QImage::Format_RGBA8888);
  img.fill(colour);
  return img;
}

// Deferred deletions are sent by hand because processEvents alone does not carry them out when no
// event loop is running, and a QPointer would still look alive.
void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// With centre 128 and radius 128, the point (20,20) lies about 153 px out and must be clear, while
// (128,2) lies 126 px out and must be opaque. The asserts leave only this helper, not the calling
// test.
void expect_round(const QImage& logo) {
  ASSERT_EQ(logo.size(), QSize(256, 256));
  ASSERT_TRUE(logo.hasAlphaChannel());
  for (const QPoint p : {QPoint(0, 0), QPoint(255, 0), QPoint(0, 255), QPoint(255, 255),
                         QPoint(20, 20), QPoint(235, 235)}) {
    EXPECT_EQ(logo.pixelColor(p).alpha(), 0) << p.x() << "," << p.y();
  }
  for (const QPoint p : {QPoint(128, 128), QPoint(128, 2), QPoint(2, 128), QPoint(253, 128)}) {
    EXPECT_EQ(logo.pixelColor(p).alpha(), 255) << p.x() << "," << p.y();
  }
}

TEST(LogoCrop, StartZoomAndScaledSizesFollowThePicture) {
  struct Case {
    QSize picture;
    double zoom;
    QSize scaled;
  };
  // The start zoom is 200 * 1.15 = 230 over the shorter side. So 230 gives 1.0, 3000 gives 0.077
  // raised to 0.4, 50 gives 4.6 cut to 3.0, and 300 gives 0.767 brought to the 0.05 step 0.75.
  for (const Case& c : {Case{{460, 230}, 1.0, {460, 230}}, Case{{4000, 3000}, 0.4, {1600, 1200}},
                        Case{{50, 50}, 3.0, {150, 150}}, Case{{0, 0}, 3.0, {1, 1}},
                        Case{{300, 900}, 0.75, {225, 675}}}) {
    SCOPED_TRACE(std::to_string(c.picture.width()) + "x" + std::to_string(c.picture.height()));
    EXPECT_DOUBLE_EQ(crop_start_zoom(c.picture), c.zoom);
    EXPECT_EQ(crop_scaled_size(c.picture, c.zoom), c.scaled);
  }
  // 333 * 0.45 = 149.85 and 101 * 0.45 = 45.45; rounding would give 150 for the width.
  EXPECT_EQ(crop_scaled_size({333, 101}, 0.45), QSize(149, 45));  // truncated
  // Centred, the corner is (320 - 150) / 2 = 85. The offsets lose their fractions towards zero,
  // 30.7 to 30 and -0.5 to 0; rounding the sum 84.5 down would give 84.
  EXPECT_EQ(crop_placement({150, 150}, 30.7, -0.5), QPoint(115, 85));
}

TEST(LogoCrop, SavesRoundLogosAtTheStartZoom) {
  const QColor teal(20, 160, 150);
  struct Case {
    QSize picture;
    double zoom;
    bool black_ring;  // the picture is smaller than the circle
  };
  for (const Case& c : {Case{{50, 50}, 3.0, true}, Case{{460, 230}, 1.0, false}}) {
    SCOPED_TRACE(std::to_string(c.picture.width()));
    Rig rig;
    const QPointer<LogoCropDialog> dialog =
        rig.open(rig.picture(filled(c.picture.width(), c.picture.height(), teal)));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_DOUBLE_EQ(dialog->zoom(), c.zoom);
    EXPECT_TRUE(rig.boxes.boxes.empty());
    // Opening must not write anything; the logo may appear only after save().
    EXPECT_FALSE(fs::exists(delivery::logo_storage_path(rig.seams().folders)));

    dialog->save();
    ASSERT_EQ(rig.saved.size(), 1u);
    EXPECT_EQ(rig.saved[0], delivery::logo_storage_path(rig.seams().folders));
    ASSERT_EQ(rig.boxes.boxes.size(), 1u);
    EXPECT_EQ(rig.boxes.boxes[0].title, "Logo");
    EXPECT_EQ(rig.boxes.boxes[0].text, "Logo circular salva.");
    const QImage logo = rig.stored_logo();
    expect_round(logo);
    EXPECT_EQ(logo.pixelColor(128, 128), teal);
    // 150 px in the 200 px circle: a black ring of about 32 px of the 256 around the picture.
    EXPECT_EQ(logo.pixelColor(128, 6), c.black_ring ? QColor(Qt::black) : teal);
    EXPECT_TRUE(delivery::load_profile(rig.seams().folders).has_logo);

    // The dialog stays until its success box is answered, so the answer comes before the deletion
    // is awaited.
    rig.boxes.answer(0);
    settle();
    EXPECT_FALSE(dialog) << "the dialog closes after the box";
  }
}

TEST(LogoCrop, TransparentPartsComeOutBlackAndHalfTransparentDarkened) {
  Rig rig;
  QImage picture = filled(230, 230, QColor(0, 0, 0, 0));
  // The red square covers 100..129, around the picture's centre at 115, and so lands on the logo's
  // centre. The grey stripe shares its rows at the left edge.
  for (int y = 100; y < 130; ++y) {
    for (int x = 100; x < 130; ++x) picture.setPixelColor(x, y, QColor(255, 0, 0));
    for (int x = 0; x < 30; ++x) picture.setPixelColor(x, y, QColor(200, 200, 200, 128));
  }
  const QPointer<LogoCropDialog> dialog = rig.open(rig.picture(picture));
  ASSERT_TRUE(dialog);
  dialog->save();
  const QImage logo = rig.stored_logo();
  // Also proves that the disc is opaque where the picture was not: logo point (128,2) falls on a
  // fully transparent part.
  expect_round(logo);
  EXPECT_EQ(logo.pixelColor(128, 128), QColor(255, 0, 0));
  EXPECT_EQ(logo.pixelColor(128, 40), QColor(Qt::black));
  EXPECT_EQ(logo.pixelColor(200, 200), QColor(Qt::black));
  // The grey stripe sits at x 0..29 of the 230 px picture (zoom 1.0): in the circle's square it
  // is x 0..14, on the logo 0..19; half its alpha makes it half as bright, opaque.
  const QColor grey = logo.pixelColor(8, 128);
  EXPECT_EQ(grey.alpha(), 255);
  // 200 * 128 / 255 is about 100; the tolerance allows for rounding and resampling.
  EXPECT_NEAR(grey.red(), 100, 3);
  rig.boxes.answer(0);
}

TEST(LogoCrop, DragThenZoomKeepsThePictureCentreWhereTheDragLeftIt) {
  Rig rig;
  QImage picture = filled(100, 100, QColor(30, 60, 200));
  // The green square is centred in the picture, so its centroid in the view shows where the
  // picture's centre went.
  for (int y = 45; y < 55; ++y) {
    for (int x = 45; x < 55; ++x) picture.setPixelColor(x, y, QColor(0, 255, 0));
  }
  const QPointer<LogoCropDialog> dialog = rig.open(rig.picture(picture));
  ASSERT_TRUE(dialog);
  QTest::mousePress(dialog->view(), Qt::LeftButton, {}, QPoint(100, 100));
  // Two moves in one drag show that the steps add up: 10 and then 20 more make 30.
  QTest::mouseMove(dialog->view(), QPoint(110, 100));
  QTest::mouseMove(dialog->view(), QPoint(130, 100));
  QTest::mouseRelease(dialog->view(), Qt::LeftButton, {}, QPoint(130, 100));
  QTest::mouseMove(dialog->view(), QPoint(170, 100));  // released: no longer dragging
  EXPECT_DOUBLE_EQ(dialog->offset_x(), 30);
  EXPECT_DOUBLE_EQ(dialog->offset_y(), 0);

  for (const double zoom : {2.0, 1.0, 2.75}) {
    SCOPED_TRACE(zoom);
    dialog->set_zoom(zoom);
    EXPECT_DOUBLE_EQ(dialog->offset_x(), 30);
    const QImage view = dialog->view()->pixmap().toImage();
    ASSERT_EQ(view.size(), QSize(kCropView, kCropView));
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < view.height(); ++y) {
      for (int x = 0; x < view.width(); ++x) {
        const QColor c = view.pixelColor(x, y);
        // The square stays well inside the circle at these zooms, so it is not dimmed and the
        // colour limits still match.
        if (c.green() > 200 && c.red() < 60 && c.blue() < 60) {
          sx += x + 0.5;
          sy += y + 0.5;
          ++n;
        }
      }
    }
    ASSERT_GT(n, 0);
    // The expected centre is 160 + 30 = 190 across and 160 down. One pixel of tolerance covers
    // truncated sizes and whole-pixel placement.
    EXPECT_NEAR(sx / n, kCropView / 2 + 30, 1.0);
    EXPECT_NEAR(sy / n, kCropView / 2, 1.0);
  }
  dialog->close();
}

TEST(LogoCrop, CancelLeavesTheStoredLogoAndProfileUntouched) {
  Rig rig;
  delivery::UserProfile p;
  p.display_name = "Ana";
  ASSERT_TRUE(delivery::save_profile(p, rig.seams().folders).ok());
  // A first, completed save gives the cancelled dialog something it could damage.
  const QPointer<LogoCropDialog> first = rig.open(rig.picture(filled(300, 300, Qt::red)));
  first->save();
  rig.boxes.answer(0);
  settle();
  const fs::path logo = delivery::logo_storage_path(rig.seams().folders);
  const fs::path profile = delivery::profile_path(rig.seams().folders);
  const std::string logo_before = orvo::testing::slurp(logo);
  const std::string profile_before = orvo::testing::slurp(profile);
  const std::string mirror_before = orvo::testing::slurp(rig.temp / "app" / "workshop_logo.png");
  // Without these checks, two empty reads would compare equal further down and prove nothing.
  ASSERT_FALSE(logo_before.empty());
  ASSERT_FALSE(mirror_before.empty());

  const QPointer<LogoCropDialog> second = rig.open(rig.picture(filled(300, 300, Qt::blue)));
  // Both the offset and the zoom are changed before cancelling, so an early write by either would
  // show up in the files.
  QTest::mousePress(second->view(), Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(second->view(), QPoint(90, 40));
  second->set_zoom(2.0);
  second->cancel();
  settle();
  EXPECT_FALSE(second);
  EXPECT_EQ(rig.saved.size(), 1u);
  EXPECT_EQ(rig.boxes.boxes.size(), 1u);
  EXPECT_EQ(orvo::testing::slurp(logo), logo_before);
  EXPECT_EQ(orvo::testing::slurp(profile), profile_before);
  EXPECT_EQ(orvo::testing::slurp(rig.temp / "app" / "workshop_logo.png"), mirror_before);
}

TEST(LogoCrop, AFailedSaveShowsTheErrorAndKeepsTheDialogOpen) {
  Rig rig;
  // A file with the folder's name keeps the folder from being created, which makes the save fail.
  orvo::testing::write_text(rig.temp / "user", "a file where the per-user folder should be");
  const QPointer<LogoCropDialog> dialog = rig.open(rig.picture(filled(64, 64, Qt::red)));
  dialog->save();
  // Runs any deletion that is pending, so a dialog that had closed itself would be gone by the
  // next check.
  settle();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(rig.saved.empty());
  ASSERT_EQ(rig.boxes.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes.boxes[0].kind, "warning");
  EXPECT_EQ(rig.boxes.boxes[0].title, "Logo");
  EXPECT_FALSE(rig.boxes.boxes[0].text.empty());
  dialog->close();
}

TEST(LogoCrop, OpensTheCommonPictureFormatsAndRefusesOthersBeforeAnyWindow) {
  Rig rig;
  const QImage picture = filled(40, 30, QColor(10, 200, 90));
  // The GIF comes from the test data because Qt reads that format but does not write it.
  std::vector<fs::path> pictures{fs::path(ORVO_TESTDATA) / "crop_picture.gif"};
  for (const char* format : {"png", "jpg", "ico", "webp"}) {
    const fs::path p = rig.temp / (std::string("picture.") + format);
    // A missing image plugin fails the test here instead of quietly shortening the list.
    ASSERT_TRUE(picture.save(qpath(p), format)) << format << " cannot be written here";
    pictures.push_back(p);
  }
  for (const fs::path& p : pictures) {
    SCOPED_TRACE(p.filename().string());
    auto opened = LogoCropDialog::open(nullptr, p, rig.seams());
    ASSERT_TRUE(opened.dialog) << opened.error;
    // The shorter side of 30 asks for 230 / 30 = 7.67, held to the maximum.
    EXPECT_DOUBLE_EQ(opened.dialog->zoom(), 3.0);
    opened.dialog->close();
  }
  // The closed dialogs must be gone before windows are counted, or their later deletion would
  // upset the comparison.
  settle();

  const int windows_before = static_cast<int>(QApplication::topLevelWidgets().size());
  // The name promises a PNG but the content is text, so the refusal has to come from decoding.
  orvo::testing::write_text(rig.temp / "notes.png", "not a picture");
  for (const fs::path& p : {rig.temp / "notes.png", rig.temp / "missing.jpg"}) {
    const auto opened = LogoCropDialog::open(nullptr, p, rig.seams());
    EXPECT_EQ(opened.dialog, nullptr);
    EXPECT_NE(opened.error.find(p.filename().string()), std::string::npos) << opened.error;
  }
  EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), windows_before);
}

}  // namespace
}  // namespace orvo::window
