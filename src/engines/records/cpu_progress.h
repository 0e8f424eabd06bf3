// The CPU worker's progress record (cpu_progress). Plain values, no shared state.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace orvo::engines {

struct CpuProgress {
  std::string phase = "running";
  std::string mode;
  bool verify = false;
  std::optional<int> matrix_n{};  // first record only
  std::optional<int> fft_n{};     // first record only
  long rounds = 0;
  std::optional<double> elapsed_s{};  // absent in the first record
  std::string detail;

  bool operator==(const CpuProgress&) const = default;
};
// Keys: phase, mode, verify, matrix_n, fft_n, rounds, elapsed_s, detail; missing ones are left
// out.
common::Json to_json(const CpuProgress& p);
CpuProgress cpu_progress_from_json(const common::Json& j);

}  // namespace orvo::engines
