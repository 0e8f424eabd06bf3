#include "window/kit/test_views.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "common/text.h"
#include "runtime/ui/qt_text.h"
#include "window/kit/charts.h"
#include "window/kit/fonts.h"

namespace orvo::window {
namespace {

using runtime::ui::q;

QString sheet_colour(std::string_view hex) { return q(hex); }

// The text colour is also kept as the label's "kitColour" property, where exports and tests read
// it.
void paint_label(QLabel* label, std::string_view fg, std::string_view bg) {
  label->setProperty("kitColour", q(fg));
  label->setStyleSheet(
      QStringLiteral("color: %1; background: %2;").arg(sheet_colour(fg), sheet_colour(bg)));
}

QFrame* plain_frame(QWidget* parent, std::string_view bg) {
  auto* f = new QFrame(parent);
  f->setObjectName(QStringLiteral("kitFrame"));
  f->setStyleSheet(
      QStringLiteral("QFrame#kitFrame { background: %1; border: 0px; }").arg(sheet_colour(bg)));
  return f;
}

}  // namespace

IconBadge::IconBadge(QWidget* parent, std::string glyph, std::string accent, int size,
                     std::string background)
    : QWidget(parent),
      glyph_(std::move(glyph)),
      accent_(std::move(accent)),
      background_(std::move(background)),
      size_(size) {
  setFixedSize(size_, size_);
  setFocusPolicy(Qt::NoFocus);
}

void IconBadge::set_background(std::string background) {
  background_ = std::move(background);
  update();
}

void IconBadge::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor(q(background_)));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(q(accent_)));
  round_rect(p, 0, 0, size_, size_, 7);
  p.setPen(QColor(0xFF, 0xFF, 0xFF));
  p.setFont(kit_font(Face::ui, glyph_point_size()));
  const double cx = size_ / 2.0, cy = size_ / 2.0 + 1;
  p.drawText(QRectF(cx - size_, cy - size_, 2.0 * size_, 2.0 * size_), Qt::AlignCenter, q(glyph_));
}

AccentCard::AccentCard(QWidget* parent, const std::string& title, const std::string& accent,
                       const std::string& glyph)
    : QFrame(parent) {
  setObjectName(QStringLiteral("accentCard"));
  setStyleSheet(
      QStringLiteral("QFrame#accentCard { background: %1; border: 0px; }").arg(q(accent)));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(3, 1, 1, 1);
  outer->setSpacing(0);
  QFrame* inner = plain_frame(this, SURFACE);
  outer->addWidget(inner);

  auto* col = new QVBoxLayout(inner);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(10, 8, 10, 4);
  header->setSpacing(0);
  if (!glyph.empty()) {
    header->addWidget(new IconBadge(inner, glyph, accent, 20));
    header->addSpacing(8);
  }
  title_ = new QLabel(q(title), inner);
  title_->setFont(kit_font(Face::semibold, 9));
  paint_label(title_, TEXT, SURFACE);
  header->addWidget(title_);
  header->addStretch(1);
  col->addLayout(header);

  auto* rule_row = new QHBoxLayout;
  rule_row->setContentsMargins(10, 0, 10, 0);
  QFrame* rule = plain_frame(inner, SOFT);
  rule->setFixedHeight(1);
  rule_row->addWidget(rule);
  col->addLayout(rule_row);

  body_ = plain_frame(inner, SURFACE);
  body_->setContentsMargins(10, 6, 10, 10);
  col->addWidget(body_, 1);
}

QString AccentCard::title() const { return title_->text(); }

AccentCard* accent_card(QWidget* parent, const std::string& title, const std::string& accent,
                        const std::string& glyph) {
  return new AccentCard(parent, title, accent, glyph);
}

StatCard::StatCard(QWidget* parent, std::string caption, const std::string& value,
                   std::string accent, std::function<void()> command)
    : QFrame(parent),
      caption_(std::move(caption)),
      accent_(std::move(accent)),
      value_colour_(accent_),
      background_(SURFACE),
      command_(std::move(command)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  value_label_ = new QLabel(q(value), this);
  value_label_->setFont(kit_font(Face::semibold, 14));
  value_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  value_label_->setContentsMargins(10, 8, 10, 0);
  caption_label_ = new QLabel(q(common::to_upper(caption_)), this);
  caption_label_->setFont(kit_font(Face::semibold, 7));
  caption_label_->setContentsMargins(10, 0, 10, 8);
  col->addWidget(value_label_);
  col->addWidget(caption_label_);
  // Clicks on the labels land on the card, so the whole card is one target.
  value_label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  caption_label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  if (command_) setCursor(Qt::PointingHandCursor);
  recolour();
}

void StatCard::set(const std::string& value, const std::optional<std::string>& colour) {
  value_label_->setText(q(value));
  value_colour_ = colour.value_or(accent_);
  recolour();
}

void StatCard::set_active(bool on) {
  active_ = on;
  background_ = on ? tint(accent_, 0.14) : std::string(SURFACE);
  recolour();
}

std::string StatCard::value() const { return value_label_->text().toStdString(); }

void StatCard::recolour() {
  paint_label(value_label_, value_colour_, background_);
  paint_label(caption_label_, MUTED, background_);
  update();
}

void StatCard::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.fillRect(rect(), QColor(q(background_)));
  const int w = outline_width();
  const QColor line(q(active_ ? accent_ : std::string(BORDER)));
  p.fillRect(QRect(0, 0, width(), w), line);
  p.fillRect(QRect(0, height() - w, width(), w), line);
  p.fillRect(QRect(0, 0, w, height()), line);
  p.fillRect(QRect(width() - w, 0, w, height()), line);
}

void StatCard::mousePressEvent(QMouseEvent* event) {
  if (command_ && event->button() == Qt::LeftButton) {
    command_();
    return;
  }
  QFrame::mousePressEvent(event);
}

namespace {

// A wrapped label does not pass its lines' height up through a grid: a scrolling body would count
// one line and clip the rest, and the rows below it, with no scroll bar.
void claim_wrapped_height(QLabel* value, int wrap) {
  value->setMinimumHeight(value->heightForWidth(wrap));
}

}  // namespace

SpecGrid::SpecGrid(QWidget* parent, int value_wrap) : QFrame(parent), value_wrap_(value_wrap) {
  setObjectName(QStringLiteral("specGrid"));
  setStyleSheet(QStringLiteral("QFrame#specGrid { background: %1; border: 0px; }").arg(q(SURFACE)));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(1, 1);
}

void SpecGrid::add(const std::string& key, const std::string& caption, const std::string& value) {
  auto* grid = static_cast<QGridLayout*>(layout());
  auto* cap = new QLabel(q(caption), this);
  cap->setFont(kit_font(Face::ui, 8));
  cap->setContentsMargins(0, 1, 10, 1);
  cap->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  paint_label(cap, MUTED, SURFACE);
  auto* val = new QLabel(q(value), this);
  val->setFont(kit_font(Face::semibold, 8));
  val->setContentsMargins(0, 1, 0, 1);
  val->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  val->setWordWrap(true);
  val->setMaximumWidth(value_wrap_);
  val->setTextInteractionFlags(Qt::TextSelectableByMouse);
  paint_label(val, TEXT, SURFACE);
  claim_wrapped_height(val, value_wrap_);
  grid->addWidget(cap, next_row_, 0, Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(val, next_row_, 1);
  ++next_row_;
  cells_.emplace_back(cap);
  cells_.emplace_back(val);
  if (!labels_.count(key)) order_.push_back(key);
  labels_[key] = val;
  captions_[key] = caption;
}

void SpecGrid::set(const std::string& key, const std::string& value,
                   const std::optional<std::string>& colour) {
  QLabel* label = value_label(key);
  if (!label) return;
  label->setText(q(value));
  paint_label(label, colour.value_or(std::string(TEXT)), SURFACE);
  claim_wrapped_height(label, label->maximumWidth());
}

common::Json SpecGrid::snapshot() const {
  common::Json out = common::Json::object();
  for (const auto& key : order_) {
    const QLabel* label = value_label(key);
    out[captions_.at(key)] = label ? label->text().toStdString() : std::string();
  }
  return out;
}

void SpecGrid::reset() {
  for (auto& cell : cells_) delete cell.data();
  cells_.clear();
  order_.clear();
  labels_.clear();
  captions_.clear();
  next_row_ = 0;
}

QLabel* SpecGrid::value_label(const std::string& key) const {
  const auto it = labels_.find(key);
  return it == labels_.end() ? nullptr : it->second.data();
}

}  // namespace orvo::window
