// Reading what the BitLocker sources print: the PowerShell query's JSON rows and the text of
// "manage-bde -status". Every text that reaches a record passes the recovery-password check.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "common/numbers.h"
#include "common/regex.h"
#include "common/text.h"
#include "diskevents/bitlocker_status.h"
#include "diskevents/records/loose_json.h"

namespace orvo::diskevents::detail {
namespace {

using common::Json;

// A value as text the way the query's rows carry it: texts, numbers the source printed, and truth
// values as PowerShell prints them ("True", "False"); the empty text is absent.
std::optional<std::string> powershell_text(const Json* v) {
  // An absent key and a JSON null are treated alike. Arrays and objects also end up absent, below.
  if (!v || v->is_null()) return std::nullopt;
  std::string s;
  if (v->is_string()) {
    s = common::sanitize_utf8(v->get_ref<const std::string&>());
  } else if (v->is_boolean()) {
    s = v->get<bool>() ? "True" : "False";
  } else if (v->is_number_integer()) {
    s = std::to_string(v->get<std::int64_t>());
  } else if (v->is_number_unsigned()) {
    s = std::to_string(v->get<std::uint64_t>());
  } else if (v->is_number_float()) {
    s = common::float_repr(v->get<double>());
  } else {
    return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<std::int64_t> as_whole(const Json* v) {
  return v ? common::whole_number(*v) : std::nullopt;
}

// Protector types are short enum names ("Tpm", "RecoveryPassword") or their numbers; anything
// else (a password, a key, an object) is not a type and is not kept.
bool looks_like_protector_type(std::string_view s) {
  // One letter plus up to 39 further characters, or a number of one or two digits.
  // "RecoveryPassword" and "3" pass; "123456" and a GUID in braces do not.
  static const common::Regex kType(R"(^(?:\p{L}[\p{L}0-9 _-]{0,39}|[0-9]{1,2})$)");
  return kType.search(s);
}

// The whole field is dropped, not just the digits, so no part of a password can remain.
void scrub(std::optional<std::string>& field) {
  if (field && contains_recovery_password(*field)) field.reset();
}

// Must run after the last field is filled. The mount point and source are plain strings and cannot
// be absent, so they get fixed texts; "?" then makes the query flow treat the record as having no
// mount.
void scrub_secrets(BitLockerVolume& v) {
  if (contains_recovery_password(v.mount_point)) v.mount_point = "?";
  scrub(v.volume_status);
  scrub(v.protection_status);
  scrub(v.lock_status);
  scrub(v.encryption_method);
  scrub(v.volume_type);
  scrub(v.detail);
  if (contains_recovery_password(v.source)) v.source = "unknown";
  if (v.key_protectors) {
    std::erase_if(*v.key_protectors, [](const std::string& k) {
      return contains_recovery_password(k) || !looks_like_protector_type(k);
    });
  }
}

// Parses one JSON value at the start of the text, so `[1] done` gives the array. Malformed JSON
// gives nullopt instead of an exception.
std::optional<Json> parse_prefix(std::string_view text) {
  std::istringstream in{std::string(text)};
  Json j;
  try {
    in >> j;  // stream extraction stops after one value and leaves the rest unread
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return j;
}

// field is the internal key the lookups ask for; names are the spellings that may be printed for
// it.
struct Label {
  std::string_view field;
  std::vector<std::string_view> names;
};

const std::vector<Label>& labels() {
  // As English, Brazilian Portuguese (also the older "Estado de ..." wording) and German
  // Windows print them; compared without regard to letter case.
  static const std::vector<Label> kLabels = {
      {"conversion",
       {"Conversion Status", "Status de conversão", "Status de conversao", "Konvertierungsstatus"}},
      {"protection",
       {"Protection Status", "Status da proteção", "Status da protecao", "Estado de proteção",
        "Estado de protecao", "Schutzstatus"}},
      {"lock", {"Lock Status", "Status de bloqueio", "Estado de bloqueio", "Sperrungsstatus"}},
      {"method",
       {"Encryption Method", "Método de criptografia", "Metodo de criptografia",
        "Verschlüsselungsmethode"}},
      {"percent",
       {"Percentage Encrypted", "Porcentagem criptografada", "Percentagem criptografada",
        "Verschlüsselt (Prozent)"}},
      {"protectors",
       {"Key Protectors", "Protetores de chave", "Protetores de Chave",
        "Schlüsselschutzvorrichtungen"}},
  };
  return kLabels;
}

// Returns the trimmed rest of the line after the first spelling that has a non-empty value.
// Spellings are tried in table order, not in the order of the text, and a label with nothing after
// it counts as not found.
std::optional<std::string> field_value(std::string_view text, std::string_view field) {
  // One compiled pattern per label, built once.
  static const auto kPatterns = [] {
    std::vector<std::pair<std::string_view, std::vector<common::Regex>>> out;
    for (const auto& l : labels()) {
      std::vector<common::Regex> res;
      for (const auto name : l.names) {
        // Parentheses are escaped because "Verschlüsselt (Prozent)" would otherwise open a group:
        // it would not match the printed parentheses, and group 1 would no longer be the value.
        // The blanks around the colon are spaces and tabs only, since \s would cross the line end
        // and take the next line as the value of an empty label.
        res.emplace_back(common::replace_all(common::replace_all(std::string(name), "(", R"(\()"),
                                             ")", R"(\))") +
                             R"([ \t]*:[ \t]*(.*))",
                         common::Regex::kIgnoreCase);
      }
      out.emplace_back(l.field, std::move(res));
    }
    return out;
  }();
  for (const auto& [f, patterns] : kPatterns) {
    if (f != field) continue;
    for (const auto& re : patterns) {
      if (auto m = re.find(text)) {
        std::string value = common::trim((*m)[1]);
        if (!value.empty()) return value;
      }
    }
  }
  return std::nullopt;
}

// The key protectors listed under their label, one per line and indented deeper than it; the
// label's own line says when there is none ("None Found", "Nenhum Encontrado", "Keine
// gefunden"). Absent when the text has no such label.
std::optional<std::vector<std::string>> key_protectors_of(std::string_view text) {
  std::vector<std::string> lines = common::split(std::string(text), '\n');
  // Gives npos for a line of only spaces and tabs. Carriage returns are removed before it is
  // called, or a blank CRLF line would look like an entry.
  auto indent = [](const std::string& line) { return line.find_first_not_of(" \t"); };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = common::replace_all(lines[i], "\r", "");
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string label = common::to_lower(common::trim(line.substr(0, colon)));
    // The reference points into the static label table, which always has a "protectors" entry, so
    // the find_if result can be dereferenced.
    const auto& names = std::find_if(labels().begin(), labels().end(), [](const Label& l) {
                          return l.field == "protectors";
                        })->names;
    // The whole text before the colon must equal a spelling, unlike field_value, which finds a
    // label anywhere in a line.
    if (std::none_of(names.begin(), names.end(),
                     [&](std::string_view n) { return common::to_lower(n) == label; })) {
      continue;
    }
    std::vector<std::string> found;
    const std::string inline_value = common::trim(line.substr(colon + 1));
    if (!inline_value.empty()) {
      const std::string v = common::to_lower(inline_value);
      // "None Found" returns an empty list, which means "no protectors" and differs from nullopt,
      // "label not printed".
      if (!common::contains_any(v, {"none", "nenhum", "keine"})) found.push_back(inline_value);
      return found;
    }
    const auto own = indent(line);
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      const std::string entry = common::replace_all(lines[j], "\r", "");
      const auto at = indent(entry);
      // With the label indented by 4, entries at 8 are collected, and a blank line or one indented
      // by 4 or less ends the list.
      if (at == std::string::npos || at <= own) break;
      found.push_back(common::trim(entry));
    }
    return found;
  }
  return std::nullopt;
}

}  // namespace

bool contains_recovery_password(std::string_view text) {
  // At most one hyphen or whitespace character may stand between groups, so 48 unbroken digits
  // match as well. The pattern is not anchored: a password inside a longer text is found.
  static const common::Regex kRecovery(R"([0-9]{6}(?:[-\s]?[0-9]{6}){7})");
  return kRecovery.search(text);
}

std::optional<Json> read_ps_output(std::string_view raw) {
  std::string text = common::sanitize_utf8(raw);
  std::size_t start = 0;
  while (start < text.size()) {
    // Byte order marks and whitespace are skipped in any order and number. With fewer than three
    // bytes left, compare simply reports a difference.
    if (text.compare(start, 3, "\xEF\xBB\xBF") == 0) {
      start += 3;
    } else if (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' ||
               text[start] == '\n') {
      ++start;
    } else {
      break;
    }
  }
  const std::string_view body = std::string_view(text).substr(start);
  if (body.empty()) return std::nullopt;
  const auto a = body.find('[');
  const auto o = body.find('{');
  std::vector<std::size_t> order;
  // The bracket that comes first is tried first, so in {"a":[1]} the inner array is not mistaken
  // for the answer. The other one is the second chance: in `[warn] {"a":1}` the text at "[" fails
  // to parse and the object is used. Only the first occurrence of each bracket is tried.
  if (a != std::string_view::npos && (o == std::string_view::npos || a < o)) {
    order = {a, o};
  } else if (o != std::string_view::npos) {
    order = {o, a};
  }
  for (const auto at : order) {
    if (at == std::string_view::npos) continue;
    if (auto j = parse_prefix(body.substr(at))) return j;
  }
  return std::nullopt;
}

BitLockerVolume from_ps_row(const Json& row) {
  BitLockerVolume v;
  std::string mount = common::trim(powershell_text(nested(row, {"MountPoint"})).value_or(""));
  // A bare "C" becomes "C:", so it shares a key with the same drive from other sources.
  if (mount.size() == 1 && std::isalpha(static_cast<unsigned char>(mount[0]))) mount += ":";
  v.mount_point = mount.empty() ? "?" : mount;

  // A missing or null value leaves protected_ unset, which later reads as undetermined.
  if (const Json* p = nested(row, {"Protected"}); p && !p->is_null()) {
    if (p->is_string()) {
      const std::string s = common::ascii_lower(common::trim(p->get_ref<const std::string&>()));
      // Texts other than these three, the empty one included, mean false and not undetermined.
      v.protected_ = s == "1" || s == "yes" || s == "true";
    } else {
      v.protected_ = common::truthy(*p);
    }
  }
  v.disk_number = as_whole(nested(row, {"DiskNumber"}));
  v.volume_status = powershell_text(nested(row, {"VolumeStatus"}));
  v.protection_status = powershell_text(nested(row, {"ProtectionStatus"}));
  v.lock_status = powershell_text(nested(row, {"LockStatus"}));
  if (const Json* pct = nested(row, {"EncryptionPercentage"}); pct && pct->is_number()) {
    const double d = pct->get<double>();
    if (std::isfinite(d)) v.encryption_percent = d;
  }
  v.encryption_method = powershell_text(nested(row, {"EncryptionMethod"}));
  v.volume_type = powershell_text(nested(row, {"VolumeType"}));
  // An empty array is kept as an empty list, while a missing or non-array value leaves the field
  // unset.
  if (const Json* kp = nested(row, {"KeyProtectors"}); kp && kp->is_array()) {
    std::vector<std::string> types;
    for (const auto& item : *kp) {
      if (!item.is_string()) continue;
      std::string t = common::trim(common::sanitize_utf8(item.get_ref<const std::string&>()));
      if (!t.empty()) types.push_back(std::move(t));
    }
    v.key_protectors = std::move(types);
  }
  v.source = powershell_text(nested(row, {"Source"})).value_or("powershell");
  // Without a QueryOk key the record keeps its default.
  if (const Json* ok = nested(row, {"QueryOk"})) v.query_ok = common::truthy(*ok);
  v.detail = powershell_text(nested(row, {"Detail"}));
  scrub_secrets(v);
  return v;
}

ManageBdeParse parse_manage_bde(std::string_view text, std::string_view letter) {
  ManageBdeParse out;
  // An empty result with no flag tells manage_bde_volumes to skip just this letter.
  if (common::trim_view(text).empty()) return out;
  const std::string lowered = common::to_lower(text);
  // A refusal must not become a record that claims a successful read. Both words are required, so
  // a text that only mentions an error is still parsed.
  if (common::to_upper(text).find("ERROR") != std::string::npos &&
      lowered.find("administrat") != std::string::npos) {
    return out;
  }
  const auto conversion = field_value(text, "conversion");
  const auto protection = field_value(text, "protection");
  const auto lock = field_value(text, "lock");
  const auto method = field_value(text, "method");
  std::optional<double> percent;
  if (const auto raw = field_value(text, "percent")) {
    static const common::Regex kRun(R"([0-9.,]+)");
    // "100,0%" is cut to "100,0", becomes "100.0" and reads as 100. "1.2.3" is no number and sets
    // the flag, which makes the caller discard all letters. A value with no digits, commas or
    // points leaves percent absent without the flag.
    if (const auto m = kRun.find(*raw)) {
      std::string digits = common::replace_all((*m)[0], ",", ".");
      percent = common::parse_number(digits);
      if (!percent) {
        out.unreadable_percent = true;
        return out;
      }
    }
  }

  std::optional<bool> is_protected;
  if (protection) {
    const std::string p = common::to_lower(*protection);
    // The negative words must be tested first because the positive ones are contained in them:
    // "desativada" holds "ativad", "desligado" holds "ligado", "deaktiviert" holds "aktiviert",
    // and "Protection Off" holds "on".
    if (common::contains_any(p, {"off", "desativ", "deslig", "deaktiv"})) {
      is_protected = false;
    } else if (common::contains_any(p, {"on", "ativad", "ligado", "proteg", "aktiviert"})) {
      is_protected = true;
    }
  }
  // Used only when the protection line decided nothing. Again the negative test comes first, since
  // "descriptografado" contains "criptograf". "Encryption in Progress" matches neither list and
  // stays undetermined.
  if (!is_protected && conversion) {
    const std::string c = common::to_lower(*conversion);
    if (common::contains_any(c, {"fully decrypted", "totalmente descriptograf", "descriptografado",
                                 "entschlüsselt"})) {
      is_protected = false;
    } else if (common::contains_any(c, {"encrypted", "criptograf", "verschlüsselt"})) {
      is_protected = true;
    }
  }
  // Text with neither status line that does not mention BitLocker is not taken as a status report.
  // If it does mention it, a record follows with whatever fields were found, possibly none.
  if (!conversion && !protection && lowered.find("bitlocker") == std::string::npos) return out;

  BitLockerVolume v;
  v.mount_point = std::string(letter);
  if (!v.mount_point.empty() && v.mount_point.back() != ':') v.mount_point += ":";
  v.volume_status = conversion;
  v.protection_status = protection;
  v.lock_status = lock;
  v.encryption_percent = percent;
  v.encryption_method = method;
  v.protected_ = is_protected;
  v.key_protectors = key_protectors_of(text);
  v.source = "manage-bde";
  v.query_ok = true;
  scrub_secrets(v);
  out.volume = std::move(v);
  return out;
}

// Runs the tool once per letter, in order, each with its own 12-second limit, so the worst case
// grows with the number of letters.
std::vector<BitLockerVolume> manage_bde_volumes(const std::vector<std::string>& letters,
                                                const platform::Runner& runner) {
  std::vector<BitLockerVolume> out;
  platform::RunOptions opts;
  opts.timeout = std::chrono::seconds(12);
  for (const auto& letter : letters) {
    std::string arg = letter;
    if (arg.empty() || arg.back() != ':') arg += ":";
    const auto res = runner({"manage-bde.exe", "-status", arg}, opts);
    // One run that cannot start or times out discards the records already gathered, and the caller
    // then falls back to its earlier records or placeholders.
    if (!res.started() || res.status == platform::RunResult::Status::timed_out) return {};
    // The newline keeps the last output line from joining the first error line, which would spoil
    // the line-based label search.
    const std::string text = common::sanitize_utf8(res.out) + "\n" + common::sanitize_utf8(res.err);
    const bool failed = !(res.status == platform::RunResult::Status::exited && res.exit_code == 0);
    // A refusal is kept as a failed record with its reason, which makes the result non-empty, so
    // it replaces the PowerShell records. A run that failed for another reason is still parsed,
    // since its text may hold a status.
    if (failed && common::to_lower(text).find("administrat") != std::string::npos) {
      BitLockerVolume v;
      v.mount_point = arg;
      v.query_ok = false;
      v.source = "manage-bde";
      v.detail = "Requer administrador";
      out.push_back(std::move(v));
      continue;
    }
    auto parsed = parse_manage_bde(text, arg);
    if (parsed.unreadable_percent) return {};
    // A letter whose text gives no volume is left out without affecting the others.
    if (parsed.volume) out.push_back(std::move(*parsed.volume));
  }
  return out;
}

}  // namespace orvo::diskevents::detail
