/*
 * Shows the outcome of a finished test in a modal window that stays on top: a coloured band, the
 * verdict, optional stage, figure and fault blocks, the evidence by subsystem, the advised action
 * and a row of buttons. The constructor builds the content from the input, sizes the window to it
 * and shows it; the window then lives until it is closed and deletes itself. The result is settled
 * once at the start of build(), and the later parts work from that settled value. Buttons act
 * through the callbacks in the seams, which may be empty. A PDF can be present from the start or
 * be offered later, and both ways go through offer_pdf().
 */
#include "window/dialogs/result_popup.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "common/paths.h"
#include "common/text.h"
#include "runtime/branding.h"
#include "runtime/ui/qt_text.h"
#include "runtime/ui/window_icon.h"
#include "window/dialogs/result_popup_text.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"

namespace orvo::window {

namespace fs = std::filesystem;
using runtime::ui::q;

namespace {

// Lower bounds for place(). A text at the full 500 px wrap plus the body's two 18 px margins needs
// 536 px, so long content widens the window past this minimum.
constexpr int kMinWidth = 520;
constexpr int kMinHeight = 280;
// The limit applies to each domain block separately, not to the whole window.
constexpr int kShownFindings = 4;

// A label wrapped at wrap pixels: as wide as its longest line up to that, like a wrap length.
QLabel* text(QWidget* parent, const std::string& content, std::string_view colour, Face face,
             int size, int wrap = 0) {
  auto* l = new QLabel(q(content), parent);
  l->setFont(kit_font(face, size));
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(q(colour)));
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Contents come from findings and file names; plain text keeps characters such as < from being
  // read as markup.
  l->setTextFormat(Qt::PlainText);
  // A wrap of 0 leaves the label unfixed, so it breaks only at its own newlines and its text can
  // still be set later, as build() does with the header label.
  if (wrap > 0) {
    l->setWordWrap(true);
    // Must follow setFont above, since the measured widths depend on the label's final font.
    const QFontMetrics metrics(l->font());
    int widest = 0;
    for (const QString& line : l->text().split(QLatin1Char('\n'))) {
      widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    // With a wrap of 500, a longest line of 120 px gives a label 122 px wide, while one of 700 px
    // gives 500 and wraps. The 2 px are slack, so that a line does not break at its exact width.
    const int width = std::min(wrap, widest + 2);
    // Fixed at its wrapped height, so the window's size follows from its content alone.
    l->setFixedSize(width, l->heightForWidth(width));
  }
  return l;
}

QLabel* caption(QWidget* parent, std::string_view content) {
  return text(parent, common::to_upper(content), MUTED, Face::semibold, 8);
}

// A frame of one colour with a 1 px border; only the frame itself takes the style.
QFrame* box(QWidget* parent, std::string_view background, std::string_view frame) {
  auto* f = new QFrame(parent);
  // The selector needs this name. QLabel is itself a QFrame, so a plain QFrame rule would draw the
  // border around the labels inside as well.
  f->setObjectName(QStringLiteral("box"));
  f->setStyleSheet(QStringLiteral("QFrame#box { background: %1; border: 1px solid %2; }")
                       .arg(q(background), q(frame)));
  return f;
}

// The style is filled in two steps: the three colours go into %1 to %3 in one pass, then the
// number pad_x takes the %4 that is left.
QPushButton* button(QWidget* parent, std::string_view content, std::string_view background,
                    std::string_view colour, std::string_view frame, int pad_x) {
  auto* b = new QPushButton(q(content), parent);
  b->setFlat(true);
  b->setFont(kit_font(Face::semibold, 9));
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                                  "padding: 8px %4px; }")
                       .arg(q(background), q(colour), q(frame))
                       .arg(pad_x));
  return b;
}

QFrame* rule(QWidget* parent) {
  auto* r = new QFrame(parent);
  r->setFixedHeight(1);
  r->setStyleSheet(QStringLiteral("background: %1; border: 0px;").arg(q(BORDER)));
  return r;
}

// Walks the tree depth first in child order, which follows creation and not screen position.
// Labels are tested first because a QLabel is also a QWidget and would otherwise be searched
// instead of read. Layouts among the children match neither test and are passed over.
void collect_texts(const QWidget* widget, std::vector<std::string>& out) {
  for (const QObject* child : widget->children()) {
    if (const auto* l = qobject_cast<const QLabel*>(child)) {
      out.push_back(l->text().toStdString());
    } else if (const auto* w = qobject_cast<const QWidget*>(child)) {
      collect_texts(w, out);
    }
  }
}

}  // namespace

// The window must be created with new, because closing it deletes it. Flags and modality are set
// before show(): changing a window flag hides a visible widget, and modality takes effect only
// when the window is next shown. The content comes before place(), which measures it.
ResultPopup::ResultPopup(QWidget* owner, ResultPopupInput input, ResultPopupSeams seams)
    : QDialog(owner), seams_(std::move(seams)), report_path_(input.report_path) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(q("Resultado \u2014 " + std::string(runtime::APP_NAME)));
  runtime::ui::apply_window_icon(this);
  setObjectName(QStringLiteral("result"));
  setStyleSheet(QStringLiteral("QDialog#result { background: %1; }").arg(q(BG)));
  // Over the main window even when the operator clicks it; a window system that refuses the
  // hint only loses the stacking.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  build(input);
  place(owner);
  // Modal by the window system's input grab; the finish goes on to the delivery meanwhile.
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
  // Lets the window paint before the constructor returns, even if the caller is busy afterwards.
  // User input stays queued, so no click can close the window while it is still being constructed.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Everything that depends on the outcome takes shown.result and shown.extras, not the raw input,
// so the band, verdict, evidence and action cannot disagree. Missing extras count as empty ones.
void ResultPopup::build(const ResultPopupInput& input) {
  const ShownResult shown = window::shown_result(input.result, input.findings,
                                                 input.extras.value_or(verdict::ResultExtras{}));
  // Kept as a member because build_evidence() reads it to colour its placeholder.
  shown_result_ = shown.result;
  const verdict::TestKind kind = verdict::detail::test_kind(input.test_name);
  const verdict::GroupedFindings grouped = verdict::detail::group_findings(input.findings);

  // Null for a result without a known label; the band then falls back to blue and the word
  // "RESULTADO".
  const verdict::ResultLabel* look = verdict::result_label(shown.result);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(
      build_header(input.test_name, input.elapsed_s, look ? look->color : verdict::BLUE));
  // label_ exists only once build_header() has run, so the text is set after it.
  label_->setText(q(look ? look->label : "RESULTADO"));

  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  // The build_ helpers append to this layout, so it must be set before the first of them runs, and
  // their call order is the order on screen.
  body_layout_ = column;
  column->setContentsMargins(18, 14, 18, 14);
  column->setSpacing(6);
  layout->addWidget(body);

  column->addWidget(caption(body, "VEREDICTO"));
  verdict_text_ =
      text(body, verdict::detail::primary_verdict(shown.result, kind, shown.extras, grouped), TEXT,
           Face::semibold, 11, 500);
  column->addWidget(verdict_text_);

  if (kind == "COMPLETO" && !shown.extras.stage_results.empty()) {
    build_stage_row(body, shown.extras.stage_results);
  }
  if (const verdict::KpiBits bits = verdict::detail::kpi_bits(kind, shown.extras); !bits.empty()) {
    build_kpis(body, bits);
  }
  // The card needs both a title and a locus; the values "NONE" and "INCONCLUSIVO" name no place
  // and are left out.
  if (const auto& locus = shown.extras.fault_locus;
      locus && !locus->title.empty() && !locus->locus.empty() && locus->locus != "NONE" &&
      locus->locus != "INCONCLUSIVO") {
    build_locus(body, *locus);
  }
  column->addSpacing(4);
  column->addWidget(caption(body, "EVIDÊNCIA POR SUBSISTEMA"));
  build_evidence(body, kind, grouped);

  column->addSpacing(4);
  column->addWidget(caption(body, "AÇÃO"));
  QFrame* action = box(body, tint(BLUE, 0.08), BLUE);
  auto* action_layout = new QVBoxLayout(action);
  action_layout->setContentsMargins(10, 8, 10, 8);
  // Wrapped at 480, since the box's 10 px margins on both sides bring it to the 500 px of the
  // other texts.
  action_text_ =
      text(action, verdict::detail::action_tip(shown.result, kind, grouped, shown.extras), TEXT,
           Face::ui, 9, 480);
  action_layout->addWidget(action_text_);
  column->addWidget(action);

  const std::string name =
      report_path_ ? common::path_text(report_path_->filename()) : std::string("(não salvo)");
  report_text_ = text(body, "Relatório: " + name, MUTED, Face::ui, 8, 500);
  column->addSpacing(4);
  column->addWidget(report_text_);

  // A PDF is taken only together with a report, because opening it is checked against the report's
  // path. This must precede build_buttons(), which looks at pdf_.
  if (report_path_) pdf_ = input.pdf;
  build_buttons(body, kind, grouped);
}

// Leaves label_ empty for build() to fill and keeps pointers to the band and its two labels. The
// style is bound to the band's object name so that it does not reach the labels.
QWidget* ResultPopup::build_header(const std::string& test_name, double elapsed_s,
                                   std::string_view colour) {
  auto* band = new QFrame(this);
  band->setObjectName(QStringLiteral("band"));
  band->setStyleSheet(QStringLiteral("QFrame#band { background: %1; }").arg(q(colour)));
  auto* column = new QVBoxLayout(band);
  column->setContentsMargins(18, 14, 18, 14);
  column->setSpacing(4);
  label_ = text(band, "", "#FFFFFF", Face::semibold, 16);
  subtitle_ = text(band, test_name + "  \u00B7  duração " + duration_text(elapsed_s), "#FFFFFF",
                   Face::ui, 10);
  column->addWidget(label_);
  column->addWidget(subtitle_);
  header_ = band;
  return band;
}

// Draws one chip for each entry of STAGE_ORDER, with arrows between them, whether or not that
// stage has a result. The texts are matched by index, so stage_chip_texts() must return them in
// the same order and at least as many.
void ResultPopup::build_stage_row(QWidget* body, const verdict::StageResults& stages) {
  body_layout_->addSpacing(4);
  body_layout_->addWidget(caption(body, "VEREDICTO POR BLOCO"));
  auto* row = new QHBoxLayout();
  row->setSpacing(6);
  const std::vector<std::string> texts = stage_chip_texts(stages);
  for (std::size_t i = 0; i < STAGE_ORDER.size(); ++i) {
    if (i > 0) row->addWidget(text(body, "\u2192", FAINT, Face::ui, 10));
    // Points into stages and stays null for a stage that has no entry, which is then drawn with
    // the look of an empty status. The search does not stop at a match, so with equal keys the
    // last would count.
    const verdict::StageResult* result = nullptr;
    for (const auto& [key, value] : stages) {
      if (key == STAGE_ORDER[i]) result = &value;
    }
    const StageLook look = stage_look(result ? result->status : "");
    QFrame* chip = box(body, look.background, look.frame);
    auto* inner = new QHBoxLayout(chip);
    inner->setContentsMargins(8, 3, 8, 3);
    QLabel* chip_text = text(chip, texts[i], look.colour, Face::semibold, 9);
    inner->addWidget(chip_text);
    stage_chips_.push_back(chip_text);
    row->addWidget(chip);
  }
  row->addStretch(1);
  body_layout_->addItem(row);
  // The details line is added only when there is something to say; otherwise stage_details_ is not
  // set here.
  if (const std::string details = stage_details_text(stages); !details.empty()) {
    stage_details_ = text(body, details, MUTED, Face::ui, 8, 500);
    body_layout_->addWidget(stage_details_);
  }
}

// Puts one chip per name and value pair in the order given, the name in small capitals above its
// value. The stretch at the end keeps the chips to the left at their natural width.
void ResultPopup::build_kpis(QWidget* body, const verdict::KpiBits& bits) {
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  for (const auto& [name, value] : bits) {
    QFrame* chip = box(body, SURFACE, BORDER);
    auto* inner = new QVBoxLayout(chip);
    inner->setContentsMargins(10, 6, 10, 6);
    inner->setSpacing(1);
    inner->addWidget(text(chip, common::to_upper(name), MUTED, Face::ui, 7));
    inner->addWidget(text(chip, value, TEXT, Face::semibold, 11));
    row->addWidget(chip);
  }
  row->addStretch(1);
  body_layout_->addSpacing(4);
  body_layout_->addItem(row);
}

// Advice is optional: without it the card has just its heading line.
void ResultPopup::build_locus(QWidget* body, const verdict::FaultLocus& locus) {
  QFrame* card = box(body, tint(YELLOW), YELLOW);
  auto* inner = new QVBoxLayout(card);
  inner->setContentsMargins(10, 8, 10, 8);
  inner->setSpacing(3);
  inner->addWidget(
      text(card, "Locus: " + locus.locus + " \u2014 " + locus.title, TEXT, Face::semibold, 9, 480));
  if (!locus.advice.empty()) inner->addWidget(text(card, locus.advice, MUTED, Face::ui, 8, 480));
  locus_card_ = card;
  body_layout_->addSpacing(4);
  body_layout_->addWidget(card);
}

// Works in two passes: first the domains this kind of test aims at, then the remaining ones that
// have findings, set apart as observations. Domains come from those two lists, so a group under a
// key found in neither is not drawn.
void ResultPopup::build_evidence(QWidget* body, const std::string& kind,
                                 const verdict::GroupedFindings& grouped) {
  QFrame* card = box(body, SURFACE, BORDER);
  auto* inner = new QVBoxLayout(card);
  inner->setContentsMargins(10, 8, 10, 8);
  inner->setSpacing(6);
  evidence_card_ = card;
  body_layout_->addWidget(card);

  // Returns a copy of the first matching group, or an empty list when the domain has none, so
  // callers need no separate test for absence.
  const auto findings_of = [&grouped](std::string_view domain) {
    for (const auto& [key, list] : grouped) {
      if (key == domain) return list;
    }
    return std::vector<verdict::Finding>{};
  };
  const std::vector<verdict::FindingDomain> primary = verdict::detail::primary_domains(kind);
  bool drawn = false;
  for (const auto& domain : primary) {
    const std::vector<verdict::Finding> list = findings_of(domain);
    if (!list.empty()) {
      domain_block(card, domain, list, true);
      drawn = true;
    } else if (domain == kind &&
               (kind == "CPU" || kind == "GPU" || kind == "RAM" || kind == "SSD")) {
      verdict::Finding placeholder;
      // With no finding for the tested part itself, the dot follows the result: "pass" in any
      // letter case gives "ok", and anything else gives "warning". Other primary domains without
      // findings are simply left out.
      placeholder.severity = common::to_upper(shown_result_) == "PASS" ? "ok" : "warning";
      placeholder.title = "Sem achado específico";
      placeholder.message = "Nada crítico neste subsistema neste ciclo.";
      domain_block(card, domain, {placeholder}, true);
      drawn = true;
    }
  }
  bool ruled = false;
  for (std::string_view domain : verdict::detail::DOMAIN_ORDER) {
    // Already handled in the first pass; without this a primary domain would appear twice.
    if (std::find(primary.begin(), primary.end(), domain) != primary.end()) continue;
    const std::vector<verdict::Finding> list = findings_of(domain);
    if (list.empty()) continue;
    // The line and heading wait for the first domain that has findings, so they never stand above
    // nothing.
    if (!ruled) {
      inner->addWidget(rule(card));
      inner->addWidget(
          text(card, "Observações (não são o alvo deste teste)", MUTED, Face::semibold, 8));
      ruled = true;
    }
    domain_block(card, std::string(domain), list, false);
    drawn = true;
  }
  // Placeholders count as drawn, so this sentence appears only when both passes added no block.
  if (!drawn) {
    inner->addWidget(text(card, "Nenhuma evidência registrada neste ciclo.", MUTED, Face::ui, 9));
  }
}

// Adds its block to the parent's layout, so the parent must already have one. Gaps in the data are
// filled: a domain without a title shows its key, an empty severity counts as "ok", an empty title
// becomes "Item", and a message of blanks gets no line. Six findings give four rows, the first
// four in list order.
void ResultPopup::domain_block(QWidget* parent, const std::string& domain,
                               const std::vector<verdict::Finding>& findings, bool primary) {
  auto* block = new QWidget(parent);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  const std::string_view title = verdict::detail::domain_title(domain);
  column->addWidget(text(block, common::to_upper(title.empty() ? domain : title),
                         primary ? TEXT : MUTED, Face::semibold, 8));
  const std::size_t shown = std::min<std::size_t>(findings.size(), kShownFindings);
  for (std::size_t i = 0; i < shown; ++i) {
    const verdict::Finding& f = findings[i];
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    row->addWidget(
        text(block, "\u25CF", verdict::detail::sev_color(f.severity.empty() ? "ok" : f.severity),
             Face::ui, 9),
        0, Qt::AlignTop);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(1);
    lines->addWidget(text(block, f.title.empty() ? "Item" : f.title, TEXT, Face::semibold, 9));
    if (const std::string message = common::trim(f.message); !message.empty()) {
      lines->addWidget(text(block, message, MUTED, Face::ui, 8, 450));
    }
    row->addLayout(lines);
    row->addStretch(1);
    column->addLayout(row);
  }
  parent->layout()->addWidget(block);
}

// Leaves the row as folder, PDF if there is one, SMART if it applies, then OK pushed to the right
// by the stretch.
void ResultPopup::build_buttons(QWidget* body, const std::string& kind,
                                const verdict::GroupedFindings& grouped) {
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  const auto plain = [body](std::string_view content) {
    return button(body, content, SURFACE, TEXT, BORDER, 12);
  };
  folder_button_ = plain("Abrir pasta");
  connect(folder_button_, &QPushButton::clicked, this, [this] { open_folder(); });
  row->addWidget(folder_button_);
  // Both members must be set, and the folder button must be in the row, before offer_pdf() runs:
  // it gives up without a row and finds its position from that button.
  buttons_ = row;
  buttons_parent_ = body;
  // Passes pdf_ to a method that assigns it back to pdf_; assigning a path to itself has no
  // effect.
  if (pdf_) offer_pdf(*pdf_);
  bool ssd_findings = false;
  for (const auto& [domain, list] : grouped) {
    if (domain == "SSD" && !list.empty()) ssd_findings = true;
  }
  // A storage test gets the button even without findings, and any other test gets it when SSD
  // findings exist.
  if (kind == "SSD" || ssd_findings) {
    smart_button_ = plain("Ver SMART");
    connect(smart_button_, &QPushButton::clicked, this, [this] { open_storage_smart(); });
    row->addWidget(smart_button_);
  }
  row->addStretch(1);
  ok_button_ = button(body, "OK", BLACK, "#FFFFFF", BLACK, 18);
  connect(ok_button_, &QPushButton::clicked, this, &QDialog::close);
  row->addWidget(ok_button_);
  body_layout_->addSpacing(6);
  body_layout_->addItem(row);
}

// Computes the layout first so the size hints are current, then fixes the window at that size.
// With an owner it opens 80 px right of and 60 px below the owner's frame corner; otherwise the
// position is left to the system.
void ResultPopup::place(QWidget* owner) {
  layout()->activate();
  const int width = std::max(kMinWidth, sizeHint().width());
  // Wrapped texts are as tall as their lines at the width the window gets.
  const int height =
      layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
  setFixedSize(width, std::max(kMinHeight, height));
  if (owner != nullptr) move(owner->frameGeometry().topLeft() + QPoint(80, 60));
}

// Collects dots and headings along with the findings, since they are labels too.
std::vector<std::string> ResultPopup::evidence_texts() const {
  std::vector<std::string> out;
  if (evidence_card_ != nullptr) collect_texts(evidence_card_, out);
  return out;
}

// Does nothing without a saved report or a callback. Exceptions stop here because this runs from a
// button click, and Qt does not support throwing through its event delivery.
void ResultPopup::open_folder() {
  if (!report_path_ || !seams_.open_path) return;
  try {
    (void)seams_.open_path(report_path_->parent_path());
  } catch (...) {
  }
}

void ResultPopup::offer_pdf(const std::filesystem::path& pdf) {
  // Only the first PDF counts: once the button exists, later calls change neither it nor pdf_.
  // Without a report the offer is ignored.
  if (pdf_button_ != nullptr || buttons_ == nullptr || !report_path_) return;
  pdf_ = pdf;
  pdf_button_ = button(buttons_parent_, "Abrir PDF", SURFACE, TEXT, BORDER, 12);
  connect(pdf_button_, &QPushButton::clicked, this, [this] { open_pdf(); });
  // Beside "Abrir pasta", as when the window opened with the PDF there.
  buttons_->insertWidget(buttons_->indexOf(folder_button_) + 1, pdf_button_);
}

void ResultPopup::open_pdf() {
  if (!pdf_ || !report_path_) return;
  // Checked at each click, not when the PDF was offered, because the files may have changed in
  // between. What is opened is the path the check returns, not pdf_ itself.
  const PdfCheck check = check_result_pdf(*pdf_, *report_path_);
  if (!check.path) {
    if (seams_.dialogs != nullptr) seams_.dialogs->warning(this, "Abrir PDF", check.refusal);
    return;
  }
  if (!seams_.open_path) return;
  try {
    (void)seams_.open_path(*check.path);
  } catch (...) {
  }
}

void ResultPopup::open_storage_smart() {
  // Copied to a local first, so the callback does not depend on the window's members after
  // close(). An empty callback just closes the window.
  std::function<void()> next = seams_.open_storage_smart;
  close();  // deletes the window on return to the loop; nothing of this may be used after
  if (next) next();
}

}  // namespace orvo::window
