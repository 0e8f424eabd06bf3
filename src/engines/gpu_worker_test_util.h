// Test-only: the NVIDIA query tool's stand-in put first on PATH (testdata/gpu_worker), answering
// from a recorded table, and a sink that keeps the messages a worker sends.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "engines/stress_workers.h"
#include "testing/test_util.h"

namespace orvo::engines::testing_support {

namespace fs = std::filesystem;

inline const fs::path kGpuWorkerData = ORVO_TESTDATA "/gpu_worker";

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class FakeSmiTool {
 public:
  explicit FakeSmiTool(const std::string& table = "rtx2080super_load.csv") : path_(tmp_.path()) {
    orvo::testing::write_script(tmp_ / "nvidia-smi", slurp(kGpuWorkerData / "fake-nvidia-smi.sh"));
    fs::copy_file(kGpuWorkerData / "help-query-gpu.txt", tmp_ / "help.txt");
    table_text(slurp(kGpuWorkerData / table));
  }
  void table_text(const std::string& csv) { write("gpu.csv", csv); }
  // The table with every GPU's name cell replaced.
  void rename(const std::string& table, const std::string& from, const std::string& to) {
    table_text(
        common::replace_all(slurp(kGpuWorkerData / table), ", " + from + ", ", ", " + to + ", "));
  }
  void temperature(const std::string& cell) { write("temp", cell + "\n"); }
  void reject(const std::vector<std::string>& fields) {
    write("reject", common::join(fields, "\n") + "\n");
  }
  void hang(const std::string& fields) { write("hang", fields + "\n"); }
  void driver_down() { write("driver_down", ""); }
  void clear_calls() {
    std::error_code ec;
    fs::remove(tmp_ / "calls.log", ec);
  }
  // Every call's arguments, in order.
  std::vector<std::string> calls() const { return common::split_lines(slurp(tmp_ / "calls.log")); }
  const fs::path& dir() const { return tmp_.path(); }

 private:
  void write(const std::string& name, const std::string& text) {
    // Written aside and renamed, so a running worker never reads half a file.
    orvo::testing::write_text(tmp_ / (name + ".new"), text);
    fs::rename(tmp_ / (name + ".new"), tmp_ / name);
  }
  orvo::testing::TempDir tmp_;
  orvo::testing::PathPrepend path_;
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
