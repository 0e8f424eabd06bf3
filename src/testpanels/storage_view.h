// What the storage tab shows, as plain values: a drive's table row and SMART details, its KPI and
// status texts, the volume chooser's labels, the BitLocker marks, detail rows and banner, the
// SMART log rows, and the benchmark's progress, result and drive self-test texts. Drives,
// volumes, logs and results are read field by field from their dictionaries; a field counts as
// present when it is neither missing, null nor an empty text (0 and false are values). Pure;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "diskevents/records/bitlocker_volume.h"
#include "testpanels/memory_panel_text.h"

namespace orvo::testpanels {

using BitLockerList = std::vector<diskevents::BitLockerVolume>;

inline constexpr std::string_view kEnduranceCaption = "Endurance restante (100−% Used)";

// The first present field of the names, else nothing.
const common::Json* present_field(const common::Json& item,
                                  std::initializer_list<const char*> keys);

// The drive table's cells: Disco, Modelo (with " 🔒" for a drive carrying a protected volume),
// Tipo, Interface, Capacidade, Endur., Temp.
std::vector<std::string> disk_row(const common::Json& drive, std::size_t position,
                                  const BitLockerList& bitlocker);

// The drive's SMART rows (16 for NVMe, 13 for other internal drives, 8 and the USB note for USB).
std::vector<DetailRow> drive_detail_rows(const common::Json& drive);
bool drive_is_usb(const common::Json& drive);

struct DriveKpis {
  std::string endurance, temperature, hours, media_errors;
  bool operator==(const DriveKpis&) const = default;
};
DriveKpis drive_kpis(const common::Json& drive);
// "<model> · saúde <health> · <t>°C" ("temp N/D" without a temperature).
std::string drive_meta(const common::Json& drive);

// ---- BitLocker.
// The entry of a volume root's drive letter; nothing for an empty root.
std::optional<diskevents::BitLockerVolume> bitlocker_for_root(
    const std::optional<std::string>& root, const BitLockerList& list);
// The drive's own entry by disk number, else the chosen volume's.
std::optional<diskevents::BitLockerVolume> drive_bitlocker(
    const common::Json& drive, const BitLockerList& list,
    const std::optional<diskevents::BitLockerVolume>& chosen);
std::vector<DetailRow> bitlocker_detail_rows(const diskevents::BitLockerVolume& entry);

struct BannerView {
  std::string background, outline, icon, title, hint, card, card_colour;
  bool operator==(const BannerView&) const = default;
};
// entry: the one to describe (nothing: the chosen volume's, else the first protected, else the
// first of the list).
BannerView bitlocker_banner(const std::optional<diskevents::BitLockerVolume>& entry,
                            const BitLockerList& list,
                            const std::optional<diskevents::BitLockerVolume>& chosen,
                            bool elevated);

// "<root>  (<free> GB livres)" and its BitLocker ending.
std::string volume_label(const common::Json& volume,
                         const std::optional<diskevents::BitLockerVolume>& entry);
std::optional<std::string> volume_root(const common::Json& volume);

// ---- SMART logs, self-test and benchmark.
// The "fw_log" rows for a SmartDiag dictionary (anything else reads as an empty one).
std::vector<DetailRow> smart_log_rows(const common::Json& diag);

// "Leitura 42%", "12%": the Benchmark card during a run.
std::string progress_text(double percent, const std::string& phase);

struct ShortOutcome {
  std::string status, fwtest;
  std::optional<std::string> card;  // nothing: the card keeps "SELF-TEST"
};
// A manual Short's outcome from its SelfTestRunResult dictionary.
ShortOutcome short_outcome(const common::Json& run);

struct BenchmarkView {
  std::vector<DetailRow> figures;          // seq_write, seq_read, rand_write, rand_read, tested
  std::string verify;                      // the "Verify / SMART delta" text
  std::optional<std::string> fwtest;       // nothing: the row keeps its text
  std::optional<std::string> fw_status;    // the self-test's message in full
  std::optional<common::Json> smart_diag;  // to paint into the logs grid
  std::string card;
  std::optional<std::string> meta;
};
// Never fails on any result the benchmark produces.
BenchmarkView benchmark_view(const common::Json& result);

}  // namespace orvo::testpanels
