/*
 * Builds BitLocker records for the machine's drives and answers questions about them. The Windows
 * query asks PowerShell first and turns its JSON rows into records. If none of those was really
 * read, it runs manage-bde per letter, and if that yields nothing it keeps the failed rows or
 * makes placeholders. The result is then merged to one record per mount. A failed read is marked
 * in query_ok and protected_ may be unset, so callers can tell "unknown" from "off". The lookup
 * and any-active functions use a list they are given and query only without one.
 */
#include "diskevents/bitlocker_status.h"

#include <filesystem>

#include "common/numbers.h"
#include "common/text.h"
#include "platform/powershell.h"

namespace orvo::diskevents {
namespace {

constexpr std::string_view kNeedsAdmin = "Requer administrador";
constexpr std::string_view kNotInEdition = "BitLocker API/módulo indisponível nesta edição";
constexpr std::string_view kFailedAsAdmin = "Consulta BitLocker falhou mesmo como admin";

// "?" is the mount point from_ps_row writes when a row names none or its text had to be scrubbed.
bool real_mount(const std::string& m) { return !m.empty() && m != "?"; }

std::string strip_trailing(std::string s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.pop_back();
  return s;
}

// Comparison form of a mount, so "c:\" and "C:" both become "C:". A mount made only of backslashes
// becomes empty.
std::string mount_key(const std::string& m) { return strip_trailing(common::to_upper(m), "\\"); }

BitLockerVolume placeholder(const std::string& letter, std::string source, std::string detail) {
  BitLockerVolume v;
  v.mount_point = letter;
  v.query_ok = false;
  v.source = std::move(source);
  v.detail = std::move(detail);
  return v;
}

std::vector<std::string> first_n(const std::vector<std::string>& v, std::size_t n) {
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size()))};
}

// The letters placeholders and the command-line fallback work on: the wanted ones, or every
// present one when none were wanted.
std::vector<std::string> letter_pool(const std::optional<std::vector<std::string>>& items,
                                     const std::vector<std::string>& present) {
  // Items that hold no usable letter count as no wish at all: {"1:"} gives an empty list here and
  // the present drives are used.
  auto wanted = detail::wanted_letters(items);
  if (!wanted.empty()) return wanted;
  return present.empty() ? std::vector<std::string>{"C:"} : present;
}

// Later records for the same mount replace earlier ones in the earlier one's place.
std::vector<BitLockerVolume> merge_by_mount(std::vector<BitLockerVolume> records) {
  std::vector<BitLockerVolume> out;
  std::vector<std::string> keys;
  for (auto& r : records) {
    // The check is repeated on the key below because a mount such as "\" passes here and is empty
    // once stripped.
    if (!real_mount(r.mount_point)) continue;
    const std::string key = mount_key(r.mount_point);
    if (!real_mount(key)) continue;
    const auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) {
      keys.push_back(key);
      out.push_back(std::move(r));
    } else {
      out[static_cast<std::size_t>(it - keys.begin())] = std::move(r);
    }
  }
  return out;
}

std::optional<common::Json> run_ps(const platform::Runner& runner) {
  platform::RunOptions opts;
  opts.timeout = std::chrono::seconds(28);
  const auto res =
      runner({"powershell.exe", "-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy",
              "Bypass", "-Command", std::string(detail::PS_SCRIPT)},
             opts);
  // The exit code is not looked at: a script that ended with an error may still have printed a
  // usable JSON row.
  if (!res.started() || res.status == platform::RunResult::Status::timed_out) return std::nullopt;
  return detail::read_ps_output(res.out);
}

// The drive part of a mount as Windows names it: "D:" for d:\dados, the share root for UNC paths.
std::string drive_of(std::string_view mount) {
  // The cast matters because std::isalpha is undefined for negative char values, which bytes of
  // UTF-8 text can be.
  if (mount.size() >= 2 && mount[1] == ':' && std::isalpha(static_cast<unsigned char>(mount[0]))) {
    return common::to_upper(mount.substr(0, 2));
  }
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (mount.size() >= 2 && sep(mount[0]) && sep(mount[1])) {
    // Stops at the separator after the second part: \\srv\share\dir passes the one after "srv",
    // breaks at the one after "share" and gives \\SRV\SHARE. A path with fewer parts is taken
    // whole.
    std::size_t i = 2, parts = 0;
    while (i < mount.size() && parts < 2) {
      if (sep(mount[i]) && ++parts == 2) break;
      ++i;
    }
    return common::to_upper(mount.substr(0, i));
  }
  if constexpr (platform::kIsWindows) {
    std::error_code ec;
    // A path without a drive, such as "dados", belongs to the drive of the current directory.
    const auto abs = std::filesystem::absolute(std::filesystem::path(std::string(mount)), ec);
    if (!ec && abs.has_root_name()) return common::to_upper(abs.root_name().string());
  }
  // Last resort, from the text alone: "d" becomes "D:", and "dados" is cut to "DA" and then to
  // "D:".
  std::string two = common::to_upper(common::cut_codepoints(mount, 2));
  if (two.size() < 2 || two[1] != ':') two = common::cut_codepoints(two, 1) + ":";
  return two;
}

}  // namespace

std::string summary_pt(const BitLockerVolume& v) {
  const std::string letter = strip_trailing(v.mount_point, "\\/");
  if (!v.query_ok) return letter + ": status indisponível (abra como admin)";
  const auto set = [](const std::optional<std::string>& s) { return s && !s->empty(); };
  // protected_ has three states. An unset optional equals neither true nor false, so it passes
  // both comparisons and reaches the last line.
  if (v.protected_ == true) {
    std::vector<std::string> parts{"BitLocker ATIVO em " + letter};
    if (set(v.protection_status)) parts.push_back("proteção " + *v.protection_status);
    if (set(v.encryption_method)) parts.push_back(*v.encryption_method);
    if (set(v.lock_status)) parts.push_back(common::to_lower(*v.lock_status));
    // The percentage is shown only while the status speaks of progress: 42.4 with
    // "EncryptionInProgress" adds "42%", but a finished volume gets no number.
    if (v.encryption_percent && v.volume_status &&
        common::to_lower(*v.volume_status).find("progress") != std::string::npos) {
      parts.push_back(common::format_fixed(*v.encryption_percent, 0) + "%");
    }
    return common::join(parts, " · ");
  }
  if (v.protected_ == false) return "BitLocker desligado em " + letter;
  return "BitLocker: estado indefinido em " + letter;
}

std::vector<BitLockerVolume> list_bitlocker_volumes(
    const std::optional<std::vector<std::string>>& drive_letters) {
  if constexpr (!platform::kIsWindows) {
    return detail::unavailable_placeholders(drive_letters, logical_drive_letters(),
                                            platform::kNotWindows);
  } else {
    return detail::query_bitlocker_volumes(
        drive_letters, {platform::default_runner(), process_is_admin(), logical_drive_letters()});
  }
}

std::optional<BitLockerVolume> bitlocker_for_mount(
    std::string_view mount, const std::optional<std::vector<BitLockerVolume>>& volumes) {
  if (mount.empty()) return std::nullopt;
  const std::string letter = drive_of(mount);
  const auto list = volumes ? *volumes : list_bitlocker_volumes(std::vector<std::string>{letter});
  // The list side goes through mount_key, so this side must lose its trailing backslashes too or a
  // UNC root could not match.
  const std::string want = strip_trailing(letter, "\\");
  for (const auto& v : list) {
    if (mount_key(v.mount_point) == want) return v;
  }
  return std::nullopt;
}

// False also covers volumes whose state is undetermined or could not be read, so it does not prove
// that protection is off.
bool any_bitlocker_active(const std::optional<std::vector<BitLockerVolume>>& volumes) {
  const auto list = volumes ? *volumes : list_bitlocker_volumes();
  return std::any_of(list.begin(), list.end(),
                     [](const BitLockerVolume& v) { return v.protected_ == true; });
}

namespace detail {

std::vector<std::string> wanted_letters(const std::optional<std::vector<std::string>>& items) {
  std::vector<std::string> out;
  if (!items) return out;
  for (const auto& item : *items) {
    const std::string s = common::to_upper(common::trim(item));
    // Only the first character counts, so "c:\dados" gives "C:". Duplicates are kept here and fall
    // together later in merge_by_mount.
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') out.push_back(std::string(1, s[0]) + ":");
  }
  return out;
}

std::vector<BitLockerVolume> unavailable_placeholders(
    const std::optional<std::vector<std::string>>& drive_letters,
    const std::vector<std::string>& present_letters, std::string_view detail) {
  std::vector<BitLockerVolume> out;
  for (const auto& l : first_n(letter_pool(drive_letters, present_letters), 4)) {
    out.push_back(placeholder(l, "unavailable", std::string(detail)));
  }
  return out;
}

std::vector<BitLockerVolume> query_bitlocker_volumes(
    const std::optional<std::vector<std::string>>& drive_letters, const BitLockerHost& host) {
  const auto pool = letter_pool(drive_letters, host.present_letters);
  std::vector<BitLockerVolume> records;

  if (const auto answer = run_ps(host.runner)) {
    std::vector<const common::Json*> rows;
    if (answer->is_array()) {
      // The pointers refer into answer, which lives until the end of this block.
      for (const auto& r : *answer) rows.push_back(&r);
    } else {
      rows.push_back(&*answer);
    }
    for (const auto* row : rows) {
      if (!row->is_object()) continue;
      BitLockerVolume rec = from_ps_row(*row);
      if (!real_mount(rec.mount_point)) {
        // A row without a mount that claims success describes no volume and is dropped. A failed
        // one speaks for the whole query, so its reason is spread over up to six letters of the
        // pool.
        if (rec.query_ok) continue;
        const std::string why =
            rec.detail ? *rec.detail : std::string(host.elevated ? kNotInEdition : kNeedsAdmin);
        for (const auto& l : first_n(pool, 6)) records.push_back(placeholder(l, rec.source, why));
        continue;
      }
      if (!rec.query_ok && !rec.detail) {
        rec.detail = std::string(host.elevated ? kFailedAsAdmin : kNeedsAdmin);
      }
      records.push_back(std::move(rec));
    }
  }

  // Failed rows and placeholders do not count as read, so a list made only of them still leads to
  // the command-line fallback.
  const bool any_read = std::any_of(records.begin(), records.end(), [](const BitLockerVolume& v) {
    return v.query_ok && real_mount(v.mount_point);
  });
  if (!any_read) {
    auto fallback = manage_bde_volumes(pool, host.runner);
    if (!fallback.empty()) {
      // The fallback replaces the PowerShell records instead of joining them. If it is empty,
      // failed PowerShell records stay, since they carry a reason; new placeholders are made only
      // when there are none.
      records = std::move(fallback);
    } else if (records.empty()) {
      const std::string why(host.elevated ? kNotInEdition : kNeedsAdmin);
      for (const auto& l : first_n(pool, 4)) records.push_back(placeholder(l, "unavailable", why));
    }
  }
  return merge_by_mount(std::move(records));
}

}  // namespace detail
}  // namespace orvo::diskevents
