#include "engines/stress_workers.h"

#include <gtest/gtest.h>

#include <string>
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

// Collects what a sender puts, as the window would see it after the channel.
struct ThroughChannel final : StatusSink {
  std::vector<StatusMessage> got;
  void put(const StatusMessage& m) noexcept override {
    auto back = decode_status_frame(encode_status_frame(m));
    if (back) got.push_back(*back);
  }
};

TEST(Notify, JsonPayloadsKeepAccentsMemberOrderAndSeparators) {
  ThroughChannel sink;
  common::Json payload;
  payload["texto"] = "ação ç ã";
  payload["n"] = 3;
  payload["lista"] = common::Json::array({1.0, "é"});
  notify_json(sink, StatusKind::gpu_phase, "GPU", payload);
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].kind, StatusKind::gpu_phase);
  EXPECT_EQ(sink.got[0].source, "GPU");
  EXPECT_EQ(sink.got[0].message, R"({"texto": "ação ç ã", "n": 3, "lista": [1.0, "é"]})");
}

TEST(Notify, PlainTextArrivesAsSentWithTheSendTime) {
  ThroughChannel sink;
  const double before =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  notify(sink, StatusKind::metric, "CPU 2", "linha 1\nlinha \"2\"\t· çã");
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].message, "linha 1\nlinha \"2\"\t· çã");
  EXPECT_EQ(sink.got[0].source, "CPU 2");
  EXPECT_GE(sink.got[0].timestamp, before - 1.0);
  EXPECT_LE(sink.got[0].timestamp, before + 60.0);
}

TEST(StatusFrame, IsOneLineWhateverTheMessageHolds) {
  const StatusMessage m{StatusKind::error, "RAM 1", "a\nb\r\nc", 1700000000.25};
  const std::string frame = encode_status_frame(m);
  EXPECT_EQ(frame.find('\n'), std::string::npos);
  EXPECT_EQ(decode_status_frame(frame), m);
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

TEST(StatusQueue, DrainsMessagesAndFramesInArrivalOrderAndSkipsBadFrames) {
  StatusQueue q;
  notify(q, StatusKind::metric, "DISCO", "a");
  q.put_frame(encode_status_frame({StatusKind::ready, "CPU 1", "b", 1.0}));
  q.put_frame("[\"ready\", \"CPU 1\", \"cut sh");
  notify(q, StatusKind::storage_progress, "DISCO", "seq_write|10.0");
  const auto got = q.drain();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, "a");
  EXPECT_EQ(got[1].message, "b");
  EXPECT_EQ(got[2].message, "seq_write|10.0");
  EXPECT_EQ(q.unreadable_frames(), 1u);
  EXPECT_TRUE(q.drain().empty());
}

}  // namespace
}  // namespace orvo::engines
