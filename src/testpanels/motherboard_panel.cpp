/*
 * Builds the motherboard tab and refreshes it from sensor readings. The constructor reads the
 * board record once, decides between notebook and desktop wording, and creates the cards, the
 * specification grid and four tables. Each live tick then parses the sensor reading, has
 * board_live turn it into ready-made texts and rows, and copies those into the widgets. The
 * notebook flag links the two halves: it picks the captions the cards are created with and later
 * looked up by.
 */
#include "testpanels/motherboard_panel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "runtime/ui/qt_text.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {

using window::BLUE;
using window::GREEN;
using window::PURPLE;
using window::RED;

namespace {

constexpr std::array<TableColumn, 3> kHardwareColumns{{
    {"hw", "Hardware", 150, Align::left, true},
    {"type", "Tipo", 70, Align::centre},
    {"count", "Sens.", 42, Align::centre},
}};

// The cell order has to match the columns set up in sensor_card: sensor, value, controller.
std::vector<std::vector<std::string>> cells(const std::vector<BoardRow>& rows) {
  std::vector<std::vector<std::string>> out;
  for (const auto& r : rows) out.push_back({r.sensor, r.value, r.controller});
  return out;
}

}  // namespace

MotherboardTestPanel::MotherboardTestPanel(QWidget* parent,
                                           window::SystemInventoryFacade& inventory)
    : BaseTestPanel(parent, "MOTHERBOARD", std::string(window::accent_of("MOTHERBOARD"))) {
  const inventory::MotherboardInfo board = inventory.read_motherboard();
  // Set before anything is built, because the card captions here and the table titles in
  // build_body depend on it. The system model is kept as well, since every live view needs it.
  notebook_ = board_is_notebook(board);
  system_model_ = board.system_model;
  const BoardWording& words = board_wording(notebook_);

  title_row("Motherboard");
  const auto groups = kpi_groups({
      {"Controlador",
       {{"Super I/O / EC", "DETECTANDO", accent()}, {"Sensores", "INICIANDO", std::string(GREEN)}}},
      {"Telemetria",
       {{"Fans ativos", "—", std::string(BLUE)},
        {words.temperature_kpi, "—", std::string(RED)},
        {words.energy_kpi, "—", std::string(PURPLE)}}},
  });
  // Flattens the groups into one list, so that card() can find a caption without knowing its
  // group.
  for (const auto& g : groups) cards_.insert(cards_.end(), g.begin(), g.end());
  meta_ = meta_line(board_meta_text(board));
  build_body(board);
}

// Returns null when no card has exactly this caption. update_live uses the result directly, so a
// caption changed in the constructor has to be changed there too.
window::StatCard* MotherboardTestPanel::card(const std::string& caption) const {
  for (auto* c : cards_) {
    if (c->caption() == caption) return c;
  }
  return nullptr;
}

// Creates the card and its table together. The table is handed back through the reference
// parameter, which sets the panel's member pointer, while member is only the name it is exported
// under.
QWidget* MotherboardTestPanel::sensor_card(QWidget* parent, const std::string& title,
                                           std::string_view colour, std::string_view glyph,
                                           std::string_view value_heading, const char* member,
                                           ThemedTable*& table) {
  auto* card = window::accent_card(parent, title, std::string(colour), std::string(glyph));
  const std::array<TableColumn, 3> columns{{
      {"sensor", "Sensor", 180, Align::left, true},
      {"value", value_heading, 74, Align::centre},
      {"hw", "Controlador", 180, Align::left, true},
  }};
  table = new ThemedTable(card->body(), columns, 6, true);
  auto* box = new QVBoxLayout(card->body());
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(table, 1);
  export_tree(member, table);
  return card;
}

// Lays out a left column of fixed width, with the board record above the controllers, beside a
// right column that takes the remaining width, with fans and temperatures side by side above the
// voltages or energy readings. All four table pointers are set here, so this must run before the
// first live update.
void MotherboardTestPanel::build_body(const inventory::MotherboardInfo& board) {
  const BoardWording& words = board_wording(notebook_);
  auto* body = new QWidget(this);
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  auto* left = new QWidget(body);
  left->setFixedWidth(300);
  auto* left_col = new QVBoxLayout(left);
  left_col->setContentsMargins(0, 0, 0, 0);
  left_col->setSpacing(10);
  auto* board_card = window::accent_card(left, "PLACA-MÃE / BIOS", accent(),
                                         std::string(window::glyph_of("MOTHERBOARD")));
  board_specs_ = new window::SpecGrid(board_card->body(), 190);
  auto* board_box = new QVBoxLayout(board_card->body());
  board_box->setContentsMargins(0, 0, 0, 0);
  board_box->addWidget(board_specs_);
  board_specs_->add("manufacturer", "Fabricante", board.manufacturer);
  board_specs_->add("product", "Modelo", board.product);
  // Only the caption depends on the values, here on the board and BIOS versions together; the key
  // stays fixed, so the row keeps its identity whatever caption is chosen.
  board_specs_->add("version", revision_caption(board.version, board.bios_version), board.version);
  board_specs_->add("serial", serial_caption(board.serial), board.serial);
  board_specs_->add("bios_vendor", "BIOS", board.bios_vendor);
  board_specs_->add("bios_version", "Versão BIOS", board.bios_version);
  board_specs_->add("bios_date", "Data BIOS", board.bios_date);
  board_specs_->add("system", "Sistema", board.system_model);
  board_specs_->add("chassis", "Chassi", board.chassis);
  export_spec("board_specs", board_specs_);
  left_col->addWidget(board_card);

  auto* hw_card = window::accent_card(left, "CONTROLADORES", accent(), "\u2301");
  hardware_tree_ = new ThemedTable(hw_card->body(), kHardwareColumns, 7);
  auto* hw_box = new QVBoxLayout(hw_card->body());
  hw_box->setContentsMargins(0, 0, 0, 0);
  hw_box->addWidget(hardware_tree_, 1);
  export_tree("hardware_tree", hardware_tree_);
  // The stretch factor gives the controller table all the height the board card leaves over.
  left_col->addWidget(hw_card, 1);
  row->addWidget(left);

  auto* right = new QWidget(body);
  auto* right_col = new QVBoxLayout(right);
  right_col->setContentsMargins(0, 0, 0, 0);
  right_col->setSpacing(10);
  auto* top = new QWidget(right);
  auto* top_row = new QHBoxLayout(top);
  top_row->setContentsMargins(0, 0, 0, 0);
  top_row->setSpacing(10);
  // sensor_card runs while the argument is evaluated, so fans_tree_ is already set when the card
  // enters the layout.
  top_row->addWidget(
      sensor_card(top, "VENTOINHAS / PWM", BLUE, "\u21BB", "RPM / %", "fans_tree", fans_tree_), 1);
  top_row->addWidget(
      sensor_card(top, words.temperature_card, RED, "\u2668", "°C", "temps_tree", temps_tree_), 1);
  right_col->addWidget(top, 1);
  right_col->addWidget(
      sensor_card(right, words.energy_card, PURPLE, "\u26A1", "Valor", "volts_tree", volts_tree_),
      1);
  row->addWidget(right, 1);
  column()->addWidget(body, 1);
}

void MotherboardTestPanel::update_live(const sensors::Snapshot& snapshot,
                                       const window::LiveExtra* extra) {
  // Returns before any parsing, so a hidden panel costs almost nothing per tick and keeps its last
  // figures until it is updated again.
  if (!isVisible() && !force_live) return;
  const common::Json* raw = extra ? common::get_object(extra->values, "sensor_snapshot") : nullptr;
  // Without a reading only the status card changes; the other cards, the tables and the status
  // line keep what the previous tick left there.
  if (!raw) {
    card("Sensores")->set("N/D");
    return;
  }
  const sensors::SensorSnapshot reading = sensors::sensor_snapshot_from_json(*raw);
  const BoardLive view = board_live({reading, snapshot, notebook_, system_model_});
  const BoardWording& words = board_wording(notebook_);

  card("Sensores")->set(view.sensors, view.sensors_colour);
  card("Super I/O / EC")->set(view.controller);
  card("Fans ativos")->set(view.fans_active, view.fans_colour);
  // These captions come from the wording chosen by notebook_, exactly as in the constructor. If
  // the flag changed after construction, the lookup would miss its card.
  card(words.temperature_kpi)->set(view.temperature);
  card(words.energy_kpi)->set(view.energy);

  // This table is filled row by row, so it has to be emptied first or the controllers would pile
  // up with each tick. The sensor tables take their complete row list in one call.
  hardware_tree_->clear();
  for (const auto& h : view.hardware) hardware_tree_->add_row({h.name, h.type, h.sensors});
  fans_tree_->set_rows(cells(view.fans));
  temps_tree_->set_rows(cells(view.temperatures));
  volts_tree_->set_rows(cells(view.energy_rows));
  meta_->setText(runtime::ui::q(view.meta));
}

}  // namespace orvo::testpanels
