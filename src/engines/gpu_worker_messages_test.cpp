/*
 * Pins the exact form of the GPU worker's phase, alert and telemetry messages. Each test gives a
 * channel a MessageLog as its queue, calls the senders in detail, and compares the captured kinds
 * and JSON text. Key order is part of what is checked, so reordering a record's fields breaks
 * these tests even when the values stay the same.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "engines/gpu_worker.h"
#include "engines/gpu_worker_test_util.h"

namespace orvo::engines {
namespace {

using testing_support::MessageLog;

TEST(GpuMessages, APhaseGoesOutAsJsonAndAsOneJournalLine) {
  MessageLog q;
  std::vector<std::string> journal;
  const GpuChannel ch{q, [&](std::string_view l) { journal.emplace_back(l); }};
  detail::phase(ch, kPhaseMats, "Varredura MATS ciclo 2", "2 padrões · seed 7", 2);
  // Without a detail the key is still sent as an empty text, while an absent round leaves its key
  // out. The journal line then ends after the label, with no " · " separator.
  detail::phase(ch, kPhaseInit, "Inicializando OpenCL");
  ASSERT_EQ(q.got.size(), 2u);
  EXPECT_EQ(q.got[0].kind, StatusKind::gpu_phase);
  EXPECT_EQ(q.got[0].source, "GPU");
  EXPECT_EQ(
      q.got[0].message,
      R"({"phase": "mats", "label": "Varredura MATS ciclo 2", "detail": "2 padrões · seed 7", )"
      R"("round": 2})");
  EXPECT_EQ(q.got[1].message,
            R"({"phase": "init", "label": "Inicializando OpenCL", "detail": ""})");
  EXPECT_EQ(journal, (std::vector<std::string>{"GPU: Varredura MATS ciclo 2 · 2 padrões · seed 7",
                                               "GPU: Inicializando OpenCL"}));
}

// The journal callback throws on its only call, yet the phase call must return normally with its
// message in the queue.
TEST(GpuMessages, AFailingJournalLosesOnlyItsLine) {
  MessageLog q;
  const GpuChannel ch{q, [](std::string_view) { throw std::runtime_error("disco cheio"); }};
  detail::phase(ch, kPhaseHold, "Hold VRAM claro");
  ASSERT_EQ(q.got.size(), 1u);
  EXPECT_EQ(q.got[0].kind, StatusKind::gpu_phase);
}

TEST(GpuMessages, AlertsCarryTheirExtraKeysInOrderAndAtMostEightFaults) {
  MessageLog q;
  const GpuChannel ch{q, {}};
  GpuAlert mats{GpuAlertKind::mats_errors, "MATS detectou 12 erros de VRAM"};
  mats.total_errors = 12;
  mats.cycle = 3;
  mats.faults.emplace();
  // Ten faults, two more than a message carries. The names are numbered so the checks can tell
  // which ones were kept: index 7 being R07_A1 shows that the list is cut at its end, while
  // total_errors still says 12.
  for (int i = 0; i < 10; ++i) {
    MatsFault f;
    f.region = "R0" + std::to_string(i) + "_A1";
    mats.faults->push_back(f);
  }
  detail::alert(ch, mats);
  GpuAlert hot{GpuAlertKind::thermal_pause, "Temperatura GPU 86°C ≥ limite 85°C — pausando carga"};
  hot.temp_c = 86.0;
  detail::alert(ch, hot);
  GpuAlert warn{GpuAlertKind::graphics_warn, "Pré-voo DX12 avisou (seguindo OpenCL/MATS): x"};
  warn.engine = "dx12";
  detail::alert(ch, warn);

  ASSERT_EQ(q.got.size(), 3u);
  for (const auto& m : q.got) EXPECT_EQ(m.kind, StatusKind::gpu_alert);
  const auto first = *common::parse_json(q.got[0].message);
  // Collected in the order of the parsed object, which follows the text: "total_errors" before
  // "cycle" would not survive alphabetical sorting.
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "message", "total_errors", "cycle", "faults"}));
  ASSERT_EQ(first["faults"].size(), 8u);
  EXPECT_EQ(first["faults"][7]["region"], "R07_A1");
  // The temperature stays a decimal, 86.0 and not 86, and the alert fields that were not set add
  // no keys.
  EXPECT_EQ(q.got[1].message,
            R"({"kind": "thermal_pause", "message": "Temperatura GPU 86°C ≥ limite 85°C — )"
            R"(pausando carga", "temp_c": 86.0})");
  EXPECT_EQ(
      q.got[2].message,
      R"({"kind": "graphics_warn", "message": "Pré-voo DX12 avisou (seguindo OpenCL/MATS): x", )"
      R"("engine": "dx12"})");
}

TEST(GpuMessages, TelemetryMessagesStartWithWhenAndEndWithThePeak) {
  MessageLog q;
  const GpuChannel ch{q, {}};
  // An unsupported record is reduced to its reason: the exact text below has no temperature or
  // other reading, not even as null.
  GpuTelemetry off;
  off.reason = std::string(kTelemetryToolMissing);
  detail::send_telemetry(ch, "before", off);
  GpuTelemetry on;
  on.supported = true;
  on.temp_c = 71;
  // The peak comes from the argument and is separate from the record's own reading, so 71 and 88.5
  // must both arrive.
  detail::send_telemetry(ch, "after", on, 88.5);
  ASSERT_EQ(q.got.size(), 2u);
  EXPECT_EQ(q.got[0].kind, StatusKind::gpu_telemetry);
  EXPECT_EQ(q.got[0].message,
            R"({"when": "before", "supported": false, "reason": "nvidia-smi não encontrado"})");
  const auto after = *common::parse_json(q.got[1].message);
  // The first and last keys are checked by position, so fields added between them do not break the
  // test.
  EXPECT_EQ(after.begin().key(), "when");
  EXPECT_EQ(after["when"], "after");
  EXPECT_EQ(after["temp_c"], 71);
  EXPECT_EQ(std::prev(after.end()).key(), "peak_temp_c");
  EXPECT_EQ(after["peak_temp_c"], 88.5);
  // The record never sets this value, so the text is what a supported device without an ECC
  // reading reports.
  EXPECT_EQ(after["ecc"], "não suportado (GeForce / consumer)");
}

}  // namespace
}  // namespace orvo::engines
