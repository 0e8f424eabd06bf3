/*
 * Turns loosely shaped JSON about drives, operator and machine into HTML lines for messages.
 * Values pass through three stages: a lookup that tolerates missing members, a cleanup that drops
 * placeholders, and escaping as the line is built. Drive records from different sources are first
 * brought to one row shape, so a single formatter serves them all. Cutting comes last, on escaped
 * text, because cut_html counts entities and tags and keeps them whole.
 */
#include "delivery/message_blocks.h"

#include <array>
#include <cmath>

#include "common/numbers.h"
#include "common/text.h"
#include "delivery/html_cut.h"
#include "delivery/workshop_profile.h"

namespace orvo::delivery {

namespace {

using common::Json;

// The three character limits are passed to cut_html, so they count code points after escaping:
// "&amp;" uses five of them.
constexpr std::size_t kDriveLineChars = 160;
constexpr std::size_t kMaxDriveLines = 4;
constexpr std::size_t kOperatorNameChars = 60;
constexpr std::size_t kOperatorEmailChars = 80;

// The text a value shows as; absent for null.
std::optional<std::string> value_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (auto s = common::scalar_text(v)) return s;
  // What has no scalar text, such as an object or array, is shown as its JSON.
  return common::dump(v);
}

// Expects trimmed text and compares case exactly, unlike first(), which lower-cases before
// comparing.
bool is_placeholder(std::string_view trimmed) {
  return trimmed.empty() || trimmed == "-" || trimmed == kNoValue || trimmed == "N/D";
}

// Accepts a null holder so that kpi and spec can pass on a failed lookup without checking it
// themselves.
std::optional<std::string> panel_text(const Json* holder, std::string_view caption) {
  if (holder == nullptr) return std::nullopt;
  const auto text = value_text(common::member_or_null(*holder, caption));
  if (!text) return std::nullopt;
  std::string t = common::trim(*text);
  if (is_placeholder(t)) return std::nullopt;
  return t;
}

// A panel stored as something other than an object, such as a plain message string, counts as
// missing.
const Json* panel_of(const Json& panels, std::string_view panel) {
  return common::get_object(panels, panel);
}

// The first member of keys whose value is not null, empty or zero; null when none is.
const Json& first_truthy(const Json& obj, std::initializer_list<std::string_view> keys) {
  // Static because the function returns a reference. Otherwise the result points into obj, which
  // must outlive it.
  static const Json kNull;
  for (const std::string_view key : keys) {
    const Json& v = common::member_or_null(obj, key);
    if (common::truthy(v)) return v;
  }
  return kNull;
}

std::string trimmed_text(const Json& v) { return common::trim(value_text(v).value_or("")); }

std::string whole(double x) { return common::format_fixed(x, 0); }

// A number is taken as gigabytes and rounded, so 931.5 gives "932 GB"; a text such as "1 TB" keeps
// its own unit.
std::string capacity_text(const Json& v) {
  if (const auto n = common::as_number(v)) return whole(*n) + " GB";
  return trimmed_text(v);
}

std::string health_text(const Json& drive) {
  // This key is tested for null rather than truthiness, because 0 is a real reading for a worn-out
  // drive and must show as "0%". Under the other keys a zero is skipped as no reading.
  const Json& remaining = common::member_or_null(drive, "health_remaining_percent");
  const Json& v =
      remaining.is_null() ? first_truthy(drive, {"Endur.", "health_percent", "Saúde"}) : remaining;
  if (const auto n = common::as_number(v)) return whole(*n) + "%";
  std::string t = trimmed_text(v);
  return is_placeholder(t) ? std::string() : t;
}

std::string temp_text(const Json& drive) {
  // Zero means no reading here: first_truthy passes over a numeric 0, the number branch drops
  // negatives too, and the text forms "0°C" and "0 °C" are dropped below.
  const Json& v = first_truthy(drive, {"temperature_c", "Temp.", "Temperatura"});
  if (const auto n = common::as_number(v)) return *n > 0 ? whole(*n) + "°C" : std::string();
  std::string t = trimmed_text(v);
  if (t.empty() || t == kNoValue || t == "0°C" || t == "0 °C") return {};
  return t;
}

// Numbers and numeric texts are truncated, not rounded, so "1500.7" gives "1500 h". Other text is
// escaped here, which is why drive_line adds the result without calling esc again.
std::string hours_text(const Json& hours) {
  if (hours.is_null()) return {};
  if (const auto n = common::number_or_numeric_text(hours)) {
    return std::to_string(static_cast<long long>(std::trunc(*n))) + " h";
  }
  const std::string t = esc(hours);
  if (t.empty() || t == kNoValue) return {};
  return t + " h";
}

// Matches parts of words in any case, so "teste nvme" counts as a storage test.
bool is_storage_test(std::string_view test_name) {
  static constexpr std::array<std::string_view, 6> kWords = {"ARMAZEN", "STORAGE", "DISCO",
                                                             "SSD",     "HDD",     "NVME"};
  return common::contains_any(common::to_upper(test_name), kWords);
}

// The storage panel's rows: its disk table, else one drive from its details grid.
Json panel_drives(const Json& panels) {
  const Json* storage = panel_of(panels, "ARMAZENAMENTO");
  if (storage == nullptr) return Json::array();
  if (const Json* trees = common::get_object(*storage, "trees")) {
    if (const Json* table = common::get_object(*trees, "disk_table")) {
      // An empty table is treated like a missing one, which lets the details grid supply the
      // drive.
      if (const Json* rows = common::get_array(*table, "rows"); rows && !rows->empty()) {
        return *rows;
      }
    }
  }
  const auto grid = [&](std::string_view caption) {
    return spec(panels, "ARMAZENAMENTO", "details", caption);
  };
  // Without a model there is no drive to show, since compact_storage_rows would drop the record
  // anyway.
  const auto model = grid("Modelo");
  if (!model) return Json::array();
  // The keys are ones compact_storage_rows and its helpers look up, so this record is read just
  // like a table row.
  Json drive = {{"Modelo", *model}};
  // The protocol fills both type and interface, so the line names it twice: "<b>NVMe</b> KINGSTON
  // SNV2S500G · NVMe".
  if (const auto protocol = grid("Protocolo")) {
    drive["Tipo"] = *protocol;
    drive["Interface"] = *protocol;
  }
  // The two captions differ only in the minus sign: U+2212 first, then the ASCII hyphen.
  auto health = grid("Endurance restante (100\u2212% Used)");
  if (!health) health = grid("Endurance restante (100-% Used)");
  if (health) drive["Endur."] = *health;
  if (const auto temp = grid("Temperatura")) drive["Temp."] = *temp;
  if (const auto hours = grid("Horas ligado")) drive["Horas ligado"] = *hours;
  return Json::array({drive});
}

// Row fields hold raw text and are escaped here, apart from the hours. Missing details leave no
// stray separator, because each one brings its own or is joined from the list.
std::string drive_line(const CompactStorageRow& row) {
  std::string line = "• <b>" + esc(row.type) + "</b> " + esc(row.model);
  if (!row.capacity.empty()) line += " · " + esc(row.capacity);
  if (!row.interface.empty()) line += " · " + esc(row.interface);
  std::vector<std::string> extra;
  if (!row.health.empty()) extra.push_back("saúde " + esc(row.health));
  if (!row.temp.empty()) extra.push_back(esc(row.temp));
  if (std::string hours = hours_text(row.hours); !hours.empty()) extra.push_back(std::move(hours));
  if (!extra.empty()) line += " · " + common::join(extra, " · ");
  return cut_html(line, kDriveLineChars);
}

}  // namespace

std::string esc(std::string_view text) {
  return common::html_escape(common::trim_view(text), /*quote=*/false);
}

std::string esc(const Json& value) {
  // This check makes zero and false vanish; value_text alone would give them a text.
  if (!common::truthy(value)) return {};
  return esc(value_text(value).value_or(""));
}

std::string first(const std::vector<Json>& values, std::string_view fallback) {
  for (const Json& v : values) {
    const auto text = value_text(v);
    if (!text) continue;
    std::string t = common::trim(*text);
    // Only the comparison uses the lower-cased copy; the returned text keeps its case.
    const std::string lower = common::to_lower(t);
    if (t.empty() || lower == "-" || lower == "none" || lower == "null" || lower == "n/d") continue;
    return t;
  }
  return std::string(fallback);
}

std::optional<std::string> kpi(const Json& panels, std::string_view panel,
                               std::string_view caption) {
  const Json* p = panel_of(panels, panel);
  return panel_text(p ? common::get_object(*p, "kpis") : nullptr, caption);
}

// Descends panel, "specs", grid and caption; a gap at any level becomes a null pointer and ends as
// an absent value.
std::optional<std::string> spec(const Json& panels, std::string_view panel, std::string_view grid,
                                std::string_view caption) {
  const Json* p = panel_of(panels, panel);
  const Json* specs = p ? common::get_object(*p, "specs") : nullptr;
  return panel_text(specs ? common::get_object(*specs, grid) : nullptr, caption);
}

bool is_usbish_disk(const Json& drive) {
  static constexpr std::array<std::string_view, 9> kKeys = {
      "Interface",  "interface", "Tipo",  "device_type", "type",
      "media_type", "Modelo",    "model", "protocol"};
  static constexpr std::array<std::string_view, 5> kMarks = {"USB", "DATATRAVELER", "PENDRIVE",
                                                             "FLASH DISK", "CRUZER"};
  std::vector<std::string> texts;
  for (const std::string_view key : kKeys) {
    if (auto t = value_text(common::member_or_null(drive, key))) texts.push_back(std::move(*t));
  }
  // Joining with spaces allows one search over all the fields and keeps a one-word mark from
  // forming across two neighbouring values.
  return common::contains_any(common::to_upper(common::join(texts, " ")), kMarks);
}

std::vector<CompactStorageRow> compact_storage_rows(const Json& drives) {
  std::vector<CompactStorageRow> all;
  if (!drives.is_array()) return all;
  for (const Json& d : drives) {
    if (!d.is_object()) continue;
    CompactStorageRow row;
    // The first truthy key decides; if its text is blank after trimming, the record is skipped
    // without trying the later keys.
    row.model = trimmed_text(first_truthy(d, {"model", "Modelo", "name"}));
    if (row.model.empty()) continue;
    row.type = trimmed_text(first_truthy(d, {"device_type", "Tipo", "media_type", "type"}));
    if (row.type.empty()) row.type = "Disco";
    row.interface = trimmed_text(first_truthy(d, {"interface", "Interface", "protocol"}));
    row.capacity = capacity_text(first_truthy(d, {"capacity_gb", "Capacidade", "capacity"}));
    row.health = health_text(d);
    row.temp = temp_text(d);
    row.hours = first_truthy(d, {"power_on_hours", "Horas ligado"});
    row.usb = is_usbish_disk(d);
    all.push_back(std::move(row));
  }
  std::vector<CompactStorageRow> internal;
  for (const auto& row : all) {
    if (!row.usb) internal.push_back(row);
  }
  // USB drives are shown only when nothing else was found, so a machine with nothing but sticks
  // still gets its list. The input order is kept either way.
  return internal.empty() ? all : internal;
}

std::vector<std::string> storage_lines(const Json& drives, const Json* panels,
                                       std::string_view test_name, bool force) {
  std::vector<CompactStorageRow> rows;
  if (drives.is_array() && !drives.empty()) rows = compact_storage_rows(drives);
  // The panels are also consulted when drives has records but none with a model.
  if (rows.empty() && panels != nullptr) rows = compact_storage_rows(panel_drives(*panels));
  // With no rows, force or a storage test still yields the heading and a loading line, so the
  // reader sees that the data is pending.
  if (rows.empty() && !force && !is_storage_test(test_name)) return {};
  std::vector<std::string> lines = {"", "<b>Armazenamento</b>"};
  if (rows.empty()) {
    lines.emplace_back("• (ainda carregando SMART / unidades…)");
    return lines;
  }
  for (std::size_t i = 0; i < rows.size() && i < kMaxDriveLines; ++i) {
    lines.push_back(drive_line(rows[i]));
  }
  return lines;
}

std::vector<std::string> operator_lines(const Json& source, const SettingsFolders& where) {
  std::string email = trimmed_text(common::member_or_null(source, "operator_email"));
  if (email.empty()) email = trimmed_text(common::member_or_null(source, "email"));
  std::string name = trimmed_text(common::member_or_null(source, "operator_name"));
  // The profile is read only when source has neither value. A source with just a name is not
  // completed with the profile's e-mail, which could belong to someone else.
  if (email.empty() && name.empty()) {
    const UserProfile profile = load_profile(where);
    email = common::trim(profile.email);
    name = common::trim(profile.display_name);
    if (name.empty()) name = common::trim(profile.workshop_name);
  }
  if (email.empty() && name.empty()) return {};
  std::vector<std::string> lines = {"", "<b>Operador</b>"};
  // Escaping comes before the cut, so the limit holds for the text as sent and no entity is split.
  // The label and the code tags are outside the limit.
  if (!name.empty()) lines.push_back("• Nome: " + cut_html(esc(name), kOperatorNameChars));
  if (!email.empty()) {
    lines.push_back("• E-mail: <code>" + cut_html(esc(email), kOperatorEmailChars) + "</code>");
  }
  return lines;
}

// Maker and model always get a line, with a dash for each missing one. The other fields use that
// same dash, kNoValue, as the sign to leave their line out.
std::vector<std::string> machine_block(const Json& identity, const Json& extras) {
  const auto field = [&](std::string_view key) { return common::member_or_null(identity, key); };
  std::vector<std::string> lines = {"<b>Máquina</b>"};
  lines.push_back("• " + esc(first({field("manufacturer")})) + " · <b>" +
                  esc(first({field("model")})) + "</b>");
  if (const std::string serial = first({field("serial")}); serial != kNoValue) {
    lines.push_back("• Serial: <code>" + esc(serial) + "</code>");
  }
  if (const std::string host = first({field("hostname")}); host != kNoValue) {
    lines.push_back("• Host: " + esc(host));
  }
  // An empty or placeholder "bios" falls through to "bios_version".
  if (const std::string bios = first({field("bios"), field("bios_version")}); bios != kNoValue) {
    lines.push_back("• BIOS: " + esc(bios));
  }
  // The empty fallback replaces the dash here, so a missing label is recognised by empty().
  if (const std::string label = first({common::member_or_null(extras, "workshop_label")}, "");
      !label.empty()) {
    lines.push_back("• Oficina: <b>" + esc(label) + "</b>");
  }
  return lines;
}

}  // namespace orvo::delivery
