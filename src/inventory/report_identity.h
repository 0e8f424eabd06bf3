// The one description of the machine that run reports, messages and workshop dumps print, built
// from the motherboard record (cleaned again here, so filler and "N/D" count as missing) and from
// the host name and operating-system text, which are asked of the system on every call.
// No operation raises; safe from any thread.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "inventory/report_identity_host.h"

namespace orvo::inventory {

struct ReportIdentity {
  std::string hostname = "N/D";
  std::string manufacturer = "N/D";
  std::string model = "N/D";
  std::string product = "N/D";
  std::string serial = "N/D";
  std::string serial_label = "Serial";  // "UUID" when the serial has the UUID form
  std::string board_revision;
  std::string bios = "N/D";  // "<version> (<date>)", or whichever of the two is known
  std::string bios_vendor;
  std::string bios_version = "N/D";
  std::string bios_date;  // yyyy-MM-dd
  std::string os = "N/D";

  bool operator==(const ReportIdentity&) const = default;
};

common::Json to_json(const ReportIdentity& id);  // keys in field order
// Tolerant: members missing or not text keep their defaults.
ReportIdentity report_identity_from_json(const common::Json& j);

// The board fields the identity reads; the motherboard record carries the same names, and any
// record that has them (see BoardRecord) can be passed directly.
struct BoardIdentityFields {
  std::string manufacturer = "N/D";
  std::string product = "N/D";
  std::string version = "N/D";
  std::string serial = "N/D";
  std::string bios_vendor = "N/D";
  std::string bios_version = "N/D";
  std::string bios_date = "N/D";
  std::string system_model = "N/D";
  std::string system_manufacturer = "N/D";
};

template <typename B>
concept BoardRecord = requires(const B& b) {
  { b.manufacturer } -> std::convertible_to<std::string>;
  { b.product } -> std::convertible_to<std::string>;
  { b.version } -> std::convertible_to<std::string>;
  { b.serial } -> std::convertible_to<std::string>;
  { b.bios_vendor } -> std::convertible_to<std::string>;
  { b.bios_version } -> std::convertible_to<std::string>;
  { b.bios_date } -> std::convertible_to<std::string>;
  { b.system_model } -> std::convertible_to<std::string>;
  { b.system_manufacturer } -> std::convertible_to<std::string>;
};

// The identity from board fields and given host facts; the forms below ask the system.
ReportIdentity build_report_identity(const BoardIdentityFields& board, const HostFacts& host);
// A board given as a JSON object with the record's keys; anything else counts as all missing.
ReportIdentity build_report_identity(const common::Json& board);

template <BoardRecord B>
ReportIdentity build_report_identity(const B& board) {
  return build_report_identity(
      BoardIdentityFields{board.manufacturer, board.product, board.version, board.serial,
                          board.bios_vendor, board.bios_version, board.bios_date,
                          board.system_model, board.system_manufacturer},
      read_host_facts());
}

}  // namespace orvo::inventory
