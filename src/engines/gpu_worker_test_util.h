// Test-only: the NVIDIA query tool's stand-in and a sink that keeps the messages a worker sends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"
#include "engines/stress_workers.h"
#include "testing/fake_nvidia_smi_tables.h"

namespace orvo::engines::testing_support {

namespace fs = std::filesystem;

// The query tool's stand-in over the recorded tables shared by the tests.
using FakeSmiTool = orvo::testing::FakeSmi;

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
