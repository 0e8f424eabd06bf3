// What the motherboard panel shows, worked out from one sensor reading: which rows belong to the
// board, how much of it the machine exposes (the status words), and every text of its cards and
// tables; and the captions that follow from the board record. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "inventory/system_inventory.h"
#include "sensors/hardware.h"
#include "sensors/sensor_bridge.h"

namespace orvo::testpanels {

// The texts that differ between a notebook and a desktop.
struct BoardWording {
  std::string temperature_kpi;  // third KPI of "Telemetria"
  std::string energy_kpi;       // fourth
  std::string temperature_card;
  std::string energy_card;
  std::string energy_word;  // in the status line
};
const BoardWording& board_wording(bool notebook);

bool board_is_notebook(const inventory::MotherboardInfo& board);
// "Rev. (BIOS)", "Cód. placa" or "Revisão".
std::string revision_caption(const std::string& version, const std::string& bios_version);
// "UUID" or "Serial".
std::string serial_caption(const std::string& serial);
// "<maker> · <model> · BIOS <version>"
std::string board_meta_text(const inventory::MotherboardInfo& board);

// A reading as a table writes it, by its unit ("Conectada", "1.21 V", "40 %", "12.5 W", "45 °C").
std::string board_value_text(std::optional<double> value, const std::string& unit);

struct BoardRow {
  std::string sensor, value, controller;
  bool operator==(const BoardRow&) const = default;
};
struct HardwareLine {
  std::string name, type, sensors;
  bool operator==(const HardwareLine&) const = default;
};

struct BoardLive {
  std::string sensors;         // "LEITURA OK", "SEM EC", "PARCIAL", "INICIANDO", "SEM ADMIN", ...
  std::string sensors_colour;  // green only for a reading, red for an error, else yellow
  std::string controller;      // "Super I/O / EC"
  std::string fans_active;
  std::string fans_colour;
  std::string temperature;  // the temperature KPI
  std::string energy;       // the energy KPI
  std::vector<HardwareLine> hardware;
  std::vector<BoardRow> fans, temperatures, energy_rows;
  std::string meta;
};

struct BoardLiveInput {
  const sensors::SensorSnapshot& reading;
  const sensors::Snapshot& telemetry;
  bool notebook = false;
  std::string system_model;  // names the brand when the reading has no vendor
};
BoardLive board_live(const BoardLiveInput& in);

}  // namespace orvo::testpanels
