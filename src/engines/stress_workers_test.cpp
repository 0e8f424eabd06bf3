#include "engines/stress_workers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engines/records/ram_run.h"

namespace {

// While set, allocations on this thread fail as they do when memory runs out. The whole test
// binary allocates through these; only the test that sets the flag sees a difference.
thread_local bool g_allocations_fail = false;

}  // namespace

void* operator new(std::size_t size) {
  if (g_allocations_fail) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Kept out of line: inlined, the compiler sees free() meet memory from operator new.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace orvo::engines {
namespace {

struct FailingAllocations {
  FailingAllocations() { g_allocations_fail = true; }
  ~FailingAllocations() { g_allocations_fail = false; }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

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

// A worker's end of the channel: every message crosses as the frame the window reads.
struct ThroughFrames final : StatusSink {
  StatusQueue& q;
  explicit ThroughFrames(StatusQueue& queue) : q(queue) {}
  void put(const StatusMessage& m) noexcept override { q.put_frame(encode_status_frame(m)); }
};

common::Json ram_record(std::string phase, int pass) {
  RamProgress p;
  p.phase = std::move(phase);
  p.pattern = "solid0";
  p.pass = pass;
  return to_json(p);
}

TEST(StatusQueue, AReaderThatKeepsUpSeesEveryProgressMessage) {
  StatusQueue q;
  ThroughFrames channel(q);
  for (int i = 0; i < 100; ++i)
    notify_json(channel, StatusKind::ram_progress, "RAM 1", ram_record("running", i));
  EXPECT_EQ(q.drain().size(), 100u);
  EXPECT_EQ(q.collapsed(), 0u);
}

// With the reader stalled, a flood of progress keeps the queue bounded, while every error, fault,
// result and "stopped" waits in the order its sender sent it, and each sender's progress ends
// with its newest message.
TEST(StatusQueue, ABehindReaderGetsTheNewestProgressAndEveryOtherMessage) {
  StatusQueue q;
  ThroughFrames cpu(q), ram(q);
  constexpr int kRounds = 60000;
  int faults = 0;
  for (int i = 1; i <= kRounds; ++i) {
    notify_json(cpu, StatusKind::cpu_progress, "CPU 1",
                common::Json{{"phase", "running"}, {"rounds", i}});
    notify(cpu, StatusKind::metric, "CPU 1", fmt::format("{} ciclos", i));
    notify_json(ram, StatusKind::ram_progress, "RAM 1", ram_record("running", i));
    notify(q, StatusKind::storage_progress, "DISCO", fmt::format("seq_write|{}.0", i % 100));
    if (i % 5000 == 0) {
      notify_json(ram, StatusKind::ram_progress, "RAM 1", ram_record("fault", i));
      notify(ram, StatusKind::error, "RAM 1", fmt::format("FALHA {}", i));
      ++faults;
    }
    ASSERT_LE(q.waiting(), StatusQueue::kBehindItems + 64u) << i;
  }
  notify(cpu, StatusKind::error, "CPU 1", "resíduo alto");
  notify(cpu, StatusKind::stopped, "CPU 1", "encerrado com falha");
  notify_json(ram, StatusKind::ram_summary, "RAM 1", common::Json{{"ok", false}});
  notify_json(ram, StatusKind::ram_progress, "RAM 1", ram_record("cycle_ok", kRounds + 1));

  const auto got = q.drain();
  EXPECT_GT(q.collapsed(), 0u);
  int fault_records = 0, errors = 0;
  std::string last_ram_progress;
  for (const auto& m : got) {
    if (m.kind == StatusKind::ram_progress) {
      last_ram_progress = m.message;
      if (m.message.find("\"fault\"") != std::string::npos) ++fault_records;
    }
    if (m.kind == StatusKind::error && m.source == "RAM 1") ++errors;
  }
  EXPECT_EQ(fault_records, faults);
  EXPECT_EQ(errors, faults);
  EXPECT_EQ(last_ram_progress, common::dump(ram_record("cycle_ok", kRounds + 1)));

  // The CPU sender: its newest progress and metric, then its error and "stopped", in that order.
  std::vector<std::string> cpu_tail;
  for (const auto& m : got) {
    if (m.source == "CPU 1") cpu_tail.push_back(m.message);
  }
  ASSERT_GE(cpu_tail.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(cpu_tail.end() - 4, cpu_tail.end()),
            (std::vector<std::string>{
                common::dump(common::Json{{"phase", "running"}, {"rounds", kRounds}}),
                fmt::format("{} ciclos", kRounds), "resíduo alto", "encerrado com falha"}));
  EXPECT_EQ(got.back().kind, StatusKind::ram_progress);
  EXPECT_EQ(q.unreadable_frames(), 0u);
}

TEST(StatusQueue, AFloodOfMessagesThatReplaceNothingStaysBounded) {
  StatusQueue q;
  ThroughFrames gpu(q);
  constexpr std::size_t kSent = 4 * StatusQueue::kMaxWaiting;
  for (std::size_t i = 0; i < kSent; ++i) {
    notify(i % 2 ? static_cast<StatusSink&>(gpu) : q, StatusKind::error, "GPU",
           fmt::format("erro {}", i));
    ASSERT_LE(q.waiting(), StatusQueue::kMaxWaiting) << i;
  }
  notify(gpu, StatusKind::stopped, "GPU", "encerrado");
  notify(q, StatusKind::ready, "CPU 1", "pronto");

  const auto got = q.drain();
  ASSERT_EQ(got.size(), StatusQueue::kMaxWaiting + 3);
  EXPECT_EQ(got.front().message, "erro 0") << "the first errors are the ones kept";
  EXPECT_EQ(got[got.size() - 3].message, "encerrado");
  EXPECT_EQ(got[got.size() - 2].message, "pronto");
  EXPECT_EQ(got.back().source, "FILA");
  EXPECT_EQ(got.back().message, fmt::format("fila de status cheia: {} mensagem(ns) descartada(s)",
                                            kSent - StatusQueue::kMaxWaiting));
  EXPECT_EQ(q.dropped(), kSent - StatusQueue::kMaxWaiting);
  EXPECT_TRUE(q.drain().empty()) << "told once";
}

TEST(StatusQueue, FramesLostForWantOfMemoryAreToldOnceAsRunningOutOfMemory) {
  StatusQueue q;
  const std::string frame = encode_status_frame({StatusKind::metric, "RAM 1", "padrão ok", 1.0});
  constexpr std::size_t kSent = 64;
  std::vector<std::string> frames(kSent, frame);
  {
    const FailingAllocations no_memory;
    for (auto& f : frames) q.put_frame(std::move(f));  // moved in: the frames need no memory
  }
  const std::uint64_t lost = q.lost_frames();
  ASSERT_GT(lost, 0u);
  ASSERT_LT(lost, kSent);  // the queue's first block had room for a few

  // Every frame arrived or is counted; the count comes once, after the others.
  const auto got = q.drain();
  ASSERT_EQ(got.size(), kSent - lost + 1);
  for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i].message, "padrão ok");
  EXPECT_EQ(got.back().kind, StatusKind::error);
  EXPECT_EQ(got.back().source, "FILA");
  EXPECT_EQ(got.back().message,
            fmt::format("memória insuficiente: {} mensagem(ns) de status perdida(s)", lost));
  EXPECT_EQ(q.unreadable_frames(), 0u);

  q.put_frame(frame);
  const auto next = q.drain();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].kind, StatusKind::metric);
  EXPECT_EQ(q.lost_frames(), lost);
}

}  // namespace
}  // namespace orvo::engines
