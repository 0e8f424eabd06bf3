// Test-only: a message's JSON payload read into the record of its kind and written again, so a
// test can show that what a real worker sends reads back into exactly what it sent.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "engines/records/clear_hold.h"
#include "engines/records/cpu_progress.h"
#include "engines/records/gpu_messages.h"
#include "engines/records/mats_cycle.h"
#include "engines/records/ram_run.h"
#include "engines/records/status.h"
#include "engines/records/vram_allocation.h"

namespace orvo::engines::testing_support {

// nullopt for the kinds whose payload is text or a record of another library.
inline std::optional<std::string> rewritten_payload(const StatusMessage& m) {
  const auto j = common::parse_json(m.message);
  if (!j) return std::nullopt;
  switch (m.kind) {
    case StatusKind::cpu_progress:
      return common::dump(to_json(cpu_progress_from_json(*j)));
    case StatusKind::ram_progress:
      return common::dump(to_json(ram_progress_from_json(*j)));
    case StatusKind::ram_summary:
      return common::dump(to_json(ram_run_summary_from_json(*j)));
    case StatusKind::gpu_phase:
      return common::dump(to_json(gpu_phase_update_from_json(*j)));
    case StatusKind::gpu_alert:
      return common::dump(to_json(gpu_alert_from_json(*j)));
    case StatusKind::gpu_telemetry:
      return common::dump(to_json(gpu_telemetry_from_json(*j)));
    case StatusKind::gpu_allocation:
      return common::dump(to_json(vram_allocation_from_json(*j)));
    case StatusKind::gpu_clear_hold:
      return common::dump(to_json(clear_hold_from_json(*j)));
    case StatusKind::mats_report:
      return common::dump(to_json(mats_cycle_from_json(*j)));
    default:
      return std::nullopt;
  }
}

// Checks every record payload among `got`; gives the kinds it checked.
inline std::set<StatusKind> expect_payloads_read_back(const std::vector<StatusMessage>& got) {
  std::set<StatusKind> checked;
  for (const auto& m : got) {
    if (const auto again = rewritten_payload(m)) {
      EXPECT_EQ(*again, m.message) << status_kind_name(m.kind);
      checked.insert(m.kind);
    }
  }
  return checked;
}

}  // namespace orvo::engines::testing_support
