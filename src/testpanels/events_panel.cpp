/*
 * Builds the tab's cards, collect button, table and detail box, and keeps them in step with the
 * stored rows, the active filter and this run's hardware-error events. A press of the button
 * starts a job that gathers the rows away from the widgets and hands back a closure; that closure
 * passes the result to on_collected, which swaps the rows, refreshes cards and table, and saves.
 * Table and detail both derive their lines from filtered_rows over the same rows and filter, so a
 * line number means the same event in both. Cards are found by caption, so they must be built
 * before anything refreshes them.
 */
#include "testpanels/events_panel.h"

#include <fmt/format.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <chrono>

#include "runtime/portable_assets.h"
#include "runtime/ui/qt_text.h"
#include "testpanels/panel_threads.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {

using runtime::ui::q;
using window::BLUE;
using window::MUTED;
using window::PURPLE;
using window::RED;
using window::YELLOW;

namespace {

constexpr std::string_view kKey = "EVENTOS";
constexpr std::string_view kButton = "▶  Coletar Revad Ariva";
constexpr std::string_view kDetailFirst = "Selecione um evento após coletar.";

constexpr std::array<TableColumn, 4> kColumns{{
    {"time", "Horário", 140, Align::left},
    {"id", "Id", 50, Align::centre},
    {"title", "Tradução", 320, Align::left, true},
    {"level", "Nível", 90, Align::centre},
}};

struct CardSpec {
  std::string_view caption;
  std::string_view colour;  // empty: the tab's accent
  std::string_view filter;  // empty: not clickable
  std::string_view first;
};
// The captions double as lookup keys for card(), whose callers here use the result without a null
// check, so a renamed caption must be changed in those calls too. Each non-empty filter has to be
// a key of EVENT_FILTERS, or set_filter would turn it into "all".
constexpr std::array<CardSpec, 8> kCards{{
    {"Eventos", "", "all", "—"},
    {"Críticos / Erro", RED, "crit", "—"},
    {"BSOD / sujo", YELLOW, "bsod", "—"},
    {"Disco", BLUE, "disk", "—"},
    {"HW corrigido", YELLOW, "whea_ok", "0"},
    {"HW grave", RED, "whea_grave", "0"},
    {"Último HW", MUTED, "", "—"},
    {"Neste teste", PURPLE, "", "0"},
}};

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

EventsSources EventsSources::system() {
  return {[] { return diskevents::collect(); }, runtime::app_dir()};
}

// The order matters: build_cards fills filter_cards_ and creates the status label, build_body
// creates the table, and only then can a card be marked active. The at("all") call throws if no
// card carries that filter.
EventsTestPanel::EventsTestPanel(QWidget* parent, EventsSources sources)
    : BaseTestPanel(parent, std::string(kKey), std::string(window::accent_of(kKey))),
      sources_(std::move(sources)) {
  title_row("Eventos do Windows");
  build_cards();
  build_body();
  filter_cards_.at("all")->set_active(true);
  refresh_whea_cards();
}

void EventsTestPanel::build_cards() {
  auto* grid_host = new QWidget(this);
  auto* grid = new QGridLayout(grid_host);
  grid->setContentsMargins(0, 0, 0, 8);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(6);
  for (std::size_t i = 0; i < kCards.size(); ++i) {
    const CardSpec& s = kCards[i];
    const std::string colour(s.colour.empty() ? std::string_view(accent()) : s.colour);
    // Stays empty for a card without a filter, which is how "Último HW" and "Neste teste" end up
    // ignoring clicks.
    std::function<void()> command;
    if (!s.filter.empty()) {
      command = [this, key = std::string(s.filter)] { set_filter(key); };
    }
    auto* card = new window::StatCard(grid_host, std::string(s.caption), std::string(s.first),
                                      colour, std::move(command));
    // Four cards to a row: index 5 lands in row 1, column 1.
    grid->addWidget(card, static_cast<int>(i / 4), static_cast<int>(i % 4));
    cards_.push_back(card);
    if (!s.filter.empty()) filter_cards_[std::string(s.filter)] = card;
  }
  for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
  card("HW grave")->set("0", std::string(MUTED));
  column()->addWidget(grid_host);

  auto* actions = new QWidget(this);
  auto* row = new QHBoxLayout(actions);
  row->setContentsMargins(0, 0, 0, 8);
  row->setSpacing(10);
  button_ = new QPushButton(q(kButton), actions);
  button_->setFont(window::kit_font(window::Face::semibold, 9));
  button_->setCursor(Qt::PointingHandCursor);
  button_->setFlat(true);
  button_->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: white; border: 0px; padding: 6px 14px; }"
                     " QPushButton:disabled { background: %2; }")
          .arg(q(accent()), q(window::tint(accent(), 0.6))));
  connect(button_, &QPushButton::clicked, this, [this] { start_collect(); });
  status_ = new QLabel(actions);
  status_->setFont(window::kit_font(window::Face::ui, 8));
  status_->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(q(MUTED), q(window::BG)));
  status_->setWordWrap(true);
  row->addWidget(button_);
  row->addWidget(status_, 1);
  column()->addWidget(actions);
}

void EventsTestPanel::build_body() {
  auto* body = new QWidget(this);
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  auto* list = window::accent_card(body, "LISTA TRADUZIDA", accent(), "≣");
  table_ = new ThemedTable(list->body(), kColumns, 14, true);
  auto* list_box = new QVBoxLayout(list->body());
  list_box->setContentsMargins(0, 0, 0, 0);
  list_box->addWidget(table_, 1);
  // Qt reports a null item when the table loses its current line, as when it is emptied; the
  // detail box then keeps its text.
  connect(table_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item) show_detail(table_->indexOfTopLevelItem(item));
  });
  row->addWidget(list, 3);

  auto* detail_card = window::accent_card(body, "DETALHE", accent(), "?");
  detail_ = new QPlainTextEdit(detail_card->body());
  detail_->setReadOnly(true);
  detail_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  detail_->setFont(window::kit_font(window::Face::ui, 9));
  detail_->setFrameShape(QFrame::NoFrame);
  detail_->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: white; color: %1; }").arg(q(window::TEXT)));
  detail_->setMinimumHeight(detail_->fontMetrics().lineSpacing() * 16 + 8);
  detail_->setPlainText(q(kDetailFirst));
  auto* detail_box = new QVBoxLayout(detail_card->body());
  detail_box->setContentsMargins(0, 0, 0, 0);
  detail_box->addWidget(detail_, 1);
  row->addWidget(detail_card, 2);
  column()->addWidget(body, 1);
}

// Matches the whole caption exactly, accents included; nullptr when no card has it.
window::StatCard* EventsTestPanel::card(const std::string& caption) const {
  for (auto* c : cards_) {
    if (c->caption() == caption) return c;
  }
  return nullptr;
}

// Normalises the key, applies the toggle, then marks the cards and refills the table. With "disk"
// active, another "disk" gives "all"; an unknown key also gives "all".
void EventsTestPanel::set_filter(const std::string& key) {
  std::string next(filter_key(key));
  // A second click on the active card, other than "Eventos", shows everything again.
  if (next == filter_ && next != "all") next = "all";
  filter_ = next;
  for (const auto& [k, c] : filter_cards_) c->set_active(k == filter_);
  rebuild_table();
}

// Replaces the previous list instead of adding to it, so the caller passes the run's events so far
// each time. Anything but an array clears the list, and array items that are not objects are
// dropped.
void EventsTestPanel::update_session_whea(const common::Json& events) {
  session_whea_.clear();
  if (events.is_array()) {
    for (const auto& e : events) {
      if (e.is_object()) session_whea_.push_back(e);
    }
  }
  refresh_whea_cards();
}

void EventsTestPanel::start_collect() {
  if (collecting_) return;
  collecting_ = true;
  button_->setEnabled(false);
  button_->setText(QStringLiteral("Coletando…"));
  status_->setText(QStringLiteral("Lendo Event Viewer…"));
  // Becomes null when the panel is destroyed, so a job that outlives the tab finds nothing to
  // update.
  QPointer<EventsTestPanel> self(this);
  // Copied so that the job doesn't have to reach sources_ through a panel that may be gone.
  auto collect = sources_.collect;
  run_panel_job("EventsCollect", this, [self, collect]() -> std::function<void()> {
    Outcome out;
    try {
      diskevents::CollectOutcome got = collect ? collect() : diskevents::CollectOutcome{};
      // A collection equal to a default one counts as no data. One that holds just the computer
      // name differs from it, so a quiet machine with zero events is still a success.
      if (got.collection && !(*got.collection == diskevents::EventCollection{})) {
        // Must precede the move below, which empties got.collection. It also means that a throw in
        // here leaves out.collection unset, and on_collected takes the failure path.
        out.rows = gather_events(*got.collection);
        out.collection = std::move(got.collection);
      } else {
        out.error = got.error;
      }
    } catch (const std::exception& e) {  // no memory for the lists
      out.error = e.what();
    }
    return [self, out = std::move(out)] {
      if (self) self->on_collected(out);
    };
  });
}

// Ends a collection on either outcome. The button comes back before the outcome is examined, so a
// failed attempt can be repeated.
void EventsTestPanel::on_collected(const Outcome& outcome) {
  collecting_ = false;
  button_->setEnabled(true);
  button_->setText(q(kButton));
  // Returning here leaves rows, cards, table and saved folders from the previous collection as
  // they were. An empty error text reads "sem dados".
  if (!outcome.collection) {
    status_->setText(q("Falha: " + (outcome.error.empty() ? "sem dados" : outcome.error)));
    return;
  }
  rows_ = outcome.rows;
  const auto count = [this](std::string_view tag) {
    return std::to_string(filtered_rows(rows_, tag).size());
  };
  card("Eventos")->set(std::to_string(rows_.size()));
  card("Críticos / Erro")->set(count("crit"));
  card("BSOD / sujo")->set(count("bsod"));
  card("Disco")->set(count("disk"));
  refresh_whea_cards();
  // Writes its own "Filtro: …" status when there are rows, so the "OK · …" line has to be set
  // after it.
  rebuild_table();
  const auto& machine = outcome.collection->machine;
  std::string status =
      fmt::format("OK · {} · {} · {} eventos",
                  machine.computer && !machine.computer->empty() ? *machine.computer : "?",
                  machine.model.value_or(""), rows_.size());
  // A failed save only leaves out the " · salvo …" suffix; the collection is still shown as OK.
  if (const auto dir =
          save_collection(sources_.save_base, now_seconds(), *outcome.collection, rows_))
    status += " · salvo " + dir->filename().string();
  status_->setText(q(status));
}

// Draws on both rows_ and session_whea_, so it has to run whenever either changes.
void EventsTestPanel::refresh_whea_cards() {
  const WheaCards w = whea_cards(rows_, session_whea_);
  card("HW corrigido")->set(std::to_string(w.corrected));
  card("HW grave")->set(std::to_string(w.grave), std::string(w.grave > 0 ? RED : MUTED));
  card("Último HW")->set(w.last);
  card("Neste teste")->set(w.session, std::string(w.session_grave ? RED : PURPLE));
}

// The pointers in shown refer to elements of rows_ and are good only until rows_ is replaced.
void EventsTestPanel::rebuild_table() {
  const auto shown = filtered_rows(rows_, filter_);
  std::vector<std::vector<std::string>> lines;
  lines.reserve(shown.size());
  for (const EventRow* r : shown) lines.push_back(table_cells(*r));
  table_->set_rows(lines);
  // Without rows the status is left alone, so choosing a filter before the first collection
  // doesn't erase what is written there.
  if (!rows_.empty()) {
    status_->setText(q(fmt::format("Filtro: {} · mostrando {} de {}", filter_name(filter_),
                                   shown.size(), rows_.size())));
  }
}

// Making the item current fires currentItemChanged, which fills the detail box. A position outside
// the table yields a null item and is ignored.
void EventsTestPanel::select_line(int position) {
  if (QTreeWidgetItem* item = table_->topLevelItem(position)) table_->setCurrentItem(item);
}

// The position counts lines of the filtered list, not of rows_: with "disk" active, 1 is the
// second disk event.
void EventsTestPanel::show_detail(int position) {
  const auto shown = filtered_rows(rows_, filter_);
  if (position < 0 || position >= static_cast<int>(shown.size())) return;
  detail_->setReadOnly(false);
  detail_->setPlainText(q(detail_text(*shown[static_cast<std::size_t>(position)])));
  detail_->setReadOnly(true);
}

}  // namespace orvo::testpanels
