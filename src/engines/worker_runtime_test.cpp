// Real worker processes started from this test binary, which dispatches the worker argument
// (testing/worker_test_main.cpp). Besides the CPU worker it runs a few kinds of its own, defined
// here.
#include "engines/worker_runtime.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "engines/cpu_worker.h"
#include "engines/testing/live_run.h"
#include "engines/testing/worker_test_kinds.h"
#include "platform/process.h"
#include "platform/system.h"

namespace orvo::engines {
namespace {

using namespace std::chrono_literals;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A missing or non-integer argument gives the fallback, so a flood started without a count sends
// nothing.
int arg_int(const common::Json& args, std::size_t i, int fallback) {
  return i < args.size() && args[i].is_number_integer() ? args[i].get<int>() : fallback;
}

// Depends on i alone, so the reader can rebuild the whole text from its first five digits. For i =
// 9 the tail is 9 % 7 = 2 padded with dashes to 80 columns. The accented letters take two bytes
// each in UTF-8, so a cut inside one would show too.
std::string flood_text(int i) { return fmt::format("{:05d} ação ç {:-<80}", i, i % 7); }

}  // namespace

namespace testing_support {

// [index, count]: count messages as fast as it can, plain and JSON in turn.
void flood_worker(WorkerContext& ctx) {
  const std::string source = fmt::format("FLOOD {}", arg_int(ctx.args, 0, 0));
  const int count = arg_int(ctx.args, 1, 0);
  for (int i = 0; i < count; ++i) {
    // Even numbers go out as texts the queue may collapse, odd ones as JSON. With a count of 3000
    // that is 1500 of each, the last being text 2998 and JSON 2999.
    if (i % 2 == 0) {
      notify(ctx.queue, StatusKind::metric, source, flood_text(i));
    } else {
      notify_json(ctx.queue, StatusKind::ram_progress, source, {{"seq", i}, {"texto", "ação"}});
    }
  }
}

// Says ready, waits for the stop, then sends far more than any pipe holds.
void late_sender_worker(WorkerContext& ctx) {
  notify(ctx.queue, StatusKind::ready, "LATE", "pronto");
  while (!ctx.stop()) sleep_ms(5);
  const std::string big(1000, 'z');
  for (int i = 0; i < 5000; ++i) notify(ctx.queue, StatusKind::metric, "LATE", big);
}

// Says ready and idles until the stop.
void idle_worker(WorkerContext& ctx) {
  notify(ctx.queue, StatusKind::ready, "IDLE", std::to_string(::getpid()));
  while (!ctx.stop()) sleep_ms(5);
  notify(ctx.queue, StatusKind::stopped, "IDLE", "finalizado");
}

// Starts an idle worker of its own, tells its pid once it is ready, and waits to be killed.
void parent_worker(WorkerContext& ctx) {
  auto stop = platform::StopSignal::create();
  auto queue = std::make_shared<StatusQueue>();
  auto child = stop ? start_worker(TEST_BINARY_WORKER_KINDS, "test_idle", common::Json::array(),
                                   *stop, queue)
                    : nullptr;
  // Once its ready has come, the child is past arming its parent-death signal.
  for (int i = 0; child && i < 6000 && queue->drain().empty(); ++i) sleep_ms(5);
  // Without a child the text is "-", on which the test's stol throws instead of taking it for a
  // pid.
  notify(ctx.queue, StatusKind::metric, "PARENT", child ? std::to_string(child->pid()) : "-");
  // Never looks at its stop, so it ends only when killed and the child gets no stop from it: the
  // parent's death is all the child can notice.
  for (;;) sleep_ms(50);
}

}  // namespace testing_support

namespace {

struct LiveRun : testing_support::LiveRun {
  LiveRun() { patience = 30s; }
};

// Each expected line is a message as kind|source|text, in the order sent.
struct StoppedWorkerCase {
  CpuWorkerArgs args;
  std::vector<std::string> expect;
};

// The stop is set before the start, so the worker meets it with no cycle done. That makes its
// messages the same on each run, and they can be compared whole.
TEST(CpuWorkerProcess, StoppedBeforeItsFirstCycleItReportsAndFinishes) {
  // The index counts from 0 and the name from 1, so index 3 reports as CPU 4. Sizes left out come
  // back as 512 and 16384, while 2000 and 10 both come back as 1024. The spaces and accent in the
  // second mode must not stop it from being understood.
  const std::vector<StoppedWorkerCase> cases = {
      {{0, "stability", std::nullopt, std::nullopt},
       {"ready|CPU 1|Estabilidade · FFT/GEMM",
        R"(cpu_progress|CPU 1|{"phase": "running", "mode": "stability", "verify": true, )"
        R"("matrix_n": 512, "fft_n": 16384, "rounds": 0, "detail": "perfil Estabilidade · n=512"})",
        "metric|CPU 1|0 ciclos · Estabilidade", "stopped|CPU 1|finalizado"}},
      {{3, " Rápido ", 2000, 10},
       {"ready|CPU 4|Térmico · FFT/GEMM",
        R"(cpu_progress|CPU 4|{"phase": "running", "mode": "thermal", "verify": false, )"
        R"("matrix_n": 1024, "fft_n": 1024, "rounds": 0, "detail": "perfil Térmico · n=1024"})",
        "metric|CPU 4|0 ciclos · Térmico", "stopped|CPU 4|finalizado"}},
  };
  for (const auto& c : cases) {
    LiveRun run;
    run.stop->set();
    auto w = run.start(kCpuWorkerKind, cpu_worker_args(c.args));
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->wait(30s));
    EXPECT_EQ(w->end()->signaled, false);
    EXPECT_EQ(w->end()->code, 0);
    run.drain();
    std::vector<std::string> lines;
    for (const auto& m : run.got) {
      lines.push_back(std::string(status_kind_name(m.kind)) + "|" + m.source + "|" + m.message);
    }
    EXPECT_EQ(lines, c.expect);
  }
}

// Linux keeps one directory per thread under /proc/<pid>/task. If it cannot be read the count
// stays 0, which fails a check for 1 instead of passing it; the error_code forms keep a process
// that ends midway from throwing.
int thread_count(long pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

TEST(CpuWorkerProcess, RunsOnOneThreadUntilTheStop) {
  LiveRun run;
  auto w = run.start(kCpuWorkerKind, cpu_worker_args({0, "stability", 64, 1024}));
  ASSERT_TRUE(w);
  // After the first cycle the matrix library has run, and any pool of its own would exist.
  ASSERT_TRUE(
      run.wait_for([](const StatusMessage& m) { return m.message == "1 ciclos · Estabilidade"; }));
  EXPECT_EQ(thread_count(w->pid()), 1);
  // Shows that the count above was taken from a live process.
  EXPECT_TRUE(w->running());
  run.stop->set();
  ASSERT_TRUE(w->wait(30s));
  EXPECT_EQ(w->end()->code, 0);
  run.drain();
  ASSERT_FALSE(run.got.empty());
  EXPECT_EQ(run.got.back().kind, StatusKind::stopped);
  EXPECT_EQ(run.got.back().message, "finalizado");
  for (const auto& m : run.got) EXPECT_NE(m.kind, StatusKind::error) << m.message;
}

TEST(CpuWorkerProcess, AKilledWorkerSendsNoStopAndIsSeenAsEnded) {
  LiveRun run;
  auto w = run.start(kCpuWorkerKind, cpu_worker_args({0, "stability", 64, 1024}));
  ASSERT_TRUE(w);
  // Waits for a sign of work, so the kill hits a worker that is past its start-up.
  ASSERT_TRUE(
      run.wait_for([](const StatusMessage& m) { return m.kind == StatusKind::cpu_progress; }));
  w->kill();
  ASSERT_TRUE(w->wait(10s));
  EXPECT_FALSE(w->running());
  ASSERT_TRUE(w->end());
  // With `signaled` true the code is the signal's number; otherwise it is the exit code.
  EXPECT_TRUE(w->end()->signaled);
  EXPECT_EQ(w->end()->code, SIGKILL);
  run.stop->set();  // too late to matter
  run.drain();
  // A killed worker cannot say goodbye, so its end must be read from the process and not awaited
  // as a message.
  for (const auto& m : run.got) EXPECT_NE(m.kind, StatusKind::stopped);
}

TEST(WorkerProcess, TerminateEndsARunningWorker) {
  LiveRun run;
  auto w = run.start("test_idle", common::Json::array());
  ASSERT_TRUE(w);
  // Its stop is never set here, so only the terminate can end the idle worker.
  ASSERT_TRUE(run.wait_for([](const StatusMessage& m) { return m.kind == StatusKind::ready; }));
  w->terminate();
  ASSERT_TRUE(w->wait(10s));
  EXPECT_TRUE(w->end()->signaled);
  EXPECT_EQ(w->end()->code, SIGTERM);
}

// Below the queue's bound (its own tests cover what happens past it).
TEST(WorkerProcess, EightFloodingWorkersLoseAndTearNothing) {
  // 24000 messages in all, half of them texts and half JSON.
  constexpr int kWorkers = 8, kCount = 3000;
  LiveRun run;
  std::vector<std::unique_ptr<platform::WorkerProcess>> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.push_back(run.start("test_flood", common::Json::array({i, kCount})));
    ASSERT_TRUE(workers.back());
  }
  for (auto& w : workers) {
    ASSERT_TRUE(w->wait(120s));
    EXPECT_EQ(w->end()->code, 0);
  }
  run.drain();
  EXPECT_EQ(run.queue->unreadable_frames(), 0u);
  // Drained only at the end, the queue has fallen far behind: each sender's progress texts
  // collapse to its newest, while its other messages all arrive. Nothing is torn or out of
  // order, and every text either arrives or is counted as replaced.
  std::map<std::string, int> next_json, last_text;
  int out_of_place = 0;
  std::uint64_t texts = 0;
  for (const auto& m : run.got) {
    if (m.kind == StatusKind::ram_progress) {
      // The entry starts at 1, the first odd number, on a sender's first JSON message and then
      // moves on by 2. A lost, repeated or swapped message therefore no longer matches the
      // expected text.
      int& i = next_json.try_emplace(m.source, 1).first->second;
      if (m.message != fmt::format(R"({{"seq": {}, "texto": "ação"}})", i)) ++out_of_place;
      i += 2;
    } else if (m.kind == StatusKind::metric) {
      ++texts;
      const int i = std::atoi(m.message.substr(0, 5).c_str());
      int& last = last_text.try_emplace(m.source, -2).first->second;
      // Gaps are allowed, since texts may collapse: 10 after 4 is fine, but 4 again or 2 is out of
      // place. Starting from -2 lets text 0 be the first.
      if (m.message != flood_text(i) || i % 2 != 0 || i <= last) ++out_of_place;
      last = i;
    } else {
      ++out_of_place;
    }
  }
  EXPECT_EQ(out_of_place, 0);
  // Without this a sender that delivered no JSON would go unnoticed, as the loop below visits only
  // the senders seen.
  ASSERT_EQ(next_json.size(), static_cast<std::size_t>(kWorkers));
  // The last JSON is 2999, so the next one expected is 3001.
  for (const auto& [source, i] : next_json) EXPECT_EQ(i, kCount + 1) << source;
  for (const auto& [source, i] : last_text) EXPECT_EQ(i, kCount - 2) << source;
  // Texts received and texts replaced must add up to the 12000 sent, so a text lost without being
  // counted fails here.
  EXPECT_EQ(texts + run.queue->collapsed(), static_cast<std::uint64_t>(kWorkers) * kCount / 2);
}

TEST(WorkerProcess, SendsAfterTheReaderHasGoneReturnAndTheWorkerLivesOn) {
  LiveRun run;
  auto w = run.start("test_late_sender", common::Json::array());
  ASSERT_TRUE(w);
  ASSERT_TRUE(run.wait_for([](const StatusMessage& m) { return m.kind == StatusKind::ready; }));
  // The reader closes before the stop is set, and the worker sends its bulk only after the stop,
  // so those sends meet a closed channel. On POSIX, writing to a pipe without a reader raises
  // SIGPIPE, which kills a process that does not handle it; hence the check for a signal below.
  w->close_status();
  run.stop->set();
  ASSERT_TRUE(w->wait(30s));
  EXPECT_FALSE(w->end()->signaled) << "killed by signal " << w->end()->code;
  EXPECT_EQ(w->end()->code, 0);
  EXPECT_TRUE(run.queue->drain().empty());
}

TEST(WorkerProcess, AWorkerWhoseParentDiesEndsWithinASecond) {
  // Orphans come to this process instead of init, so the idle worker can be reaped and judged.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // A destructor, so the setting is undone even when an ASSERT leaves the test early, and later
  // tests do not inherit orphans.
  struct Unset {
    ~Unset() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } unset;
  LiveRun run;
  auto parent = run.start("test_parent", common::Json::array());
  ASSERT_TRUE(parent);
  ASSERT_TRUE(run.wait_for([](const StatusMessage& m) { return m.source == "PARENT"; }));
  // The parent worker sends just this one message, so the last one received is the child's pid.
  const pid_t child = static_cast<pid_t>(std::stol(run.got.back().message));
  ASSERT_GT(child, 0);
  // Signal 0 is not delivered and only asks whether the process exists: the child must be alive
  // before its parent dies, or its end would prove nothing.
  ASSERT_EQ(::kill(child, 0), 0);
  // SIGKILL cannot be caught, so the parent has no chance to stop its child first.
  parent->kill();
  ASSERT_TRUE(parent->wait(10s));
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  int st = 0;
  pid_t r = 0;
  // With WNOHANG, 0 means still running. The child's pid (ended) or -1 (failed) leaves the loop at
  // once.
  while ((r = ::waitpid(child, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    sleep_ms(5);
  }
  // An overdue child is killed and reaped before the ASSERT below can leave the test, so a failure
  // leaves no process behind. As r stays 0, that ASSERT still fails, and this kill is not mistaken
  // for the one expected.
  if (r == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &st, 0);
  }
  ASSERT_EQ(r, child) << "the orphaned worker was still running after a second";
  // A child that saw its stop would have exited normally; death by SIGKILL shows that the parent's
  // end brought it down.
  EXPECT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGKILL);
}

TEST(WorkerProcess, UnknownKindsAreRefusedBeforeAnythingStarts) {
  LiveRun run;
  std::string err;
  EXPECT_FALSE(start_worker(testing_support::TEST_BINARY_WORKER_KINDS, "no_such_kind",
                            common::Json::array(), *run.stop, run.queue, &err));
  EXPECT_EQ(err, "tipo de worker desconhecido: no_such_kind");
}

struct BadCallCase {
  std::vector<std::string> args;
  int code;
};

// Each call runs this binary for real, so the parsing, the refusal and the exit code are tested
// together.
TEST(WorkerDispatch, AMalformedWorkerCallEndsWithAnErrorNotACrash) {
  const std::string exe = platform::executable_path().string();
  const std::string me = std::to_string(::getpid());  // the parent of what run_process starts
  // A full call has the kind, the parent's pid, two handles and at most one JSON array. The bad
  // calls are refused before the handles are used, so 3 and 4 need not be open. The last two rows
  // are well formed and get as far as enter_worker, which gives the other code: 900 and 901 are
  // not handles passed to them, and the final row also names process 1 as the parent.
  const std::vector<BadCallCase> cases = {
      {{"--orvo-worker"}, kWorkerExitBadCall},
      {{"--orvo-worker", "cpu", me, "3"}, kWorkerExitBadCall},
      {{"--orvo-worker", "no_such_kind", me, "3", "4"}, kWorkerExitBadCall},
      {{"--orvo-worker", "cpu", "abc", "3", "4"}, kWorkerExitBadCall},
      {{"--orvo-worker", "cpu", me, "3", "4", "{not json"}, kWorkerExitBadCall},
      {{"--orvo-worker", "cpu", me, "3", "4", R"({"index": 0})"}, kWorkerExitBadCall},
      {{"--orvo-worker", "cpu", me, "3", "4", "[0]", "[1]"}, kWorkerExitBadCall},
      {{"--orvo-worker", "cpu", me, "900", "901", "[0]"}, kWorkerExitCannotRun},
      {{"--orvo-worker", "cpu", "1", "900", "901", "[0]"}, kWorkerExitCannotRun},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    platform::RunOptions opts;
    opts.timeout = 30s;
    const auto res = platform::run_process(argv, opts);
    // A crash or a timeout ends here, before the exit code is looked at.
    ASSERT_EQ(res.status, platform::RunResult::Status::exited) << res.error;
    EXPECT_EQ(res.exit_code, c.code) << c.args.back() << "\n" << res.err;
    // The refusal's own prefix; an entry that threw would print its kind before the colon.
    EXPECT_NE(res.err.find("worker: "), std::string::npos) << res.err;
  }
}

}  // namespace
}  // namespace orvo::engines
