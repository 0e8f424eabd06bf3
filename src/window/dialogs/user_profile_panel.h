// The workshop profile dialog "Minha conta": the operator's name, workshop, phone, city and
// e-mail, the data-protection consent and the round logo, saved through the profile store. Not
// modal; every opening is a new dialog that lives until Escape or the window's close. UI thread
// only.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "delivery/workshop_profile.h"
#include "window/dialogs/logo_crop_dialog.h"

namespace orvo::window {

class UserProfilePanel : public QWidget {
 public:
  // Builds and shows the dialog and returns at once; on_changed runs after every stored change
  // (profile saved, logo saved or removed).
  UserProfilePanel(QWidget* owner, ProfileDialogSeams seams, std::function<void()> on_changed = {});

  // The buttons' actions.
  void pick_logo();
  void clear_logo();
  void save_workshop();
  // The profile "Salvar cadastro" would store; none (after the warning) without the consent.
  std::optional<delivery::UserProfile> base_profile();

  QLineEdit* name_entry() const { return name_; }
  QLineEdit* workshop_entry() const { return workshop_; }
  QLineEdit* phone_entry() const { return phone_; }
  QLineEdit* city_entry() const { return city_; }
  QLineEdit* email_entry() const { return email_; }
  QCheckBox* consent_box() const { return consent_; }  // null once consent is stored
  QLabel* greeting_label() const { return greeting_; }
  QLabel* logo_preview() const { return preview_; }

 protected:
  // Escape anywhere in the dialog closes it without saving.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build(const delivery::UserProfile& stored);
  void refresh_logo_preview();
  void center();
  bool consent() const;
  Dialogs& dialogs();

  ProfileDialogSeams seams_;
  std::function<void()> on_changed_;
  bool stored_consent_ = false;
  QLabel* greeting_ = nullptr;
  QLabel* preview_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* workshop_ = nullptr;
  QLineEdit* phone_ = nullptr;
  QLineEdit* city_ = nullptr;
  QLineEdit* email_ = nullptr;
  QCheckBox* consent_ = nullptr;
};

}  // namespace orvo::window
