#include "engines/records/status.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orvo::engines {
namespace {

TEST(StatusKind, EveryKindTravelsByItsName) {
  const std::vector<std::pair<StatusKind, std::string>> kinds = {
      {StatusKind::ready, "ready"},
      {StatusKind::stopped, "stopped"},
      {StatusKind::error, "error"},
      {StatusKind::metric, "metric"},
      {StatusKind::cpu_progress, "cpu_progress"},
      {StatusKind::ram_progress, "ram_progress"},
      {StatusKind::ram_summary, "ram_summary"},
      {StatusKind::gpu_phase, "gpu_phase"},
      {StatusKind::gpu_alert, "gpu_alert"},
      {StatusKind::gpu_telemetry, "gpu_telemetry"},
      {StatusKind::gpu_allocation, "gpu_allocation"},
      {StatusKind::gpu_clear_hold, "gpu_clear_hold"},
      {StatusKind::gpu_engine_report, "gpu_engine_report"},
      {StatusKind::gpu_graphics, "gpu_graphics"},
      {StatusKind::mats_report, "mats_report"},
      {StatusKind::storage_progress, "storage_progress"},
      {StatusKind::storage_smart, "storage_smart"},
      {StatusKind::storage_queue, "storage_queue"},
      {StatusKind::storage_result, "storage_result"},
  };
  for (const auto& [kind, name] : kinds) {
    EXPECT_EQ(status_kind_name(kind), name);
    EXPECT_EQ(status_kind_from_name(name), kind) << name;
  }
  for (const char* unknown : {"", "READY", "progress", "cpu_progress "}) {
    EXPECT_FALSE(status_kind_from_name(unknown)) << unknown;
  }
}

TEST(StatusFrame, IsOneLineWhateverTheMessageHolds) {
  const StatusMessage m{StatusKind::error, "RAM 1", "a\nb\r\nc", 1700000000.25};
  const std::string frame = encode_status_frame(m);
  EXPECT_EQ(frame.find('\n'), std::string::npos);
  EXPECT_EQ(decode_status_frame(frame), m);

  // A line as a worker writes it, accents and an escaped payload included, reads back into the
  // same line.
  const std::string line =
      R"(["ram_progress", "RAM 2", "{\"phase\": \"cycle_ok\", \"detail\": \"padrão\"}", )"
      R"(1700000000.125])";
  const auto back = decode_status_frame(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, StatusKind::ram_progress);
  EXPECT_EQ(encode_status_frame(*back), line);
}

TEST(StatusFrame, AnythingButAWellFormedFrameIsRefused) {
  for (const char* line : {
           "",
           "not json",
           R"(["ready", "CPU 1", "ok"])",
           R"(["ready", "CPU 1", "ok", 1.0, 2])",
           R"(["nonsense", "CPU 1", "ok", 1.0])",
           R"(["ready", 1, "ok", 1.0])",
           R"(["ready", "CPU 1", {"a": 1}, 1.0])",
           R"(["ready", "CPU 1", "ok", "1.0"])",
           R"({"kind": "ready"})",
           R"(["ready", "CPU 1", "o)",
       }) {
    EXPECT_FALSE(decode_status_frame(line)) << line;
  }
}

}  // namespace
}  // namespace orvo::engines
