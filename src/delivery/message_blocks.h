// The small text rules and line blocks every Telegram text of the delivery side is built from:
// the run START and END messages and the workshop dump's caption. Values from outside go in
// HTML-escaped; the panel texts are the dump's exported panel snapshots keyed by tab. Pure,
// except that the operator block may read the workshop profile; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "delivery/settings_files.h"

namespace orvo::delivery {

inline constexpr std::string_view kNoValue = "—";

// The value as trimmed text with "&", "<" and ">" escaped (quotes kept); null, false, zero and
// empty values give "".
std::string esc(const common::Json& value);
std::string esc(std::string_view text);
inline std::string esc(const std::string& text) { return esc(std::string_view(text)); }
inline std::string esc(const char* text) { return esc(std::string_view(text)); }

// The trimmed text of the first value that is not null, not blank and, in any case, none of
// "-", "none", "null" and "n/d"; else fallback.
std::string first(const std::vector<common::Json>& values, std::string_view fallback = kNoValue);

// A KPI or a spec-grid value of one panel, trimmed; absent when the panel, the member or the
// caption is missing, or the text is empty, "-", "—" or "N/D".
std::optional<std::string> kpi(const common::Json& panels, std::string_view panel,
                               std::string_view caption);
std::optional<std::string> spec(const common::Json& panels, std::string_view panel,
                                std::string_view grid, std::string_view caption);

// One drive as the messages show it.
struct CompactStorageRow {
  std::string model;  // never empty
  std::string type;   // never empty ("Disco" when unknown)
  std::string interface;
  std::string capacity;
  std::string health;
  std::string temp;
  common::Json hours;  // the power-on hours as found
  bool usb = false;
};

// Whether a drive record (a StorageDevice or a row of the storage tab's table) looks like a USB
// stick or enclosure.
bool is_usbish_disk(const common::Json& drive);

// Rows of the drives that have a model; the internal ones alone when there is any.
std::vector<CompactStorageRow> compact_storage_rows(const common::Json& drives);

// "Armazenamento" with up to four drive lines: from drives, else from the storage panel of
// panels. Empty when there is no drive, force is false and test_name is not a storage test.
std::vector<std::string> storage_lines(const common::Json& drives, const common::Json* panels,
                                       std::string_view test_name, bool force);

// "Operador" with the name and e-mail of source (operator_email, else email; operator_name),
// else of the workshop profile; empty when neither has any.
std::vector<std::string> operator_lines(
    const common::Json& source, const SettingsFolders& where = SettingsFolders::of_process());

// "Máquina": maker and model, serial, host, BIOS and the workshop label of extras.
std::vector<std::string> machine_block(const common::Json& identity, const common::Json& extras);

}  // namespace orvo::delivery
