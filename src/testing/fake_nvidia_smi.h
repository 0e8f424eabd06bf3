// Test-only: a stand-in for the NVIDIA query tool put first on PATH (fakes/nvidia-smi.sh),
// answering from a recorded table and a recorded list of the field names a real driver accepts.
// Its behaviour files are written aside and renamed, so a running worker never reads half a file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/files.h"
#include "testing/test_util.h"

namespace orvo::testing {

class FakeNvidiaSmi {
 public:
  // help: a recorded --help-query-gpu text; table: a recorded --format=csv table.
  FakeNvidiaSmi(const std::filesystem::path& help, const std::filesystem::path& table)
      : path_(tmp_.path()) {
    write_script(tmp_ / "nvidia-smi", slurp(ORVO_TEST_FAKES "/nvidia-smi.sh"));
    std::filesystem::copy_file(help, tmp_ / "help.txt");
    table_text(slurp(table));
  }
  void table_text(const std::string& csv) { write("gpu.csv", csv); }
  // Every GPU's temperature.gpu cell.
  void temperature(const std::string& cell) { write("temp", cell + "\n"); }
  // Field names this driver refuses.
  void reject(const std::vector<std::string>& fields) {
    write("reject", common::join(fields, "\n") + "\n");
  }
  // The exact field list on which the tool hangs.
  void hang(const std::string& fields) { write("hang", fields + "\n"); }
  void driver_down() { write("driver_down", ""); }
  // Calls for one GPU answer with the tool's line for a card the driver lost.
  void gpu_lost(const std::string& line) { write("gpu_lost", line + "\n"); }
  void clear_calls() {
    std::error_code ec;
    std::filesystem::remove(tmp_ / "calls.log", ec);
  }
  // Every call's arguments, in order.
  std::vector<std::string> calls() const { return common::split_lines(slurp(tmp_ / "calls.log")); }
  // The --query-gpu lists asked so far, in order.
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& line : calls()) {
      const auto eq = line.find("--query-gpu=");
      if (eq == std::string::npos) continue;
      const auto end = line.find(' ', eq);
      out.push_back(line.substr(eq + 12, end == std::string::npos ? end : end - eq - 12));
    }
    return out;
  }
  const std::filesystem::path& dir() const { return tmp_.path(); }

 private:
  void write(const std::string& name, const std::string& text) {
    platform::write_file_atomic(tmp_ / name, text);
  }
  TempDir tmp_;
  PathPrepend path_;
};

}  // namespace orvo::testing
