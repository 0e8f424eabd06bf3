// Test and picture programs only: hands a GPU worker's status messages to the GPU panel the way
// the window's dispatcher and VRAM scan file writer call its appliers, so the panel can be shown
// following a real worker run before that dispatcher exists.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "engines/records/status.h"
#include "testpanels/gpu_panel.h"

namespace orvo::testpanels::testing_support {

inline void feed_gpu_message(GpuTestPanel& panel, const engines::StatusMessage& m) {
  using engines::StatusKind;
  const auto j = common::parse_json(m.message);
  switch (m.kind) {
    case StatusKind::gpu_phase:
      if (j) panel.set_gpu_phase(*j);
      break;
    case StatusKind::gpu_allocation:
      if (j) panel.set_gpu_allocation(*j);
      break;
    case StatusKind::gpu_telemetry:
      if (j) panel.set_gpu_telemetry(*j);
      break;
    case StatusKind::gpu_engine_report:
      if (j && j->is_object()) {
        const std::string engine =
            common::get_nonempty_string(*j, "engine")
                .value_or(common::get_nonempty_string(*j, "backend").value_or("?"));
        const bool ok =
            common::get_bool(*j, "passed").value_or(common::get_bool(*j, "ok").value_or(true));
        const auto mb = common::get_int(*j, "allocated_mb");
        panel.set_engine_status(engine, ok ? "OK" : "FALHA",
                                mb ? std::to_string(*mb) + " MB" : std::string());
      }
      break;
    case StatusKind::mats_report:
      if (j && j->is_object()) {
        panel.set_mats_report(*j);
        std::vector<std::string> patterns;
        if (const common::Json* list = common::get_array(*j, "patterns")) {
          for (const auto& p : *list) {
            if (p.is_string()) patterns.push_back(p.get<std::string>());
          }
        }
        common::Json round{{"pattern", common::join(patterns, ", ")},
                           {"errors", common::get_int(*j, "total_errors").value_or(0)}};
        if (const auto* c = common::get_value(*j, "cycle")) round["round"] = *c;
        if (const auto* c = common::get_value(*j, "coverage_percent")) round["coverage"] = *c;
        panel.append_mats_round(round);
      }
      break;
    default:
      break;
  }
}

}  // namespace orvo::testpanels::testing_support
