// What the window hands to the run START and END messages and how each outcome reads in the event
// log: the battery at one moment, the machine and operator identity with the hardware extras, the
// END figures from a finished run's evidence and samples, the fields that tie a run's START to
// its END, and the memory-hungry list's message. Pure; any thread (the window keeps the fields
// on its UI thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "delivery/run_delivery.h"
#include "engines/records/ram_consumers.h"
#include "inventory/battery.h"

namespace orvo::window {

inline constexpr int kResultDeliveryDelayMs = 600;      // after the result window opens
inline constexpr int kPlainResultDeliveryDelayMs = 50;  // after the plain result box closes
inline constexpr std::size_t kNameMaxChars = 80;

inline constexpr std::string_view kStartOffLine =
    "Telegram: acompanhamento off — Config → Relatório remoto → Conectar Telegram (pareamento é "
    "por PC, não vem no USB)";
inline constexpr std::string_view kEndOffLine =
    "Telegram: FIM ignorado — sem pareamento neste PC (Config → Relatório remoto → Conectar)";
inline constexpr std::string_view kWaitingStartLine = "Resultado: aguardando INÍCIO do Telegram…";
inline constexpr std::string_view kNotPairedStatus = "Telegram: sem pareamento (Config → Conectar)";
inline constexpr std::string_view kNoSnapshotStatus = "Telegram: sem snapshot";
inline constexpr std::string_view kSendingStatus = "Telegram: enviando…";
inline constexpr std::string_view kAfterClosingNote = "depois de fechar apps";

// A result shown while its run's START was still under way.
struct ParkedFinish {
  std::string result;
  double elapsed_s = 0;
  std::optional<std::filesystem::path> report_path;
};

// The fields that tie one run's START to its END. A run with an id gets its END whatever the
// pass and fail options.
struct DeliveryHandoff {
  std::optional<std::string> run_id;
  std::optional<std::int64_t> start_message_id;  // END's reply target
  std::optional<common::Json> battery_snap_start;
  bool start_pending = false;
  std::optional<ParkedFinish> pending_finish;
};

// BatterySnap: percent, plugged, rate_w and health_percent, each only when known.
common::Json battery_snap(const std::optional<inventory::BatteryLive>& live,
                          const std::optional<inventory::BatteryHealth>& health);

// What the identity and the hardware extras are made from, read by the window.
struct IdentitySources {
  common::Json identity = common::Json::object();  // ReportIdentity; empty when unreadable
  std::string operator_email;
  std::string operator_name;
  std::string cpu_name;
  std::optional<std::uint64_t> total_memory_bytes;
  std::vector<std::string> gpus;
  std::string gpu_setting;
  std::vector<common::Json> storage;  // StorageDevice records
};

struct DeliveryIdentity {
  common::Json identity = common::Json::object();
  common::Json extras = common::Json::object();  // StartDeliveryExtras without battery
};

// The operator is put into both; names are cut to 80 characters, the memory reads "15.5 GB".
DeliveryIdentity delivery_identity(const IdentitySources& sources);

// The run's figures END shows besides the identity, read on the UI thread.
struct ResultFigures {
  common::Json evidence = common::Json::object();  // the run's RunEvidence as JSON
  std::vector<common::Json> samples;
  std::optional<engines::RamConsumerSnapshot> ram_consumers;
};

// ResultDeliveryExtras in their order. battery_end is the snapshot at the end.
common::Json result_extras(const ResultFigures& figures, const DeliveryIdentity& identity,
                           const common::Json& battery_start, const common::Json& battery_end);

// The event line of START's outcome (none for a skipped START).
std::optional<std::string> start_outcome_line(const delivery::StartMessageStatus& status,
                                              std::string_view run_id);
// "Resultado: enviando FIM ao Telegram · id=1A2B…".
std::string end_sending_line(const std::optional<std::string>& run_id);
// The event line of END's outcome (none for a skipped END). picture_wanted: the result window
// was open and its picture asked for, so an END without one says the picture was missing.
std::optional<std::string> end_outcome_line(const delivery::EndMessageStatus& status,
                                            bool picture_wanted = false);

// The memory-hungry list's message with the note after the closing italic line's full stop.
std::string consumers_text_with_note(std::string text, std::string_view note);
// The status of that message's sending.
std::string consumers_sent_status(const delivery::BotApiResult& sent);
// "RAM: snapshot apps em memória (3) · livre ~7.53 GB".
std::string ram_capture_line(const engines::RamConsumerSnapshot& snapshot);

}  // namespace orvo::window
