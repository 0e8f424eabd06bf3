// Test-only: a stand-in for the NVIDIA query tool put first on PATH, answering from recorded
// tables and the recorded list of field names a real driver accepts. See testdata/nvidia-smi.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "testing/test_util.h"

namespace orvo::core::testing_support {

namespace fs = std::filesystem;

inline const fs::path kNvidiaData = ORVO_TESTDATA "/nvidia-smi";

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fake query tool first on PATH, answering from a recorded table and a recorded list of
// the field names a real driver accepts.
class FakeSmi {
 public:
  explicit FakeSmi(const std::string& table = "linux_rtx2080super_595.71.05_query-gpu_load.csv")
      : path_(tmp_.path()) {
    orvo::testing::write_script(tmp_ / "nvidia-smi", slurp(kNvidiaData / "fake-nvidia-smi.sh"));
    fs::copy_file(kNvidiaData / "windows_rtx2080super_591.86_help-query-gpu.txt",
                  tmp_ / "help.txt");
    table_text(slurp(kNvidiaData / table));
  }
  void table_text(const std::string& csv) { orvo::testing::write_text(tmp_ / "gpu.csv", csv); }
  void reject(const std::vector<std::string>& fields) {
    orvo::testing::write_text(tmp_ / "reject", common::join(fields, "\n") + "\n");
  }
  void hang(const std::string& fields) { orvo::testing::write_text(tmp_ / "hang", fields + "\n"); }
  void driver_down() { orvo::testing::write_text(tmp_ / "driver_down", ""); }
  // The --query-gpu lists asked so far, in order.
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& line : common::split_lines(slurp(tmp_ / "calls.log"))) {
      const auto eq = line.find("--query-gpu=");
      if (eq == std::string::npos) continue;
      const auto end = line.find(' ', eq);
      out.push_back(line.substr(eq + 12, end == std::string::npos ? end : end - eq - 12));
    }
    return out;
  }

 private:
  orvo::testing::TempDir tmp_;
  orvo::testing::PathPrepend path_;
};

}  // namespace orvo::core::testing_support
