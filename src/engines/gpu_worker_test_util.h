// Test-only: the NVIDIA query tool's stand-in over the tables of testdata/gpu_worker, and a sink
// that keeps the messages a worker sends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"
#include "engines/stress_workers.h"
#include "testing/fake_nvidia_smi.h"

namespace orvo::engines::testing_support {

namespace fs = std::filesystem;

inline const fs::path kGpuWorkerData = ORVO_TESTDATA "/gpu_worker";

using orvo::testing::slurp;

// The fake tool first on PATH with a driver's recorded field names and a table of this folder.
class FakeSmiTool : public orvo::testing::FakeNvidiaSmi {
 public:
  explicit FakeSmiTool(const std::string& table = "rtx2080super_load.csv")
      : FakeNvidiaSmi(kGpuWorkerData / "help-query-gpu.txt", kGpuWorkerData / table) {}
  // The table with every GPU's name cell replaced.
  void rename(const std::string& table, const std::string& from, const std::string& to) {
    table_text(
        common::replace_all(slurp(kGpuWorkerData / table), ", " + from + ", ", ", " + to + ", "));
  }
};

// Keeps what a worker sends, as "kind|message" lines.
struct MessageLog final : StatusSink {
  std::vector<StatusMessage> got;
  void put(const StatusMessage& m) noexcept override { got.push_back(m); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& m : got)
      out.push_back(std::string(status_kind_name(m.kind)) + "|" + m.message);
    return out;
  }
};

}  // namespace orvo::engines::testing_support
