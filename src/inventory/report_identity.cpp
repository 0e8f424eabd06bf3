/*
 * Builds the machine identity by cleaning the board fields, choosing the first usable value for
 * each entry and adding the host facts. The JSON overload fills a BoardIdentityFields from text
 * members, asks the system for the host facts and hands both to the main overload, where the
 * fallback rules live. The other functions write the identity as JSON, read it back and format the
 * Windows version text.
 */
#include "inventory/report_identity.h"

#include <fmt/format.h>

#include "inventory/machine_identity.h"

namespace orvo::inventory {
namespace {

// The order of the list is the order of preference. Only an empty string counts as missing here,
// so a caller must clean placeholders away first.
std::string first_of(std::initializer_list<const std::string*> values, std::string_view fallback) {
  for (const auto* v : values) {
    if (!v->empty()) return *v;
  }
  return std::string(fallback);
}

}  // namespace

std::string windows_os_text(unsigned long major, unsigned long minor, unsigned long build,
                            unsigned service_pack) {
  std::string release = fmt::format("{}.{}", major, minor);
  // The build decides only under major 10: 21999 gives "10" and 22000 gives "11". Other versions
  // keep major.minor, so 6.1 build 7601 with service pack 1 reads "Windows-6.1-6.1.7601-SP1".
  if (major == 10) release = build >= 22000 ? "11" : "10";
  return fmt::format("Windows-{}-{}.{}.{}-SP{}", release, major, minor, build, service_pack);
}

common::Json to_json(const ReportIdentity& id) {
  return common::Json{{"hostname", id.hostname},
                      {"manufacturer", id.manufacturer},
                      {"model", id.model},
                      {"product", id.product},
                      {"serial", id.serial},
                      {"serial_label", id.serial_label},
                      {"board_revision", id.board_revision},
                      {"bios", id.bios},
                      {"bios_vendor", id.bios_vendor},
                      {"bios_version", id.bios_version},
                      {"bios_date", id.bios_date},
                      {"os", id.os}};
}

ReportIdentity report_identity_from_json(const common::Json& j) {
  ReportIdentity id;
  // A field is written only when the key holds text, so a missing or mistyped member leaves the
  // struct's default in place.
  const auto read = [&](const char* key, std::string& field) {
    if (auto v = common::get_string(j, key)) field = *v;
  };
  read("hostname", id.hostname);
  read("manufacturer", id.manufacturer);
  read("model", id.model);
  read("product", id.product);
  read("serial", id.serial);
  read("serial_label", id.serial_label);
  read("board_revision", id.board_revision);
  read("bios", id.bios);
  read("bios_vendor", id.bios_vendor);
  read("bios_version", id.bios_version);
  read("bios_date", id.bios_date);
  read("os", id.os);
  return id;
}

ReportIdentity build_report_identity(const BoardIdentityFields& board, const HostFacts& host) {
  // The empty fallback matters: with "N/D" here, first_of would take the placeholder for a real
  // value and stop before the next candidate.
  const auto clean = [](const std::string& v) { return clean_field(v, ""); };
  const std::string manufacturer = clean(board.manufacturer);
  const std::string system_manufacturer = clean(board.system_manufacturer);
  const std::string system_model = clean(board.system_model);
  const std::string product = clean(board.product);
  const std::string serial = clean(board.serial);
  const std::string version = clean(board.version);
  const std::string bios_vendor = clean(board.bios_vendor);
  const std::string bios_version = clean(board.bios_version);
  const std::string bios_date = clean(board.bios_date);

  ReportIdentity id;
  id.hostname = host.hostname && !host.hostname->empty() ? *host.hostname : "N/D";
  id.manufacturer = first_of({&manufacturer, &system_manufacturer}, "N/D");
  id.model = first_of({&system_model, &product}, "N/D");
  // The model must be settled first, because the product borrows it. With no product and the
  // system model "Aspire 5", both read "Aspire 5".
  id.product = first_of({&product, &id.model}, "N/D");
  id.serial = first_of({&serial}, "N/D");
  id.serial_label = looks_like_uuid(id.serial) ? "UUID" : "Serial";
  // The revision, like the BIOS vendor and date below, stays empty when unknown instead of
  // becoming "N/D".
  id.board_revision = version;
  id.bios_vendor = bios_vendor;
  id.bios_version = first_of({&bios_version}, "N/D");
  id.bios_date = bios_date;
  // With neither a version nor a date the text says "N/D", like every other unknown field.
  if (bios_date.empty()) {
    id.bios = id.bios_version;
  } else if (bios_version.empty()) {
    id.bios = bios_date;
  } else {
    id.bios = bios_version + " (" + bios_date + ")";
  }
  id.os = host.os && !host.os->empty() ? *host.os : "N/D";
  return id;
}

ReportIdentity build_report_identity(const common::Json& board) {
  // Keys that are not read keep the struct's "N/D", which the cleaning in the main overload turns
  // into a missing value.
  BoardIdentityFields f;
  const auto read = [&](const char* key, std::string& field) {
    if (auto v = common::get_string(board, key)) field = *v;
  };
  read("manufacturer", f.manufacturer);
  read("product", f.product);
  read("version", f.version);
  read("serial", f.serial);
  read("bios_vendor", f.bios_vendor);
  read("bios_version", f.bios_version);
  read("bios_date", f.bios_date);
  read("system_model", f.system_model);
  read("system_manufacturer", f.system_manufacturer);
  return build_report_identity(f, read_host_facts());
}

}  // namespace orvo::inventory
