/*
 * Shows a modeless account form filled from the stored profile and writes it back on request. The
 * constructor loads the profile, builds the widgets, fills the logo preview and shows the window,
 * then centres it shortly after. Saving reads the fields into a new profile, refused until consent
 * is given, while the logo buttons act on the stored picture at once, apart from the fields. A
 * stored change ends in on_changed_; a failure ends in a warning box instead. Folders, message
 * boxes and the file picker come from seams_, so a caller can replace them.
 */
#include "window/dialogs/user_profile_panel.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <system_error>
#include <utility>

#include "common/text.h"
#include "runtime/ui/lanczos.h"
#include "runtime/ui/picture_file.h"
#include "runtime/ui/qt_text.h"
#include "runtime/ui/window_icon.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"
#include "window/kit/style.h"

namespace orvo::window {

using runtime::ui::q;

namespace {

constexpr int kPreviewSide = 72;
// Width in pixels of the consent text: the window takes its size from its contents, so the wrapped
// label needs a settled width.
constexpr int kWrap = 420;

// Returns at once; chosen runs later from the picker's signal, and not at all when the user
// cancels.
void default_pick_picture(QWidget* parent,
                          std::function<void(const std::filesystem::path&)> chosen) {
  auto* picker = new QFileDialog(parent, QStringLiteral("Logo da oficina"), QString(),
                                 QStringLiteral("Imagens (*.png *.jpg *.jpeg *.webp *.gif);;"
                                                "Todos (*)"));
  picker->setFileMode(QFileDialog::ExistingFile);
  picker->setAttribute(Qt::WA_DeleteOnClose);
  picker->setWindowModality(Qt::WindowModal);
  // With parent as the context object, Qt drops the connection when the parent dies, so chosen
  // can't run after that.
  QObject::connect(picker, &QFileDialog::fileSelected, parent,
                   [chosen = std::move(chosen)](const QString& file) {
                     // Going through UTF-16 keeps accented file names intact where a narrow string
                     // would be read in the system code page.
                     if (!file.isEmpty()) chosen(std::filesystem::path(file.toStdU16String()));
                   });
  picker->show();
}

}  // namespace

// Qt::Dialog makes the panel a window of its own although it is a child of the owner's top-level
// window, which deletes it on its own destruction.
UserProfilePanel::UserProfilePanel(QWidget* owner, ProfileDialogSeams seams,
                                   std::function<void()> on_changed)
    : QWidget(owner ? owner->window() : nullptr, Qt::Dialog),
      seams_(std::move(seams)),
      on_changed_(std::move(on_changed)) {
  setWindowTitle(QStringLiteral("Minha conta — Orvo Vantrex"));
  // Closing deletes the panel, so it must be created with new, and a holder needs a QPointer to
  // notice that it is gone.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::NonModal);
  runtime::ui::apply_window_icon(this);
  const delivery::UserProfile stored = delivery::load_profile(seams_.folders);
  // Set before build(), which adds the consent box only when this is false.
  stored_consent_ = stored.lgpd_accepted;
  build(stored);
  refresh_logo_preview();
  show();
  // The delay lets the fixed-size layout settle, since center() needs the final width and height.
  // A panel deleted sooner cancels the call, because it is the timer's context.
  QTimer::singleShot(50, this, [this] { center(); });
}

// The boxes in seams_ are borrowed and must outlive the panel; without them, all panels share one
// static set.
Dialogs& UserProfilePanel::dialogs() {
  static QtDialogs program_boxes;
  return seams_.dialogs ? *seams_.dialogs : program_boxes;
}

void UserProfilePanel::build(const delivery::UserProfile& stored) {
  setObjectName(QStringLiteral("userProfile"));
  setStyleSheet(QStringLiteral("QWidget#userProfile { background: %1; }").arg(q(BG)));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(18, 14, 18, 14);
  outer->setSpacing(10);
  outer->setSizeConstraint(QLayout::SetFixedSize);  // not resizable

  auto* head = new QHBoxLayout();
  head->setSpacing(10);
  preview_ = new QLabel(this);
  preview_->setFont(kit_font(Face::ui, 8));
  preview_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(q(FAINT)));
  head->addWidget(preview_);
  greeting_ =
      kit_label(this, "Olá, " + delivery::greeting_name(stored), Face::semibold, 14, window::TEXT);
  head->addWidget(greeting_);
  head->addStretch(1);
  outer->addLayout(head);

  auto* card = new QFrame(this);
  card->setObjectName(QStringLiteral("profileCard"));
  card->setStyleSheet(QStringLiteral("QFrame#profileCard { background: %1; border: 1px solid %2; }")
                          .arg(q(SURFACE), q(BORDER)));
  auto* box = new QVBoxLayout(card);
  box->setContentsMargins(12, 8, 12, 8);
  box->setSpacing(6);
  box->addWidget(kit_label(card, "Dados da oficina", Face::semibold, 9, window::TEXT));

  box->addWidget(kit_label(card, "Logo da oficina", Face::ui, 8, MUTED));
  auto* logo_row = new QHBoxLayout();
  logo_row->setSpacing(6);
  auto* choose = kit_button(card, "Escolher logo…", SURFACE, window::TEXT, Face::ui, 10, 4, true);
  auto* remove = kit_button(card, "Remover", SURFACE, MUTED, Face::ui, 8, 4, false);
  logo_row->addWidget(choose);
  logo_row->addWidget(remove);
  logo_row->addStretch(1);
  box->addLayout(logo_row);
  box->addWidget(kit_label(card, "Aparece pequeno no topo do programa.", Face::ui, 7, FAINT));

  // Adds a caption with its entry below and returns the entry, so the call order is the order on
  // screen.
  const auto field = [&](const std::string& caption, const std::string& value) {
    box->addWidget(kit_label(card, caption, Face::ui, 8, MUTED));
    auto* entry = new QLineEdit(q(value), card);
    entry->setFont(kit_font(Face::ui, 10));
    // Room for 42 average characters, measured after the font is set because the metrics depend on
    // it.
    entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 42);
    box->addWidget(entry);
    return entry;
  };
  name_ = field("Seu nome", stored.display_name);
  workshop_ = field("Oficina / empresa", stored.workshop_name);
  phone_ = field("Telefone / WhatsApp", stored.phone);
  city_ = field("Cidade", stored.city);
  email_ = field("E-mail", stored.email);

  // When consent is already stored, consent_ stays null, and consent() relies on that to tell the
  // two cases apart.
  if (!stored_consent_) {
    consent_ = new QCheckBox(QStringLiteral("Li e aceito os termos / LGPD"), card);
    consent_->setFont(kit_font(Face::ui, 8));
    box->addWidget(consent_);
    auto* terms = kit_label(card, std::string(delivery::LGPD_TEXT), Face::ui, 7, FAINT);
    terms->setWordWrap(true);
    terms->setFixedWidth(kWrap);
    box->addWidget(terms);
  }
  auto* save = kit_button(card, "Salvar cadastro", BLUE, "#FFFFFF", Face::semibold, 16, 8, false);
  box->addWidget(save, 0, Qt::AlignLeft);
  outer->addWidget(card);

  connect(choose, &QPushButton::clicked, this, [this] { pick_logo(); });
  connect(remove, &QPushButton::clicked, this, [this] { clear_logo(); });
  connect(save, &QPushButton::clicked, this, [this] { save_workshop(); });
}

void UserProfilePanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Centres across and leaves a third of the spare height above: a panel 480 high on a screen 1080
// high starts 200 down. Adding the area's origin keeps it on its own screen when there are
// several.
void UserProfilePanel::center() {
  const QScreen* s = screen();
  if (!s) return;
  const QRect area = s->geometry();
  move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 3);
}

void UserProfilePanel::refresh_logo_preview() {
  preview_->clear();
  const auto logo = delivery::logo_path(seams_.folders);
  std::error_code ec;
  // The error_code overload makes a failed file check count as no logo instead of throwing.
  if (!logo || !std::filesystem::is_regular_file(*logo, ec)) {
    preview_->setText(QStringLiteral("(sem logo)"));
    return;
  }
  const QImage image = runtime::ui::read_picture(*logo, runtime::ui::kLogoLimits);
  if (image.isNull()) return;  // unreadable: neither image nor text
  preview_->setPixmap(QPixmap::fromImage(runtime::ui::lanczos_fit(
      image.convertToFormat(QImage::Format_RGBA8888), kPreviewSide, kPreviewSide)));
}

// Picking and cropping may both finish after this returns, and the panel may be closed meanwhile,
// so each callback checks the QPointer before touching it.
void UserProfilePanel::pick_logo() {
  const QPointer<UserProfilePanel> self(this);
  auto chosen = [self](const std::filesystem::path& picture) {
    if (!self) return;
    const auto opened =
        LogoCropDialog::open(self, picture, self->seams_, [self](const std::filesystem::path&) {
          if (!self) return;
          self->refresh_logo_preview();
          if (self->on_changed_) self->on_changed_();
        });
    if (!opened.dialog) self->dialogs().warning(self, "Logo", opened.error);
  };
  if (seams_.pick_picture) {
    seams_.pick_picture(this, chosen);
  } else {
    default_pick_picture(this, chosen);
  }
}

// Removes without asking and without checking that a logo exists, so on_changed_ also runs when
// there was nothing to remove.
void UserProfilePanel::clear_logo() {
  const delivery::SavedFile done = delivery::clear_workshop_logo(seams_.folders);
  if (!done.ok()) {
    dialogs().warning(this, "Logo", done.error);
    return;
  }
  refresh_logo_preview();
  if (on_changed_) on_changed_();
}

bool UserProfilePanel::consent() const {
  return consent_ ? consent_->isChecked() : stored_consent_;
}

std::optional<delivery::UserProfile> UserProfilePanel::base_profile() {
  if (!consent()) {
    dialogs().warning(this, "LGPD", "Marque o aceite dos termos / LGPD.");
    return std::nullopt;
  }
  // Loaded again rather than kept from the constructor, so the times carried over below are those
  // stored now, even after an earlier save from this panel.
  const delivery::UserProfile stored = delivery::load_profile(seams_.folders);
  const auto text = [](const QLineEdit* e) { return common::trim(e->text().toStdString()); };
  delivery::UserProfile p;
  p.display_name = text(name_);
  p.workshop_name = text(workshop_);
  p.phone = text(phone_);
  p.city = text(city_);
  p.email = text(email_);
  p.lgpd_accepted = true;
  // The first consent time is kept through later saves; the current time is used only when none is
  // stored.
  p.lgpd_accepted_at = stored.lgpd_accepted_at.empty()
                           ? delivery::iso_utc(std::chrono::system_clock::now())
                           : stored.lgpd_accepted_at;
  p.created_at = stored.created_at;
  p.updated_at = stored.updated_at;
  // Taken from the logo's presence in the store, not from the old profile's flag, as the logo may
  // have changed while the form was open.
  p.has_logo = delivery::logo_path(seams_.folders).has_value();
  return p;
}

// On refusal or failure the panel stays open with the typed text, so the user can try again.
void UserProfilePanel::save_workshop() {
  std::optional<delivery::UserProfile> p = base_profile();
  if (!p) return;
  const delivery::SavedFile saved = delivery::save_profile(*p, seams_.folders);
  if (!saved.ok()) {
    dialogs().warning(this, "Cadastro", "Não foi possível salvar o cadastro: " + saved.error);
    return;
  }
  dialogs().information(this, "Cadastro", "Cadastro salvo.");
  if (on_changed_) on_changed_();
}

}  // namespace orvo::window
