/*
 * Runs the account panel against profile and logo files in a temporary folder, with scripted
 * message boxes and file choices. Each test opens a panel through Rig, drives its methods and
 * widgets directly, then checks the widgets, the recorded boxes, the change counter or the profile
 * read back from disk. Closing a panel only schedules its deletion, so a test that needs it gone
 * calls settle() first.
 */
#include "window/dialogs/user_profile_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <filesystem>
#include <string>
#include <thread>

#include "common/json.h"
#include "delivery/workshop_profile.h"
#include "runtime/ui/qt_text.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

namespace fs = std::filesystem;
using runtime::ui::q;

// Must outlive the panels it opens: they hold a pointer to boxes, and their callbacks capture
// this.
struct Rig {
  orvo::testing::TempDir temp;
  testing::ScriptedDialogs boxes;
  int changed = 0;
  std::vector<fs::path> to_pick;  // the next pictures the file dialog "chooses"

  Rig() {
    orvo::testing::test_app();
    // Only the app folder is made, so a user folder appearing later shows that something was
    // written.
    fs::create_directories(temp / "app");
  }
  delivery::SettingsFolders folders() const { return {temp / "app", temp / "user"}; }
  QPointer<UserProfilePanel> open() {
    ProfileDialogSeams s;
    s.folders = folders();
    s.dialogs = &boxes;
    // Answers within the call, unlike the real picker. The path is copied and taken off the queue
    // before chosen runs, since erase destroys the front element.
    s.pick_picture = [this](QWidget*, std::function<void(const fs::path&)> chosen) {
      if (to_pick.empty()) return;  // cancelled
      const fs::path p = to_pick.front();
      to_pick.erase(to_pick.begin());
      chosen(p);
    };
    return new UserProfilePanel(nullptr, s, [this] { ++changed; });
  }
  delivery::UserProfile stored() const { return delivery::load_profile(folders()); }
  // The raw file text, so that a comparison also catches a rewrite that changes only a time.
  std::string profile_text() const {
    return orvo::testing::slurp(delivery::profile_path(folders()));
  }
};

// Deferred deletions are sent explicitly because processEvents alone leaves them waiting when no
// event loop is running.
void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// The crop dialog opened over the panel, if any.
LogoCropDialog* crop_dialog(const UserProfilePanel* panel) {
  // A closed crop dialog stays a child until its deletion is handled, so hidden ones are skipped.
  // The dynamic_cast finds the type without needing a meta-object of its own.
  for (QWidget* w : panel->findChildren<QWidget*>()) {
    if (auto* d = dynamic_cast<LogoCropDialog*>(w); d && d->isVisible()) return d;
  }
  return nullptr;
}

TEST(UserProfilePanel, AFreshPcGreetsTheUserWithEmptyFieldsAndTheConsentToGive) {
  Rig rig;
  const QPointer<UserProfilePanel> panel = rig.open();
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("Minha conta — Orvo Vantrex"));
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->windowModality(), Qt::NonModal);
  EXPECT_EQ(panel->greeting_label()->text(), QStringLiteral("Olá, usuário"));
  EXPECT_EQ(panel->logo_preview()->text(), QStringLiteral("(sem logo)"));
  EXPECT_TRUE(panel->logo_preview()->pixmap().isNull());
  for (const QLineEdit* e : {panel->name_entry(), panel->workshop_entry(), panel->phone_entry(),
                             panel->city_entry(), panel->email_entry()}) {
    EXPECT_TRUE(e->text().isEmpty());
  }
  ASSERT_NE(panel->consent_box(), nullptr);
  EXPECT_FALSE(panel->consent_box()->isChecked());
  // Opening the panel must not create a profile.
  EXPECT_FALSE(fs::exists(delivery::profile_path(rig.folders())));
  panel->close();
}

// Three saves: one refused for lack of consent, one that stores it, and one from a new panel that
// must keep the first consent time. The change counter goes 0, 1, 2.
TEST(UserProfilePanel, SavingAsksForConsentAndKeepsItsFirstTime) {
  Rig rig;
  QPointer<UserProfilePanel> panel = rig.open();
  panel->name_entry()->setText(QStringLiteral("  Ana Souza "));
  panel->workshop_entry()->setText(QStringLiteral(" Oficina Central"));
  panel->phone_entry()->setText(QStringLiteral(" (11) 9999-0000 "));
  panel->city_entry()->setText(QStringLiteral("São Paulo  "));
  panel->email_entry()->setText(QStringLiteral("  Ana.Souza@Oficina.COM.br "));

  panel->save_workshop();
  ASSERT_EQ(rig.boxes.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes.boxes[0].kind, "warning");
  EXPECT_EQ(rig.boxes.boxes[0].title, "LGPD");
  EXPECT_EQ(rig.boxes.boxes[0].text, "Marque o aceite dos termos / LGPD.");
  // The refused save must not even create the user folder.
  EXPECT_FALSE(fs::exists(rig.temp / "user"));
  EXPECT_EQ(rig.changed, 0);

  panel->consent_box()->setChecked(true);
  panel->save_workshop();
  ASSERT_EQ(rig.boxes.boxes.size(), 2u);
  EXPECT_EQ(rig.boxes.boxes[1].title, "Cadastro");
  EXPECT_EQ(rig.boxes.boxes[1].text, "Cadastro salvo.");
  EXPECT_EQ(rig.changed, 1);
  EXPECT_TRUE(panel->isVisible());                                             // stays open
  EXPECT_EQ(panel->greeting_label()->text(), QStringLiteral("Olá, usuário"));  // as opened
  const delivery::UserProfile first = rig.stored();
  EXPECT_EQ(first.display_name, "Ana Souza");
  EXPECT_EQ(first.workshop_name, "Oficina Central");
  EXPECT_EQ(first.phone, "(11) 9999-0000");
  EXPECT_EQ(first.city, "São Paulo");
  // The panel only trims the address, so the lower case comes from the profile store.
  EXPECT_EQ(first.email, "ana.souza@oficina.com.br");
  EXPECT_TRUE(first.lgpd_accepted);
  EXPECT_FALSE(first.lgpd_accepted_at.empty());
  // The times are compared as text. base_profile() takes the consent time before save_profile()
  // runs, so it can't be later than the creation time.
  EXPECT_LE(first.lgpd_accepted_at, first.created_at);  // the consent was given by this save
  EXPECT_FALSE(first.has_logo);
  panel->close();
  settle();

  // Once consent is stored, a new opening asks no more and every save keeps its first time.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  panel = rig.open();
  EXPECT_EQ(panel->greeting_label()->text(), QStringLiteral("Olá, Ana Souza"));
  EXPECT_EQ(panel->consent_box(), nullptr);
  EXPECT_EQ(panel->email_entry()->text(), QStringLiteral("ana.souza@oficina.com.br"));
  panel->name_entry()->setText(QStringLiteral("Bia"));
  panel->save_workshop();
  const delivery::UserProfile second = rig.stored();
  EXPECT_EQ(second.display_name, "Bia");
  EXPECT_EQ(second.lgpd_accepted_at, first.lgpd_accepted_at);
  EXPECT_EQ(second.created_at, first.created_at);
  // Strictly later: the short sleep before reopening keeps the two saves from sharing one time.
  EXPECT_GT(second.updated_at, first.updated_at);
  EXPECT_EQ(rig.changed, 2);
  panel->close();
}

// Consent is stored beforehand, so the unchanged file is due to Escape and not to a refused save.
TEST(UserProfilePanel, EscapeClosesWithoutSavingTheEdits) {
  Rig rig;
  delivery::UserProfile p;
  p.display_name = "Ana";
  p.lgpd_accepted = true;
  ASSERT_TRUE(delivery::save_profile(p, rig.folders()).ok());
  const std::string before = rig.profile_text();
  const QPointer<UserProfilePanel> panel = rig.open();
  panel->name_entry()->setText(QStringLiteral("Outro nome"));
  // Sent to the entry, not the panel, to show that the key travels up from the focused field.
  QTest::keyClick(panel->name_entry(), Qt::Key_Escape);
  settle();
  // The QPointer is null only once the panel is deleted, which hiding it would not achieve.
  EXPECT_FALSE(panel);
  EXPECT_EQ(rig.profile_text(), before);
  EXPECT_EQ(rig.changed, 0);
}

// One panel goes through both kinds of cancel, a bad file, a saved crop and two removals. The
// change counter stays 0 until the crop is saved, then goes 1, 2, 3.
TEST(UserProfilePanel, LogoIsChosenThroughTheCropDialogAndRemovedWithoutAsking) {
  Rig rig;
  QImage red(120, 80, QImage::Format_RGBA8888);
  red.fill(QColor(220, 30, 30));
  const fs::path picture = rig.temp / "logo.png";
  ASSERT_TRUE(red.save(runtime::ui::qpath(picture)));
  // A picture's extension on plain text, so the refusal must come from the content.
  orvo::testing::write_text(rig.temp / "notes.png", "not a picture");
  const QPointer<UserProfilePanel> panel = rig.open();

  // Cancelled file dialog, then a crop dialog cancelled: nothing changes.
  panel->pick_logo();
  // With to_pick empty, the scripted picker returns without calling back.
  EXPECT_EQ(crop_dialog(panel), nullptr);
  rig.to_pick = {picture};
  panel->pick_logo();
  ASSERT_NE(crop_dialog(panel), nullptr);
  crop_dialog(panel)->cancel();
  // Deletes the cancelled crop dialog before the next one opens.
  settle();
  EXPECT_EQ(panel->logo_preview()->text(), QStringLiteral("(sem logo)"));
  EXPECT_EQ(rig.changed, 0);

  // A file that is no picture: the "Logo" box and no crop dialog.
  rig.to_pick = {rig.temp / "notes.png"};
  panel->pick_logo();
  EXPECT_EQ(crop_dialog(panel), nullptr);
  ASSERT_EQ(rig.boxes.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes.boxes[0].title, "Logo");
  EXPECT_NE(rig.boxes.boxes[0].text.find("notes.png"), std::string::npos);

  // Saved crop: the preview shows the logo at once and the owner hears of it.
  rig.to_pick = {picture};
  panel->pick_logo();
  ASSERT_NE(crop_dialog(panel), nullptr);
  crop_dialog(panel)->save();
  // Checked before settle(): the callback runs inside save(), not in a later event.
  EXPECT_EQ(rig.changed, 1);
  const QPixmap shown = panel->logo_preview()->pixmap();
  ASSERT_FALSE(shown.isNull());
  // The picked picture is 120 by 80, yet the preview fills the 72 by 72 square, so it shows the
  // crop and not the source.
  EXPECT_EQ(shown.size(), QSize(72, 72));
  EXPECT_TRUE(panel->logo_preview()->text().isEmpty());
  // Saving the crop marks the stored profile by itself; the form was never saved here.
  EXPECT_TRUE(rig.stored().has_logo);
  rig.boxes.answer(1);
  settle();

  panel->clear_logo();
  EXPECT_EQ(rig.changed, 2);
  EXPECT_EQ(panel->logo_preview()->text(), QStringLiteral("(sem logo)"));
  EXPECT_FALSE(delivery::logo_path(rig.folders()));
  EXPECT_FALSE(rig.stored().has_logo);
  // Again, with no logo left: the profile is still saved unmarked and the owner told.
  panel->clear_logo();
  EXPECT_EQ(rig.changed, 3);
  EXPECT_FALSE(rig.stored().has_logo);
  // One box came from notes.png and one from the saved crop; the two removals added none.
  EXPECT_EQ(rig.boxes.boxes.size(), 2u);
  panel->close();
}

// The file exists, so the preview doesn't say "(sem logo)", but it can't be decoded, so there is
// no picture either.
TEST(UserProfilePanel, AnUnreadableLogoLeavesThePreviewEmpty) {
  Rig rig;
  orvo::testing::write_text(delivery::logo_storage_path(rig.folders()), "broken");
  const QPointer<UserProfilePanel> panel = rig.open();
  EXPECT_TRUE(panel->logo_preview()->text().isEmpty());
  EXPECT_TRUE(panel->logo_preview()->pixmap().isNull());
  panel->close();
}

}  // namespace
}  // namespace orvo::window
