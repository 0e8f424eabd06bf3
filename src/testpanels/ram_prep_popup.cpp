/*
 * Shows the largest memory consumers in a modal pop-up and closes the ones the user ticks. Opening
 * it starts a background read; the result fills the list, enables the close button and is offered
 * to the chat. Closing goes through a confirmation to a second background job, which ends the
 * processes, reads memory again and reports on the UI thread. All outside effects go through
 * RamPrepHost, whose optional callbacks are tested before use. The jobs hold copies of the host
 * and a QPointer to the pop-up, so results can still be recorded after it has closed.
 */
#include "testpanels/ram_prep_popup.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <cmath>
#include <exception>

#include "common/numbers.h"
#include "common/text.h"
#include "engines/ram_prepare.h"
#include "runtime/ui/qt_text.h"
#include "runtime/ui/window_icon.h"
#include "testpanels/memory_panel_text.h"
#include "testpanels/panel_threads.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"
#include "window/shell/main_window.h"

namespace orvo::testpanels {

using common::Json;
using runtime::ui::q;
using window::Face;
using window::kit_font;

namespace {

constexpr const char* kTitle = "Liberar memória";
constexpr int kOpenLimit = 12;
constexpr int kAfterCloseLimit = 10;

QLabel* label(QWidget* parent, const std::string& text, Face face, int size,
              std::string_view colour) {
  auto* l = new QLabel(q(text), parent);
  l->setFont(kit_font(face, size));
  l->setStyleSheet(
      QStringLiteral("color: %1; background: transparent; border: 0px;").arg(q(colour)));
  return l;
}

QPushButton* button(QWidget* parent, const std::string& text, std::string_view ground,
                    std::string_view colour, Face face) {
  auto* b = new QPushButton(q(text), parent);
  b->setFlat(true);
  b->setFont(kit_font(face, 9));
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 0px; padding: "
                                  "6px 14px; } QPushButton:disabled { color: #9CA3AF; }")
                       .arg(q(ground), q(colour)));
  return b;
}

// Gives "nome  ·  3 processos" for a group of three; a single process shows its name alone, and an
// empty name becomes "?".
std::string group_title(const engines::ConsumerGroup& g) {
  std::string t = g.name.empty() ? "?" : g.name;
  if (g.count > 1) t += "  ·  " + std::to_string(g.count) + " processos";
  return t;
}

// The closing's results on the UI thread: the window's records, the chat message and the event
// line always; the result box, and then closing, only while the pop-up is still open.
void after_closing(const QPointer<RamPrepPopup>& popup, const RamPrepHost& host,
                   window::Dialogs& boxes, const engines::RamConsumerSnapshot& before,
                   const engines::RamCloseResult& result,
                   const engines::RamConsumerSnapshot& after) {
  if (host.store_snapshot) host.store_snapshot(after);
  // Pairs the snapshot from before the closing with its outcome, so the record shows what was open
  // at the time.
  if (host.store_closed) host.store_closed({before, result.closed, result.failed});
  if (host.send_telegram) {
    // A failing send must not stop the event line and the result box below. The empty callback
    // means that this send never updates the status pill.
    try {
      host.send_telegram(after, "depois de fechar apps", {});
    } catch (...) {
    }
  }
  if (host.append_event) {
    host.append_event("Preparar RAM: fechou " + std::to_string(result.closed_n) + " · livre ~" +
                      stored_gb_text(after.free_gb) + " GB");
  }
  // The steps above need only the host; from here on the pop-up is the parent of the box.
  if (!popup) return;
  // The pop-up can go away while the box is open, so it is checked again before closing.
  boxes.information(popup, kTitle, close_result_text(result, after.free_gb), [popup] {
    if (popup) popup->close();
  });
}

}  // namespace

// The reading and closing functions are set in every case. The window-bound ones stay empty when
// the widget is null or sits in another kind of window, and the pop-up then works without records,
// events or chat.
RamPrepHost ram_prep_host_of(QWidget* inside) {
  RamPrepHost h;
  h.read_snapshot = [](int limit) { return engines::snapshot_ram_consumers(limit); };
  h.terminate = [](const Json& pids) { return engines::terminate_by_pids(pids); };
  auto* app = inside ? dynamic_cast<window::OrvoStressApp*>(inside->window()) : nullptr;
  if (!app) return h;
  // The window outlives every call: they run on the UI thread only while it exists.
  h.owner = app;
  h.dialogs = &app->dialogs();
  h.store_snapshot = [app](const engines::RamConsumerSnapshot& s) {
    app->ram_consumers_snapshot = s;
  };
  h.store_closed = [app](const engines::RamCloseRecord& r) { app->ram_consumers_closed = r; };
  h.append_event = [app](const std::string& text) { app->append_event(text); };
  h.send_telegram = [app](const engines::RamConsumerSnapshot& s, const std::string& note,
                          std::function<void(const std::string&)> done) {
    app->send_ram_consumers_telegram(s, note, std::move(done));
  };
  return h;
}

// Counts all the names but lists at most eight: ten names give "Fechar 10 app(s)?", the first
// eight and an ellipsis.
std::string close_confirmation_text(const std::vector<std::string>& names) {
  constexpr std::size_t kNamed = 8;
  const std::vector<std::string> first(names.begin(),
                                       names.begin() + std::min(names.size(), kNamed));
  std::string listed = common::join(first, ", ");
  if (names.size() > kNamed) listed += "…";
  return "Fechar " + std::to_string(names.size()) + " app(s)?\n\n" + listed +
         "\n\nPode perder abas ou trabalho não salvo.";
}

// The counts cover everything, but only the first five failures are listed, which keeps the box
// short.
std::string close_result_text(const engines::RamCloseResult& result, double free_gb) {
  std::string text = "Fechados: " + std::to_string(result.closed_n) +
                     "\nFalhas: " + std::to_string(result.failed_n) + "\nRAM livre agora: ~" +
                     stored_gb_text(free_gb) + " GB";
  if (!result.failed.empty()) {
    const std::size_t n = std::min<std::size_t>(result.failed.size(), 5);
    text += "\n\n" + common::join({result.failed.begin(), result.failed.begin() + n}, "\n");
  }
  return text;
}

// The parent is the top-level window rather than the widget passed in, so the dialog belongs to
// the whole window.
RamPrepPopup::RamPrepPopup(QWidget* parent, RamPrepHost host, std::string accent)
    : QFrame(parent ? parent->window() : nullptr, Qt::Dialog),
      host_(std::move(host)),
      accent_(std::move(accent)) {
  setWindowTitle(q(kTitle));
  // Closing deletes the object, which is why every callback that can run later holds a QPointer
  // instead of this.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::ApplicationModal);
  runtime::ui::apply_window_icon(this);
  // Without an owner from the host, the jobs are tied to the pop-up itself, and their results are
  // dropped once it is gone.
  if (!host_.owner) host_.owner = this;
  // The widgets must exist before the load starts, because its continuation writes to them.
  build();
  start_load();
}

// The fallback is a function-local static shared by all pop-ups, so a pointer to it stays valid
// after one of them is deleted.
window::Dialogs& RamPrepPopup::dialogs() {
  static window::QtDialogs program_boxes;
  return host_.dialogs ? *host_.dialogs : program_boxes;
}

void RamPrepPopup::build() {
  setObjectName(QStringLiteral("ramPrep"));
  setStyleSheet(QStringLiteral("QFrame#ramPrep { background: %1; border: 1px solid %2; }")
                    .arg(q(window::SURFACE), q(window::BORDER)));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(1, 1, 1, 1);
  outer->setSpacing(0);
  outer->setSizeConstraint(QLayout::SetFixedSize);  // not resizable

  auto* stripe = new QFrame(this);
  stripe->setFixedHeight(4);
  stripe->setStyleSheet(QStringLiteral("background: %1; border: 0px;").arg(q(accent_)));
  outer->addWidget(stripe);

  auto* header = new QWidget(this);
  auto* head = new QVBoxLayout(header);
  head->setContentsMargins(16, 12, 16, 10);
  head->setSpacing(4);
  head->addWidget(label(header, kTitle, Face::semibold, 12, window::TEXT));
  free_line_ = label(header, "Lendo processos…", Face::ui, 9, window::MUTED);
  head->addWidget(free_line_);
  pill_ = new QLabel(header);
  pill_->setFont(kit_font(Face::ui, 8));
  head->addWidget(pill_, 0, Qt::AlignLeft);
  set_pill("Telegram: enviando…");
  outer->addWidget(header);

  auto* rule = new QFrame(this);
  rule->setFixedHeight(1);
  rule->setStyleSheet(QStringLiteral("background: %1; border: 0px;").arg(q(window::SOFT)));
  outer->addWidget(rule);

  auto* scroll = new QScrollArea(this);
  scroll->setFixedSize(460, 280);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);  // the scroll region follows the rows' height
  list_ = new QWidget(scroll);
  list_->setObjectName(QStringLiteral("ramPrepList"));
  list_->setStyleSheet(
      QStringLiteral("QWidget#ramPrepList { background: %1; }").arg(q(window::SURFACE)));
  list_box_ = new QVBoxLayout(list_);
  list_box_->setContentsMargins(16, 8, 12, 8);
  list_box_->setSpacing(6);
  // A placeholder until the first snapshot; show_snapshot empties the whole layout, this label and
  // the stretch included.
  list_box_->addWidget(label(list_, "Carregando apps…", Face::ui, 9, window::MUTED));
  list_box_->addStretch(1);
  scroll->setWidget(list_);
  outer->addWidget(scroll);

  auto* footer = new QWidget(this);
  auto* foot = new QHBoxLayout(footer);
  foot->setContentsMargins(16, 10, 16, 12);
  foot->setSpacing(8);
  foot->addStretch(1);
  done_button_ = button(footer, "Pronto", window::SOFT, window::TEXT, Face::ui);
  close_button_ = button(footer, "Fechar selecionados", accent_, "#FFFFFF", Face::semibold);
  // There is nothing to select until the snapshot arrives; show_snapshot enables it.
  close_button_->setEnabled(false);
  foot->addWidget(done_button_);
  foot->addWidget(close_button_);
  outer->addWidget(footer);

  connect(done_button_, &QPushButton::clicked, this, &QWidget::close);
  connect(close_button_, &QPushButton::clicked, this, [this] { close_selected(); });
}

void RamPrepPopup::set_pill(const std::string& status) {
  // Matches "enviado" and "enviada" in any case, but not the pending "enviando", where an n comes
  // before the d. Any other status, errors included, is yellow.
  const bool sent = common::to_lower(status).find("enviad") != std::string::npos;
  const std::string colour(sent ? window::GREEN : window::YELLOW);
  const std::string ground = window::tint(colour, sent ? 0.12 : 0.14);
  pill_->setText(q("  " + status + "  "));
  pill_->setProperty("kitColour", q(colour));
  pill_->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 0px; padding: 3px 6px;")
                           .arg(q(colour), q(ground)));
}

// The worker reads through its own copy of the host and never touches the pop-up; self is
// dereferenced only in the continuation, on the UI thread.
void RamPrepPopup::start_load() {
  QPointer<RamPrepPopup> self(this);
  const RamPrepHost host = host_;
  run_panel_job("RamPrepLoad", host_.owner, [self, host]() -> std::function<void()> {
    engines::RamConsumerSnapshot snap = host.read_snapshot(kOpenLimit);
    return [self, host, snap = std::move(snap)] {
      // Stored before the check on the pop-up, so the window keeps the snapshot even if the user
      // has already closed it.
      if (host.store_snapshot) host.store_snapshot(snap);
      if (self) self->show_snapshot(snap);
    };
  });
}

void RamPrepPopup::show_snapshot(const engines::RamConsumerSnapshot& snap) {
  // Kept as the state before closing, which start_close passes on to the record.
  snapshot_ = snap;
  // A reading that is not finite cannot be formatted sensibly, so a neutral line replaces both
  // numbers.
  if (std::isfinite(snap.free_gb) && std::isfinite(snap.used_percent)) {
    free_line_->setText(q("Livre ~" + common::format_fixed(snap.free_gb, 1) + " GB · " +
                          common::format_fixed(snap.used_percent, 0) + "% em uso"));
  } else {
    free_line_->setText(q("Snapshot pronto"));
  }

  // Taking an item out of a layout hands it to the caller, and a layout item does not own its
  // widget, so both are deleted. For the stretch, widget() is null and that delete does nothing.
  while (QLayoutItem* item = list_box_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // The old rows point to widgets that were just deleted.
  rows_.clear();
  empty_line_ = nullptr;
  for (const auto& g : snap.top) {
    Row r;
    // The row keeps the whole group, because close_selected later needs its name and process ids.
    r.group = g;
    r.card = new QFrame(list_);
    r.card->setObjectName(QStringLiteral("ramPrepRow"));
    const std::string ground(g.safe ? window::SOFT : window::SURFACE);
    r.card->setProperty("kitBackground", q(ground));
    r.card->setStyleSheet(QStringLiteral("QFrame#ramPrepRow { background: %1; border: 1px solid "
                                         "%2; }")
                              .arg(q(ground), q(window::BORDER)));
    auto* line = new QHBoxLayout(r.card);
    line->setContentsMargins(8, 6, 10, 6);
    line->setSpacing(6);
    r.tick = new QCheckBox(r.card);
    // Groups flagged safe start ticked and stand out by ground and size colour; the user has to
    // tick the others deliberately.
    r.tick->setChecked(g.safe);
    line->addWidget(r.tick);
    r.name = label(r.card, group_title(g), Face::semibold, 9, window::TEXT);
    line->addWidget(r.name, 1);
    const std::string_view size_colour = g.safe ? std::string_view(accent_) : window::TEXT;
    r.size = label(r.card, common::format_fixed(g.mb, 0) + " MB", Face::semibold, 10, size_colour);
    r.size->setProperty("kitColour", q(size_colour));
    line->addWidget(r.size);
    list_box_->addWidget(r.card);
    rows_.push_back(std::move(r));
  }
  if (rows_.empty()) {
    empty_line_ =
        label(list_, "Nenhum consumidor grande — máquina já enxuta.", Face::ui, 9, window::MUTED);
    list_box_->addWidget(empty_line_);
  }
  // Keeps a short list at the top of the scroll area instead of spreading the rows over its
  // height.
  list_box_->addStretch(1);
  close_button_->setEnabled(true);

  // The list is complete by now, so a missing or failing chat leaves it usable. Without a sender
  // the pill keeps its text.
  if (!host_.send_telegram) return;
  QPointer<RamPrepPopup> self(this);
  try {
    // The status may arrive after the pop-up has closed, hence the guard.
    host_.send_telegram(snap, "", [self](const std::string& status) {
      if (self) self->set_pill(status);
    });
  } catch (const std::exception& e) {
    set_pill(std::string("Telegram: ") + e.what());
  }
}

// Gathers one name per ticked group but all of its process ids, so the confirmation counts apps
// while the closing works on processes.
void RamPrepPopup::close_selected() {
  Json pids = Json::array();
  std::vector<std::string> names;
  for (const Row& r : rows_) {
    if (!r.tick->isChecked()) continue;
    names.push_back(r.group.name.empty() ? "?" : r.group.name);
    for (long pid : r.group.pids) pids.push_back(pid);
  }
  // Tests the ids rather than the names: a ticked group without ids leaves nothing to close.
  if (pids.empty()) {
    dialogs().information(this, kTitle, "Nenhum app marcado.");
    return;
  }
  QPointer<RamPrepPopup> self(this);
  // The ids are copied into the callback, so the answer applies to what was ticked when the
  // question was asked.
  dialogs().ask_yes_no(this, "Confirmar fechamento", close_confirmation_text(names),
                       [self, pids](bool yes) {
                         if (yes && self) self->start_close(pids);
                       });
}

void RamPrepPopup::start_close(const Json& pids) {
  // Disabled before the job starts, so a second click cannot start another closing while this one
  // runs.
  close_button_->setEnabled(false);
  close_button_->setText(q("Fechando…"));
  QPointer<RamPrepPopup> self(this);
  const RamPrepHost host = host_;
  // Falls back to an empty snapshot if none has been shown yet.
  const engines::RamConsumerSnapshot before = snapshot_.value_or(engines::RamConsumerSnapshot{});
  // Resolved here on the UI thread and passed as a pointer, so the continuation need not ask a
  // pop-up that may be gone.
  window::Dialogs* boxes = &dialogs();
  // Everything is captured by value, because the job can outlive the pop-up. The second read comes
  // after the closing so that the free memory reported reflects it.
  run_panel_job("RamPrepClose", host.owner, [=]() -> std::function<void()> {
    const engines::RamCloseResult result = host.terminate(pids);
    const engines::RamConsumerSnapshot after = host.read_snapshot(kAfterCloseLimit);
    return [=] { after_closing(self, host, *boxes, before, result, after); };
  });
}

}  // namespace orvo::testpanels
