/*
 * Lets the user frame a picture inside a circle by dragging and zooming, and stores the result as
 * a round logo. open() reads the picture and creates the dialog, which then shows itself and is
 * deleted when closed. The slider and the two offsets are the whole state: each change leads to
 * redraw(), which draws the scaled picture through crop_view_image, and save() passes the same
 * scaled picture and offsets to crop_round_logo. Both share one placement, so the disc saved is
 * the area seen inside the circle.
 */
#include "window/dialogs/logo_crop_dialog.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "delivery/workshop_profile.h"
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

constexpr const char* kViewGround = "#1F2937";
constexpr int kCircleLeft = (kCropView - kCropCircle) / 2;  // 60: the circle's square, both axes
constexpr int kSlider = 240;

// Rounded and not cut off, because a product that falls just under a whole step, such as 22.999,
// would otherwise lose that step.
int zoom_steps(double zoom) { return static_cast<int>(std::lround(zoom * kCropZoomStepsPerUnit)); }

// Whether pixel (x, y) of a side x side square lies in its inscribed disc.
bool in_disc(int x, int y, int side) {
  // Measured from the pixel's centre, hence the 0.5. With side 4 the radius is 2: pixel (0, 0) is
  // at 1.5 and 1.5, and 4.5 > 4 puts it outside; pixel (1, 0) gives 0.25 + 2.25 = 2.5 and is
  // inside.
  const double r = side / 2.0;
  const double dx = x + 0.5 - r;
  const double dy = y + 0.5 - r;
  return dx * dx + dy * dy <= r * r;
}

// The scaled picture placed on a view-sized canvas over ground, blended by its own alpha.
QImage placed(const QImage& scaled, double offset_x, double offset_y, const QColor& ground) {
  // crop_round_logo reads these bytes directly as four per pixel with alpha last, and counts on
  // the colours being premultiplied, so this format cannot change alone.
  QImage canvas(kCropView, kCropView, QImage::Format_RGBA8888_Premultiplied);
  canvas.fill(ground);
  QPainter p(&canvas);
  p.drawImage(crop_placement(scaled.size(), offset_x, offset_y), scaled);
  return canvas;
}

}  // namespace

// The larger ratio belongs to the shorter side, so that side decides: for 400 x 200 it is the
// height. The range limit comes afterwards, so a very small picture may start without covering the
// circle. A zero side counts as 1 to keep the division valid.
double crop_start_zoom(QSize picture) {
  const double w = std::max(1, picture.width());
  const double h = std::max(1, picture.height());
  const double cover = kCropStartCover * kCropCircle;
  const double z = std::clamp(std::max(cover / w, cover / h), kCropZoomMin, kCropZoomMax);
  // Snapped to a whole slider step, so the zoom returned is one the slider can hold exactly.
  return static_cast<double>(zoom_steps(z)) / kCropZoomStepsPerUnit;
}

// Fractions are dropped, and each side keeps at least one pixel: 3 pixels at zoom 0.2 would be 0
// and become 1.
QSize crop_scaled_size(QSize picture, double zoom) {
  return {std::max(1, static_cast<int>(picture.width() * zoom)),
          std::max(1, static_cast<int>(picture.height() * zoom))};
}

// The top-left corner that puts the picture's middle at the view's middle plus the offset. It is
// negative when the picture reaches past the view, and drawing then clips it.
QPoint crop_placement(QSize scaled, double offset_x, double offset_y) {
  return {kCropView / 2 + static_cast<int>(offset_x) - scaled.width() / 2,
          kCropView / 2 + static_cast<int>(offset_y) - scaled.height() / 2};
}

QImage crop_view_image(const QImage& scaled, double offset_x, double offset_y) {
  QImage view = placed(scaled, offset_x, offset_y, QColor(kViewGround));
  QPainter p(&view);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath outside;
  outside.addRect(0, 0, kCropView, kCropView);
  outside.addEllipse(kCircleLeft, kCircleLeft, kCropCircle, kCropCircle);  // odd-even: a hole
  p.fillPath(outside, QColor(0x0F, 0x17, 0x2A, 150));
  p.setPen(QPen(QColor(q(BLUE)), 3));
  p.setBrush(Qt::NoBrush);
  // A pen 3 wide straddles its line, so the line is moved in by 1.5 and the ring covers the
  // outermost 3 pixels of the circle without spilling over the shade.
  p.drawEllipse(QRectF(kCircleLeft + 1.5, kCircleLeft + 1.5, kCropCircle - 3, kCropCircle - 3));
  // The painter has to finish before the image it draws on is converted.
  p.end();
  return view.convertToFormat(QImage::Format_RGB32);
}

QImage crop_round_logo(const QImage& scaled, double offset_x, double offset_y) {
  // Here the ground is transparent, unlike the view's, so uncovered parts of the square do not
  // pick up the view's colour.
  const QImage canvas = placed(scaled, offset_x, offset_y, Qt::transparent)
                            .copy(kCircleLeft, kCircleLeft, kCropCircle, kCropCircle);
  // The premultiplied colours read as opaque ones: what was transparent or absent is black and
  // what was half transparent is darkened, as the disc will show them.
  QImage opaque(canvas.size(), QImage::Format_RGBA8888);
  for (int y = 0; y < canvas.height(); ++y) {
    const uchar* src = canvas.constScanLine(y);
    uchar* dst = opaque.scanLine(y);
    for (int x = 0; x < canvas.width(); ++x) {
      // Copies the three colour bytes as they are and sets alpha to full. White at alpha 128 is
      // held as 128, 128, 128 and so becomes an opaque mid grey.
      std::copy(src + 4 * x, src + 4 * x + 3, dst + 4 * x);
      dst[4 * x + 3] = 255;
    }
  }
  // Resized while still opaque and masked afterwards. The disc is thus cut at the final size, with
  // each alpha either 255 or 0, and the resampling has no transparent edge to blend in.
  QImage logo = runtime::ui::lanczos_resize(opaque, delivery::kLogoSide, delivery::kLogoSide);
  for (int y = 0; y < logo.height(); ++y) {
    uchar* line = logo.scanLine(y);
    for (int x = 0; x < logo.width(); ++x) {
      line[4 * x + 3] = in_disc(x, y, delivery::kLogoSide) ? 255 : 0;
    }
  }
  return logo;
}

// The view: shows the drawn image and turns first-button drags into picture moves.
class LogoCropDialog::View : public QLabel {
 public:
  explicit View(LogoCropDialog* owner) : QLabel(owner), owner_(owner) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    owner_->dragging_ = true;
    // The start of the drag; drag_to() adds the distance from this point and then moves it along.
    owner_->last_ = e->position().toPoint();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // Moves without a drag under way are ignored, so last_ is never used before a press has set
    // it.
    if (owner_->dragging_) owner_->drag_to(e->position().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) owner_->dragging_ = false;
  }

 private:
  // Not owned: the dialog is the parent of this view and deletes it.
  LogoCropDialog* owner_;
};

// Gives back either a dialog with an empty message or null with the reason, and builds no window
// for a picture that cannot be read. The dialog deletes itself on close, so the caller must not
// delete it or keep a bare pointer past that.
LogoCropDialog::Opened LogoCropDialog::open(
    QWidget* owner, const std::filesystem::path& picture, ProfileDialogSeams seams,
    std::function<void(const std::filesystem::path&)> on_saved) {
  std::string why;
  const QImage image = runtime::ui::read_picture(picture, runtime::ui::kPhotoLimits, &why);
  if (image.isNull()) {
    return {nullptr, "não foi possível abrir a imagem " + picture.filename().string() + ": " + why};
  }
  // Converted once here, so the scaling starts from four bytes per pixel with plain alpha whatever
  // the file held.
  auto* dialog = new LogoCropDialog(owner, image.convertToFormat(QImage::Format_RGBA8888),
                                    std::move(seams), std::move(on_saved));
  return {dialog, {}};
}

LogoCropDialog::LogoCropDialog(QWidget* owner, QImage picture, ProfileDialogSeams seams,
                               std::function<void(const std::filesystem::path&)> on_saved)
    : QWidget(owner ? owner->window() : nullptr, Qt::Dialog),
      picture_(std::move(picture)),
      seams_(std::move(seams)),
      on_saved_(std::move(on_saved)) {
  setWindowTitle(QStringLiteral("Ajustar logo — Orvo Vantrex"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::ApplicationModal);
  runtime::ui::apply_window_icon(this);
  // The order matters: build() creates the slider and the view, fit_initial() sets the slider and
  // offsets, and redraw() needs all of them.
  build();
  fit_initial();
  redraw();
  show();
  // The delay lets the window take its final size, which center() reads. With this as the context,
  // the call is dropped if the dialog is deleted sooner.
  QTimer::singleShot(50, this, [this] { center(); });
}

Dialogs& LogoCropDialog::dialogs() {
  // The fallback is built at the first call and shared by later dialogs; boxes passed in through
  // the seams take precedence.
  static QtDialogs program_boxes;
  return seams_.dialogs ? *seams_.dialogs : program_boxes;
}

void LogoCropDialog::build() {
  setObjectName(QStringLiteral("logoCrop"));
  setStyleSheet(QStringLiteral("QWidget#logoCrop { background: %1; }").arg(q(BG)));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 12, 16, 12);
  outer->setSpacing(0);
  outer->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
  outer->addWidget(
      kit_label(this,
                "Arraste para enquadrar · use o zoom · a área dentro do círculo será a "
                "logo",
                Face::ui, 9, MUTED));
  outer->addSpacing(8);
  view_ = new View(this);
  view_->setFixedSize(kCropView, kCropView);
  view_->setCursor(Qt::SizeAllCursor);
  view_->setStyleSheet(QStringLiteral("background: %1; border: 0px;").arg(q(kViewGround)));
  outer->addWidget(view_, 0, Qt::AlignHCenter);

  outer->addSpacing(10);
  auto* zoom_row = new QHBoxLayout();
  zoom_row->setSpacing(8);
  zoom_row->addWidget(kit_label(this, "Zoom", Face::ui, 8, MUTED));
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setFixedWidth(kSlider);
  // The slider counts whole zoom steps, not the zoom itself; zoom() and set_zoom() convert between
  // the two.
  slider_->setRange(zoom_steps(kCropZoomMin), zoom_steps(kCropZoomMax));
  slider_->setSingleStep(1);
  slider_->setPageStep(2);
  zoom_row->addWidget(slider_);
  zoom_row->addStretch(1);
  outer->addLayout(zoom_row);
  outer->addSpacing(8 + 4);

  auto* buttons = new QHBoxLayout();
  auto* cancel_button = kit_button(this, "Cancelar", SURFACE, TEXT, Face::ui, 12, 6);
  auto* save_button = kit_button(this, "Salvar logo", BLUE, "#FFFFFF", Face::semibold, 16, 6);
  buttons->addWidget(cancel_button);
  buttons->addStretch(1);
  buttons->addWidget(save_button);
  outer->addLayout(buttons);

  // Connected last: setRange can move the value and emit this signal, and a redraw during build()
  // would come before the starting zoom is set.
  connect(slider_, &QSlider::valueChanged, this, [this] { redraw(); });
  connect(cancel_button, &QPushButton::clicked, this, [this] { cancel(); });
  connect(save_button, &QPushButton::clicked, this, [this] { save(); });
}

double LogoCropDialog::zoom() const {
  return static_cast<double>(slider_->value()) / kCropZoomStepsPerUnit;
}

// A zoom beyond the range is held to it by the slider. A changed value redraws through the signal;
// an unchanged one does nothing.
void LogoCropDialog::set_zoom(double zoom) { slider_->setValue(zoom_steps(zoom)); }

void LogoCropDialog::fit_initial() {
  const QSignalBlocker quiet(slider_);  // the first drawing follows once
  slider_->setValue(zoom_steps(crop_start_zoom(picture_.size())));
  offset_x_ = 0;
  offset_y_ = 0;
}

const QImage& LogoCropDialog::scaled() {
  // The resampling is the costly part, so its result is kept until the slider moves. A drag
  // changes only the offsets and reuses it.
  if (scaled_steps_ != slider_->value()) {
    const QSize size = crop_scaled_size(picture_.size(), zoom());
    scaled_ = runtime::ui::lanczos_resize(picture_, size.width(), size.height());
    scaled_steps_ = slider_->value();
  }
  return scaled_;
}

void LogoCropDialog::redraw() {
  view_->setPixmap(QPixmap::fromImage(crop_view_image(scaled(), offset_x_, offset_y_)));
}

// Works with differences from the last position, so the picture does not jump to the pointer when
// a drag starts. The offsets have no limit: where the picture no longer reaches, the view shows
// its ground and the saved logo is black.
void LogoCropDialog::drag_to(QPoint pos) {
  offset_x_ += pos.x() - last_.x();
  offset_y_ += pos.y() - last_.y();
  last_ = pos;
  redraw();
}

void LogoCropDialog::center() {
  const QScreen* s = screen();
  if (!s) return;
  const QRect area = s->geometry();
  // Centred across, but with a third of the spare height above: on a 1080 high screen a 480 high
  // dialog starts at 200, not 300.
  move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 3);
}

void LogoCropDialog::cancel() { close(); }

// Encodes the logo in memory and hands the bytes to the profile store. A failure of either step
// ends in one warning with its text, and the dialog stays open with zoom and offsets kept, so the
// user can try again.
void LogoCropDialog::save() {
  const QImage logo = crop_round_logo(scaled(), offset_x_, offset_y_);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  std::string error;
  if (!logo.save(&buffer, "PNG")) {
    error = "não foi possível gerar o PNG da logo";
  } else {
    const delivery::SavedFile saved = delivery::save_workshop_logo_png(
        std::string_view(png.constData(), static_cast<std::size_t>(png.size())), seams_.folders);
    error = saved.error;
    if (saved.ok()) {
      // Told before the box is shown, so the caller has the new logo without waiting for the user
      // to answer.
      if (on_saved_) on_saved_(saved.path);
      // The answer may come after the dialog has been deleted; the guarded pointer is null by then
      // and the close is skipped.
      const QPointer<LogoCropDialog> self(this);
      dialogs().information(this, "Logo", "Logo circular salva.", [self] {
        if (self) self->close();
      });
      return;
    }
  }
  dialogs().warning(this, "Logo", error);
}

}  // namespace orvo::window
