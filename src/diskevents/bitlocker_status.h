// BitLocker state per drive letter for the storage tab and the run report: whether the volume is
// protected, how far encryption has gone, its method and key-protector types, and whether the
// state could be read at all (a refused query is "undetermined", never "off"). Only protector
// types are ever read or kept; recovery passwords and keys never enter a record.
// list_bitlocker_volumes blocks on child processes (up to 28 s plus 12 s per letter): call it off
// the UI thread. The rest is pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "diskevents/bitlocker_status_os.h"
#include "diskevents/records/bitlocker_volume.h"
#include "platform/process.h"

namespace orvo::diskevents {

// One Portuguese line: "BitLocker ATIVO em C: · proteção On · XtsAes128 · unlocked", ...
std::string summary_pt(const BitLockerVolume& v);

// At most one record per mount point. drive_letters (roots such as "C:\\" or letters) name the
// letters for placeholders and the command-line fallback; the PowerShell sources report every
// volume they see. Off Windows there is no BitLocker: one "unavailable" placeholder per letter.
std::vector<BitLockerVolume> list_bitlocker_volumes(
    const std::optional<std::vector<std::string>>& drive_letters = std::nullopt);

// The record of the path's drive letter; without a list, that one letter is queried.
std::optional<BitLockerVolume> bitlocker_for_mount(
    std::string_view mount,
    const std::optional<std::vector<BitLockerVolume>>& volumes = std::nullopt);

// True when any volume is protected; without a list, all volumes are queried.
bool any_bitlocker_active(
    const std::optional<std::vector<BitLockerVolume>>& volumes = std::nullopt);

namespace detail {

// The PowerShell query behind the BitLocker state, scripts/bitlocker_status.ps1 embedded at build
// time. It reads only the protector types of each volume (never their recovery passwords or
// keys), falls back to the CIM class when the cmdlet is refused, and prints one JSON array of
// rows, or one object with QueryOk false when nothing could be read. Single quotes only: the text
// travels as one command-line argument.
extern const std::string_view PS_SCRIPT;

// What the Windows query flow needs from its host, so tests can run it with a fake runner.
struct BitLockerHost {
  platform::Runner runner;
  bool elevated = false;
  std::vector<std::string> present_letters;  // logical_drive_letters()
};

std::vector<BitLockerVolume> query_bitlocker_volumes(
    const std::optional<std::vector<std::string>>& drive_letters, const BitLockerHost& host);

// The placeholders this flow gives when no source can be asked at all.
std::vector<BitLockerVolume> unavailable_placeholders(
    const std::optional<std::vector<std::string>>& drive_letters,
    const std::vector<std::string>& present_letters, std::string_view detail);

// "c:\\" -> "C:"; items whose first character is not a letter are dropped.
std::vector<std::string> wanted_letters(const std::optional<std::vector<std::string>>& items);

// The JSON value the PowerShell query printed (leading noise and trailing text tolerated).
std::optional<common::Json> read_ps_output(std::string_view raw);
BitLockerVolume from_ps_row(const common::Json& row);

struct ManageBdeParse {
  std::optional<BitLockerVolume> volume;
  bool unreadable_percent = false;  // a percentage was there but is not a number
};
ManageBdeParse parse_manage_bde(std::string_view text, std::string_view letter);

// Records from "manage-bde -status" per letter; empty when any run fails (the fallback then
// yields nothing at all).
std::vector<BitLockerVolume> manage_bde_volumes(const std::vector<std::string>& letters,
                                                const platform::Runner& runner);

// Whether a text holds a 48-digit recovery password (8 groups of 6 digits).
bool contains_recovery_password(std::string_view text);

}  // namespace detail
}  // namespace orvo::diskevents
