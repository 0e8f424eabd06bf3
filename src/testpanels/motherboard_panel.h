// The "MOTHERBOARD" tab: a monitor with no test of its own. It shows the board and BIOS record
// and, on each tick while on screen (or when the workshop dump forces it), what the sensor
// reading exposes of the board: controller, fans and PWM, temperatures, and voltages on a desktop
// or power readings on a notebook, with a status word for how much was read. Notebook or desktop
// is decided once, when built. UI thread only; the reading arrives through LiveExtra.
#pragma once

#include "testpanels/motherboard_view.h"
#include "testpanels/panel_widgets.h"
#include "window/kit/base_panel.h"
#include "window/kit/inventory_cache.h"

namespace orvo::testpanels {

class MotherboardTestPanel : public window::BaseTestPanel {
 public:
  MotherboardTestPanel(QWidget* parent, window::SystemInventoryFacade& inventory);

  void update_live(const sensors::Snapshot& snapshot, const window::LiveExtra* extra) override;

  bool notebook() const { return notebook_; }
  window::SpecGrid* board_specs() const { return board_specs_; }
  window::StatCard* card(const std::string& caption) const;

 private:
  void build_body(const inventory::MotherboardInfo& board);
  // A card holding one sensor table, exported under member.
  QWidget* sensor_card(QWidget* parent, const std::string& title, std::string_view colour,
                       std::string_view glyph, std::string_view value_heading, const char* member,
                       ThemedTable*& table);

  bool notebook_ = false;
  std::string system_model_;
  std::vector<window::StatCard*> cards_;
  QLabel* meta_ = nullptr;
  window::SpecGrid* board_specs_ = nullptr;
  ThemedTable* hardware_tree_ = nullptr;
  ThemedTable* fans_tree_ = nullptr;
  ThemedTable* temps_tree_ = nullptr;
  ThemedTable* volts_tree_ = nullptr;
};

}  // namespace orvo::testpanels
