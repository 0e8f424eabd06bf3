/*
 * Turns drive, volume, log and benchmark dictionaries, plus BitLocker entries, into the finished
 * strings of a storage tab. Fields are read mostly through present_field, text_or, number_with and
 * number_field, which turn a missing or unusable value into a fallback instead of an error. The
 * drive functions then pick rows and cells by NVMe or USB transport, the BitLocker functions
 * settle on an entry first and word its state second, and the log and benchmark functions rank
 * several findings into one text. No function depends on an earlier call; an entry found by
 * bitlocker_for_root or drive_bitlocker can be passed on to the label, detail rows or banner.
 */
#include "testpanels/storage_view.h"

#include <fmt/format.h>

#include <cmath>

#include "common/numbers.h"
#include "common/text.h"
#include "diskevents/bitlocker_status.h"
#include "testpanels/panel_widgets.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {

using common::Json;
using diskevents::BitLockerVolume;

namespace {

// Fills in for a missing reading or figure; kDash does the same mostly for free texts such as a
// summary or a message.
constexpr const char* kNd = "N/D";
constexpr const char* kDash = "—";

std::string lower(std::string_view s) { return common::to_lower(s); }
// Only text is lowered, so part has to be given in lower case: searching for "NVMe" would find
// nothing.
bool has(std::string_view text, std::string_view part) {
  return lower(text).find(part) != std::string::npos;
}

// common::scalar_text of the first present field of the names.
std::optional<std::string> first_scalar_text(const Json& item,
                                             std::initializer_list<const char*> keys) {
  const Json* v = present_field(item, keys);
  if (!v) return std::nullopt;
  return common::scalar_text(*v);
}

// The fallback also covers a field that is present but for which scalar_text yields no text.
std::string text_or(const Json& item, std::initializer_list<const char*> keys,
                    const std::string& fallback) {
  return first_scalar_text(item, keys).value_or(fallback);
}

// "<n><unit>" with no decimals for a number, the value's own text otherwise, "N/D" when absent.
std::string number_with(const Json& item, const char* key, const std::string& unit) {
  const Json* v = present_field(item, {key});
  if (!v) return kNd;
  // Rounds to a whole number, so 41.6 with " °C" reads "42 °C".
  if (auto n = common::as_number(*v)) return common::format_fixed(*n, 0) + unit;
  return common::scalar_text(*v).value_or(kNd);
}

// A non-empty protocol wins over the interface. is_nvme and drive_is_usb both read this text, so
// they judge a drive by the same field.
std::string protocol_text(const Json& drive) {
  return text_or(drive, {"protocol", "interface"}, "");
}

// The device type is a second chance for a drive whose protocol text does not mention NVMe; it has
// to equal the whole word, in any letter case, while the protocol only has to contain it.
bool is_nvme(const Json& drive) {
  return has(protocol_text(drive), "nvme") ||
         common::to_upper(text_or(drive, {"device_type"}, "")) == "NVME";
}

bool usb_text(std::string_view text) { return has(text, "usb") || has(text, "uas"); }

// The drive's number for BitLocker matching: its index, else its row position; nothing when the
// index is not a whole number.
std::optional<std::int64_t> drive_number(const Json& drive, std::optional<std::size_t> position) {
  // A present index settles the answer even when it is unusable: index "x" in row 1 gives nothing
  // rather than 1, so that row does not take the lock mark of disk 1.
  if (const Json* index = present_field(drive, {"index"})) return common::whole_number(*index);
  if (position) return static_cast<std::int64_t>(*position);
  return std::nullopt;
}

// protected_ may be true, false or unset. Comparing with true keeps the unset state out, and
// elsewhere == false does the same, so "unknown" is not read as "off".
bool protected_on(const BitLockerVolume& v) { return v.protected_ == true; }

std::string letter_or_volume(const BitLockerVolume& v) {
  return v.mount_point.empty() ? "volume" : v.mount_point;
}

// The separator is added only once out holds text, so empty parts at the start leave no trace,
// while an empty part further on still gets its separator.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// An empty text counts as absent, so a blank a still lets b or the fallback through.
std::string first_of(const std::optional<std::string>& a, const std::optional<std::string>& b,
                     const std::string& fallback) {
  if (a && !a->empty()) return *a;
  if (b && !b->empty()) return *b;
  return fallback;
}

std::string present_or(const std::optional<std::string>& v, const std::string& fallback) {
  return v && !v->empty() ? *v : fallback;
}

// Unlike number_with, a value that is not a number is dropped here instead of being shown as its
// own text.
std::optional<double> number_field(const Json& item, const char* key) {
  return common::as_number(common::member_or_null(item, key));
}

}  // namespace

// Tries the names in the order given and passes over an empty text, so {"protocol": "",
// "interface": "USB"} asked for protocol then interface gives "USB". An item that is not an object
// has no fields. The pointer comes straight from common::get_value without a copy here, so use it
// only while item is alive.
const Json* present_field(const Json& item, std::initializer_list<const char*> keys) {
  if (!item.is_object()) return nullptr;
  for (const char* k : keys) {
    const Json* v = common::get_value(item, k);
    if (!v) continue;
    if (v->is_string() && v->get_ref<const std::string&>().empty()) continue;
    return v;
  }
  return nullptr;
}

bool drive_is_usb(const Json& drive) { return usb_text(protocol_text(drive)); }

std::vector<std::string> disk_row(const Json& drive, std::size_t position,
                                  const BitLockerList& bitlocker) {
  // The row position is the disk number until a present index with a scalar text replaces it.
  std::string disk = std::to_string(position);
  if (const Json* index = present_field(drive, {"index"})) {
    disk = common::scalar_text(*index).value_or(disk);
  }
  std::string model = text_or(drive, {"model"}, kNd);
  const auto number = drive_number(drive, position);
  // One protected volume is enough for the mark; the break keeps a disk with several protected
  // volumes from getting several locks.
  for (const auto& v : bitlocker) {
    if (number && protected_on(v) && v.disk_number == *number) {
      model += " 🔒";
      break;
    }
  }
  std::string capacity = kNd;
  const Json* cap = present_field(drive, {"capacity_gb"});
  // A missing capacity counts as 0 and shows "0 GB", while one that is present but not a number,
  // such as "muito", leaves "N/D".
  const std::optional<double> gb = cap ? common::as_number(*cap) : std::optional<double>(0.0);
  if (gb) capacity = common::format_fixed(*gb, 0) + " GB";
  // Reads the fields in the same order as the Interface cell below, so the text shown there is the
  // one that decides whether the endurance cell is blanked to "N/D".
  const bool usb = usb_text(text_or(drive, {"interface", "protocol"}, ""));
  return {disk,
          model,
          text_or(drive, {"device_type"}, kNd),
          text_or(drive, {"interface", "protocol"}, kNd),
          capacity,
          usb ? std::string(kNd) : storage_health_text(drive),
          number_with(drive, "temperature_c", " °C")};
}

// Builds the values of all sixteen rows first and then filters them by transport, so the order of
// the table below is the order on screen and the first five rows are there for every drive.
std::vector<DetailRow> drive_detail_rows(const Json& drive) {
  const bool nvme = is_nvme(drive);
  const bool usb = drive_is_usb(drive);
  auto plain = [&drive](const char* key) { return text_or(drive, {key}, kNd); };
  struct Row {
    const char* key;
    // Must point at NUL-terminated text. kEnduranceCaption.data() qualifies because that view
    // covers a whole string literal; a view of part of a string would not.
    const char* caption;
    std::string value;
    // A row has to pass both flags. Three rows are for NVMe only and eight for internal drives
    // only, those three among them: 16 - 3 = 13 for a SATA drive and 16 - 8 = 8 for a USB one.
    bool nvme_only, internal_only;
  };
  const std::vector<Row> rows = {
      {"model", "Modelo", plain("model"), false, false},
      {"serial", "Serial", plain("serial"), false, false},
      {"firmware", "Firmware", plain("firmware"), false, false},
      {"protocol", "Protocolo", text_or(drive, {"protocol", "interface"}, kNd), false, false},
      {"source", "Fonte SMART", plain("source"), false, false},
      {"health", kEnduranceCaption.data(), storage_health_text(drive), false, true},
      {"wear", "Desgaste (Percentage Used)", number_with(drive, "wear_percent", " %"), false, true},
      {"spare", "Spare disponível", number_with(drive, "available_spare_percent", " %"), true,
       true},
      {"temp", "Temperatura", number_with(drive, "temperature_c", " °C"), false, false},
      {"hours", "Horas ligado", plain("power_on_hours"), false, false},
      {"cycles", "Ciclos de energia", plain("power_cycles"), false, false},
      {"unsafe", "Desligamentos inseguros", plain("unsafe_shutdowns"), true, true},
      {"media", "Erros de mídia", plain("media_errors"), false, true},
      {"errlog", "Log erros NVMe", plain("data_integrity_errors"), true, true},
      {"realloc", "Setores realocados", plain("reallocated_sectors"), false, true},
      {"pending", "Setores pendentes", plain("pending_sectors"), false, true},
  };
  std::vector<DetailRow> out;
  for (const auto& r : rows) {
    if (r.nvme_only && !nvme) continue;
    if (r.internal_only && usb) continue;
    out.push_back({r.key, r.caption, r.value});
  }
  // Appended after the filter, so it is the last row whenever it appears.
  if (usb) out.push_back({"usb_note", "Nota", "Mídia USB — SMART/saúde não certificados"});
  return out;
}

DriveKpis drive_kpis(const Json& drive) {
  // The temperature unit has no space here ("42°C"), unlike in the table and the detail rows ("42
  // °C").
  return {drive_is_usb(drive) ? std::string(kNd) : storage_health_text(drive),
          number_with(drive, "temperature_c", "°C"), text_or(drive, {"power_on_hours"}, kNd),
          text_or(drive, {"media_errors"}, kNd)};
}

std::string drive_meta(const Json& drive) {
  const std::string model = common::cut_codepoints(text_or(drive, {"model"}, "SSD"), 36);
  const std::string health = drive_is_usb(drive) ? std::string(kNd) : storage_health_text(drive);
  // Goes through number_field, so a temperature that is text ends as "temp N/D" here, where the
  // KPI would show the text itself.
  const auto temp = number_field(drive, "temperature_c");
  return fmt::format("{} · saúde {} · {}", model, health,
                     temp ? common::format_fixed(*temp, 0) + "°C" : std::string("temp N/D"));
}

std::optional<BitLockerVolume> bitlocker_for_root(const std::optional<std::string>& root,
                                                  const BitLockerList& list) {
  if (!root || root->empty()) return std::nullopt;
  // A throw from the lookup counts as no entry, which lets the label or banner still be built.
  try {
    return diskevents::bitlocker_for_mount(*root, list);
  } catch (...) {
    return std::nullopt;
  }
}

// The first entry in list order with the drive's disk number wins. A drive without an index, with
// an unusable one, or with one that no entry matches falls back to chosen.
std::optional<BitLockerVolume> drive_bitlocker(const Json& drive, const BitLockerList& list,
                                               const std::optional<BitLockerVolume>& chosen) {
  if (present_field(drive, {"index"})) {
    // No position is passed, so a row number cannot stand in for a missing index.
    if (const auto number = drive_number(drive, std::nullopt)) {
      for (const auto& v : list) {
        if (v.disk_number == *number) return v;
      }
    }
  }
  return chosen;
}

std::vector<DetailRow> bitlocker_detail_rows(const BitLockerVolume& e) {
  std::string state = "Indefinido";
  // Tested before protected_, so a failed query is shown as unavailable whatever the other fields
  // hold.
  if (!e.query_ok) {
    state = "Indisponível (admin)";
  } else if (e.protected_ == true) {
    std::vector<std::string> parts{"ATIVO"};
    // Pointers avoid copying the three optional texts; each is added only when it holds something,
    // as in "ATIVO · On · XtsAes128 · Unlocked".
    for (const auto* f : {&e.protection_status, &e.encryption_method, &e.lock_status}) {
      if (*f && !(*f)->empty()) parts.push_back(**f);
    }
    state = join(parts, " · ");
  } else if (e.protected_ == false) {
    state = "Desligado";
  }
  std::vector<DetailRow> rows{{"bitlocker", "BitLocker", state}};
  if (e.volume_status && !e.volume_status->empty()) {
    rows.push_back({"bl_status", "BitLocker status", *e.volume_status});
  }
  if (e.key_protectors && !e.key_protectors->empty()) {
    // At most six protectors are listed. The min keeps the end iterator inside a shorter list:
    // five protectors give all five.
    std::vector<std::string> six(
        e.key_protectors->begin(),
        e.key_protectors->begin() +
            static_cast<std::ptrdiff_t>(std::min<std::size_t>(6, e.key_protectors->size())));
    rows.push_back({"bl_keys", "Protetores", join(six, ", ")});
  }
  if (!e.source.empty()) rows.push_back({"bl_src", "Fonte BitLocker", e.source});
  return rows;
}

// Works in three stages: settle on one entry, describe it if its query failed or its protection is
// known, and otherwise judge the list as a whole. Each stage returns as soon as it has an answer,
// so the order of the checks is the order of precedence.
BannerView bitlocker_banner(const std::optional<BitLockerVolume>& given, const BitLockerList& list,
                            const std::optional<BitLockerVolume>& chosen, bool elevated) {
  const std::string yellow(window::YELLOW), green(window::GREEN);
  const std::string soft_yellow = window::tint(yellow, 0.1);
  const std::string strong_yellow = window::tint(yellow, 0.14);
  const std::string soft_green = window::tint(green, 0.1);
  std::optional<BitLockerVolume> entry = given;
  // With an empty list, chosen is not consulted either, and the banner says there is no data yet.
  if (!entry && !list.empty()) {
    entry = chosen;
    for (const auto& v : list) {
      // The !entry test keeps the first protected volume and leaves a chosen one untouched.
      if (!entry && protected_on(v)) entry = v;
    }
    if (!entry) entry = list.front();
  }
  if (!entry) {
    return {std::string(window::SOFT),
            std::string(window::BORDER),
            "❔",
            "BitLocker: sem dados ainda",
            "",
            kDash,
            std::string(window::MUTED)};
  }
  const BitLockerVolume& e = *entry;
  if (!e.query_ok) {
    const std::string where = letter_or_volume(e);
    // Missing rights are checked before the detail is read, so without elevation the banner asks
    // for administrator rights whatever the failure text says.
    if (!elevated) {
      return {soft_yellow,
              yellow,
              "🔐",
              "BitLocker em " + where + ": abra o Orvo como administrador",
              common::cut_codepoints(
                  present_or(e.detail, "API negada sem elevação — não assumimos desligado"), 64),
              "ADMIN",
              yellow};
    }
    const std::string detail = e.detail.value_or("");
    // The failure is classed by words in its detail. A detail with none of them gets the general
    // "consulta falhou" banner with card "N/D" instead of "API".
    const bool missing = has(detail, "módulo") || has(detail, "module") || has(detail, "feature");
    const std::optional<std::string> source =
        e.source.empty() ? std::nullopt : std::optional(e.source);
    if (missing) {
      return {
          soft_yellow,
          yellow,
          "🔐",
          "BitLocker em " + where + ": recurso/API ausente",
          common::cut_codepoints(
              first_of(e.detail, source, "Edição sem módulo BitLocker — tente WMI/manage-bde"), 64),
          "API",
          yellow};
    }
    return {soft_yellow,
            yellow,
            "🔐",
            "BitLocker em " + where + ": consulta falhou",
            common::cut_codepoints(first_of(e.detail, source, "Não foi possível ler o estado"), 64),
            "N/D",
            yellow};
  }
  if (e.protected_ == true) {
    std::vector<std::string> parts{"BitLocker ATIVO · " + e.mount_point,
                                   "proteção " + present_or(e.protection_status, "On"),
                                   present_or(e.encryption_method, "criptografado")};
    if (e.lock_status && !e.lock_status->empty()) parts.push_back(*e.lock_status);
    // The percentage appears only while the volume status mentions progress:
    // "EncryptionInProgress" with 38 adds "38%", whereas "FullyEncrypted" adds nothing.
    if (e.encryption_percent && has(e.volume_status.value_or(""), "progress")) {
      parts.push_back(common::format_fixed(*e.encryption_percent, 0) + "%");
    }
    std::string hint;
    if (e.key_protectors && !e.key_protectors->empty()) {
      // The banner has room for fewer protectors than the detail rows: four here against six
      // there, and the joined text is then cut to 48.
      std::vector<std::string> four(
          e.key_protectors->begin(),
          e.key_protectors->begin() +
              static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, e.key_protectors->size())));
      hint = join(four, " · ");
    } else {
      hint = present_or(e.volume_status, "unidade protegida");
    }
    return {strong_yellow, yellow, "🔒", join(parts, " · "), common::cut_codepoints(hint, 48),
            "ATIVO",       yellow};
  }
  if (e.protected_ == false) {
    return {soft_green,
            green,
            "🔓",
            "BitLocker desligado em " + e.mount_point,
            present_or(e.volume_status, "volume sem proteção BitLocker"),
            "OFF",
            green};
  }
  // Reached only when the entry's query worked but protected_ is unset, so the whole list decides.
  // For a locked D: next to a protected C:, the title becomes "BitLocker ATIVO em: C:".
  std::vector<std::string> letters;
  bool any_failed = false, any_off = false;
  for (const auto& v : list) {
    // Only the number of letters is capped at four; the loop runs on so that both flags cover
    // every volume.
    if (protected_on(v) && letters.size() < 4) letters.push_back(v.mount_point);
    any_failed = any_failed || !v.query_ok;
    any_off = any_off || v.protected_ == false;
  }
  if (!letters.empty()) {
    return {strong_yellow,
            yellow,
            "🔒",
            "BitLocker ATIVO em: " + join(letters, ", "),
            "Atenção na oficina — backup/chave de recuperação",
            "ATIVO",
            yellow};
  }
  // A failed query with no volume known to be off leaves the state open, so the banner stays
  // yellow instead of reporting off.
  if (any_failed && !any_off && !elevated) {
    return {soft_yellow,
            yellow,
            "🔐",
            "BitLocker: rode o Orvo como administrador para confirmar",
            "Sem elevação a API do Windows nega a consulta",
            "ADMIN",
            yellow};
  }
  if (any_failed && !any_off) {
    // Already elevated: asking for administrator rights would change nothing.
    return {soft_yellow,
            yellow,
            "🔐",
            "BitLocker: consulta do Windows falhou — estado não confirmado",
            "A API do Windows não respondeu mesmo com elevação",
            "N/D",
            yellow};
  }
  return {
      soft_green, green, "🔓", "Nenhum volume com BitLocker ativo detectado", "Consulta Windows OK",
      "OFF",      green};
}

// A volume may be a bare root text or a dictionary with a root field; a bare text is returned even
// when it is empty.
std::optional<std::string> volume_root(const Json& volume) {
  if (volume.is_string()) return volume.get<std::string>();
  return first_scalar_text(volume, {"root"});
}

std::string volume_label(const Json& volume, const std::optional<BitLockerVolume>& entry) {
  std::string label = volume_root(volume).value_or("");
  if (const auto free = number_field(volume, "free_gb")) {
    label += "  (" + common::format_fixed(*free, 1) + " GB livres)";
  }
  // Only two states get an ending: protected, and "?" for a failed query. A volume that is off or
  // undetermined looks the same as one without an entry.
  if (entry && entry->protected_ == true) {
    label += "  ·  BitLocker";
  } else if (entry && !entry->query_ok) {
    label += "  ·  BitLocker ?";
  }
  return label;
}

std::vector<DetailRow> smart_log_rows(const Json& diag_in) {
  // A local copy, which has to outlive the reference and array pointers taken from it below.
  // Anything but an object becomes an empty one, so every row falls to its default text.
  const Json diag = diag_in.is_object() ? diag_in : Json::object();
  const Json& current = common::member_or_null(diag, "current");
  std::string now = text_or(current, {"status_pt"}, kDash);
  if (const Json* pct = present_field(current, {"percent"})) {
    now += " (" + common::scalar_text(*pct).value_or("") + "%)";
  }
  // Entries that are not objects are dropped first, so front() and the error count below see
  // records only.
  std::vector<Json> tests, errors;
  if (const Json* a = common::get_array(diag, "selftest_entries")) {
    for (const auto& t : *a) {
      if (t.is_object()) tests.push_back(t);
    }
  }
  if (const Json* a = common::get_array(diag, "error_entries")) {
    for (const auto& t : *a) {
      if (t.is_object()) errors.push_back(t);
    }
  }
  auto test_text = [](const Json& t, const char* hours_suffix) {
    std::string s = text_or(t, {"kind"}, "") + ": " + text_or(t, {"status_pt"}, "");
    // A test without hours simply loses the ending: "Extended offline: Sem erros".
    if (const Json* h = present_field(t, {"when_hours"})) {
      s += " · " + common::scalar_text(*h).value_or("") + hours_suffix;
    }
    return s;
  };
  std::string last = "Sem histórico (comum em alguns NVMe)";
  // The first entry is shown as the latest test, so the order of selftest_entries matters.
  if (!tests.empty()) last = test_text(tests.front(), " h ligado");
  std::string errs = "Nenhum erro listado";
  if (!errors.empty()) {
    errs = text_or(errors.front(), {"detail"}, kDash);
    // The count is put in front only for more than one error: two give "2 regs · UNC at LBA 0x10".
    // The cut to 120 is applied later and includes this prefix.
    if (errors.size() > 1) errs = fmt::format("{} regs · {}", errors.size(), errs);
  }
  std::vector<DetailRow> rows = {
      {"resumo", "Resumo", text_or(diag, {"summary"}, kDash)},
      {"atual", "Agora", now},
      {"ultimo", "Último self-test", last},
      {"erros", "Log de erros", common::cut_codepoints(errs, 120)},
  };
  // Starts at 1 because entry 0 is already the "ultimo" row, and numbers from i + 1, so at most
  // st2, st3 and st4 are added.
  for (std::size_t i = 1; i < tests.size() && i < 4; ++i) {
    rows.push_back({fmt::format("st{}", i + 1), fmt::format("Self-test #{}", i + 1),
                    test_text(tests[i], " h")});
  }
  return rows;
}

std::string progress_text(double percent, const std::string& phase) {
  static const std::vector<std::pair<std::string_view, std::string_view>> kLabels = {
      {"firmware_self_test", "Self-test"}, {"sequential_write", "Gravação"},
      {"sequential_read", "Leitura"},      {"random_read", "Rand leitura"},
      {"random_write", "Rand gravação"},
  };
  const std::string value = common::format_fixed(percent, 0) + "%";
  if (phase.empty()) return value;
  // A phase without a label is shown under its own name: "complete" at 100 gives "complete 100%".
  std::string label = phase;
  for (const auto& [key, text] : kLabels) {
    if (key == phase) label = text;
  }
  return label + " " + value;
}

ShortOutcome short_outcome(const Json& run) {
  ShortOutcome o;
  o.status = text_or(run, {"message"}, kDash);
  // Failure is tested first, so a run carrying both flags as true counts as failed.
  if (common::get_bool(run, "failed") == true) {
    o.fwtest = "Short FALHOU";
    o.card = "FALHOU";
  } else if (common::get_bool(run, "ok") == true) {
    o.fwtest = "Short OK";
    o.card = "SELF-TEST OK";
  } else {
    // card stays unset here, which tells the caller to leave the card alone.
    o.fwtest = "Short N/D";
  }
  return o;
}

BenchmarkView benchmark_view(const Json& result_in) {
  // Copied so that the pointers and references below have a stable owner; a result that is not an
  // object reads as empty.
  const Json r = result_in.is_object() ? result_in : Json::object();
  BenchmarkView v;
  auto figure = [&r](const char* key, int decimals, const char* unit) {
    const auto n = number_field(r, key);
    return n ? common::format_fixed(*n, decimals) + unit : std::string(kNd);
  };
  std::string tested = kNd;
  if (const auto bytes = number_field(r, "bytes_tested")) {
    // Bytes are divided by 1024 * 1024: 268435456 becomes "256 MB".
    tested = common::format_fixed(*bytes / 1048576.0, 0) + " MB";
  }
  v.figures = {
      {"seq_write", "Gravação sequencial", figure("sequential_write_mb_s", 1, " MB/s")},
      {"seq_read", "Leitura sequencial", figure("sequential_read_mb_s", 1, " MB/s")},
      {"rand_write", "Gravação aleatória 4K", figure("random_write_iops", 0, " IOPS")},
      {"rand_read", "Leitura aleatória 4K", figure("random_read_iops", 0, " IOPS")},
      {"tested", "Dados de teste", tested},
  };

  const std::string profile = text_or(r, {"profile"}, "");
  const std::optional<bool> verify_ok = common::get_bool(r, "verify_ok");
  std::vector<std::string> parts;
  if (verify_ok == true) {
    parts.push_back("verify OK");
  } else if (verify_ok == false) {
    const auto n = common::whole_number(common::member_or_null(r, "verify_errors"));
    // A failed verify with a count that is missing, not whole or 0 shows "?" so the text does not
    // claim zero bad pages.
    parts.push_back(fmt::format("verify FALHOU ({} págs)",
                                n && *n != 0 ? std::to_string(*n) : std::string("?")));
  } else if (profile.empty() || profile == "quick") {
    // Said only for the quick or an unnamed profile; another profile without a verify result adds
    // nothing.
    parts.push_back("sem verify");
  }
  const Json& delta = common::member_or_null(r, "smart_delta");
  const Json* worsened = common::get_array(delta, "worsened");
  const std::size_t worse = worsened ? worsened->size() : 0;
  const auto warnings = common::get_number(delta, "warning_count");
  const Json* after = common::get_array(r, "smart_after");
  // One SMART finding at most is reported: worsened attributes first, then new log entries, and
  // "estável" only when there is a non-empty reading taken afterwards.
  if (worse > 0) {
    parts.push_back(fmt::format("SMART piorou ×{}", worse));
  } else if (warnings && *warnings > 0) {
    parts.push_back(fmt::format("Error Log +{} (aviso)", common::format_fixed(*warnings, 0)));
  } else if (after && !after->empty()) {
    parts.push_back("SMART estável");
  }
  v.verify = parts.empty() ? std::string(kDash) : join(parts, " · ");

  bool self_test_failed = false;
  const Json* st = common::get_object(r, "firmware_self_test");
  if (st && !st->empty()) {
    auto flag = [st](const char* key) { return common::truthy(common::member_or_null(*st, key)); };
    // A failure counts only when it belongs to this run; an older one does not turn the card to
    // "FALHOU".
    self_test_failed = flag("failed") && flag("this_run");
    if (self_test_failed) {
      v.fwtest = "Short FALHOU";
    } else if (flag("ok") && flag("this_run") && !flag("skipped")) {
      // The skipped flag outranks ok, so a self-test with both set reads "Short pulado".
      v.fwtest = "Short OK";
    } else if (flag("skipped")) {
      v.fwtest = "Short pulado";
    } else if (flag("timeout") || flag("stopped")) {
      v.fwtest = "Short incompleto";
    } else {
      v.fwtest = common::cut_codepoints(text_or(*st, {"message"}, kDash), 48);
    }
    // Kept in full, while fwtest above may hold the same message cut to 48.
    if (const auto message = first_scalar_text(*st, {"message"})) v.fw_status = *message;
  }
  const Json* diag = common::get_object(r, "smart_diag");
  if (diag && !diag->empty()) v.smart_diag = *diag;

  // Any hard failure outranks the profile: a quick run with one worsened attribute shows "FALHOU",
  // not "RÁPIDO". SMART warnings alone do not count as a failure.
  if (verify_ok == false || worse > 0 || self_test_failed) {
    v.card = "FALHOU";
  } else if (profile == "quick" && !verify_ok) {
    // !verify_ok asks whether the optional is unset, not whether it is false; the false case was
    // taken above. A quick run that did verify is therefore "CONCLUÍDO".
    v.card = "RÁPIDO";
  } else {
    v.card = "CONCLUÍDO";
  }
  if (!profile.empty()) {
    // parts can be empty for a named profile other than quick with no verify or SMART data;
    // "benchmark OK" then fills the text. Without a profile, meta stays unset.
    v.meta = "Perfil " + profile + " · " + (parts.empty() ? "benchmark OK" : join(parts, " · "));
  }
  return v;
}

}  // namespace orvo::testpanels
