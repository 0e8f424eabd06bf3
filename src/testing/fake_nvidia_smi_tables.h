// Test-only: the NVIDIA query tool's stand-in answering from the recorded tables in
// testing/testdata/nvidia-smi.
#pragma once

#include <filesystem>
#include <string>

#include "common/text.h"
#include "testing/fake_nvidia_smi.h"

namespace orvo::testing {

namespace fs = std::filesystem;

inline const fs::path kNvidiaData = ORVO_TESTING_DATA "/nvidia-smi";

using orvo::testing::slurp;

// The fake tool first on PATH with a driver's recorded field names and a recorded table.
class FakeSmi : public orvo::testing::FakeNvidiaSmi {
 public:
  explicit FakeSmi(const std::string& table = "linux_rtx2080super_595.71.05_query-gpu_load.csv")
      : FakeNvidiaSmi(kNvidiaData / "windows_rtx2080super_591.86_help-query-gpu.txt",
                      kNvidiaData / table) {}
  // A recorded table of this folder with every GPU's name cell replaced.
  void rename(const std::string& table, const std::string& from, const std::string& to) {
    table_text(
        common::replace_all(slurp(kNvidiaData / table), ", " + from + ", ", ", " + to + ", "));
  }
};

}  // namespace orvo::testing
