// The RAM worker: its messages and journal lines in this process, then as real worker processes
// started from this test binary (testing/worker_test_main.cpp), two of them test kinds that wrap
// the worker with a spoiled word or an address-space limit.
#include "engines/memory_worker.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <new>
#include <set>
#include <thread>

#include "engines/testing/live_run.h"
#include "engines/testing/payload_round_trip.h"
#include "engines/testing/worker_test_kinds.h"

namespace orvo::engines {
namespace testing_support {

// [headroom bytes, the worker's own arguments...]: caps this process's address space at its
// present size plus the headroom, then runs the worker.
void limited_ram_worker(WorkerContext& ctx) {
  const auto& a = ctx.args;
  const auto headroom = a.size() > 0 && a[0].is_number_unsigned() ? a[0].get<std::uint64_t>() : 0;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  // The first field of statm is the process's whole address space in pages. With 50000 pages of
  // 4096 bytes and 268435456 bytes of headroom, the soft limit becomes 473235456.
  statm >> pages;
  const rlimit lim{static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE) + headroom), RLIM_INFINITY};
  // Zero pages means the size could not be read. The limit would then be the headroom alone,
  // without what is already in use, so the wrapper reports an error and does not start the worker.
  if (pages == 0 || ::setrlimit(RLIMIT_AS, &lim) != 0) {
    notify(ctx.queue, StatusKind::error, "TEST", "limite de endereçamento recusado");
    return;
  }
  // Drops the headroom so that the worker's arguments move back to their positions from 0. An
  // empty array is handled apart because begin() + 1 would lie past its end.
  const common::Json rest(a.size() > 1 ? common::Json(a.begin() + 1, a.end())
                                       : common::Json::array());
  memory_worker(ctx.stop, ctx.queue, parse_memory_worker_args(rest), ctx.journal);
}

}  // namespace testing_support

namespace {

using namespace std::chrono_literals;
constexpr std::int64_t k64MiB = 67108864;

// Writes a message as "kind|source|text", for example "stopped|RAM 1|finalizado", so that tests
// can compare whole runs as plain strings.
std::string line_of(const StatusMessage& m) {
  std::string text = m.message;
  // Timings differ from run to run.
  if (auto j = common::parse_json(text); j && j->is_object() && j->contains("elapsed_s")) {
    (*j)["elapsed_s"] = "T";
    text = common::dump(*j);
  }
  return std::string(status_kind_name(m.kind)) + "|" + m.source + "|" + text;
}

// Takes the queue's place when the worker's body runs inside the test. `also` is called from
// within put, so a test can raise its stop at a chosen message. As put is noexcept, an exception
// out of `also` would end the process.
struct Recorder final : StatusSink {
  std::vector<StatusMessage> got;
  std::function<void(const StatusMessage&)> also;
  void put(const StatusMessage& m) noexcept override {
    got.push_back(m);
    if (also) also(m);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& m : got) out.push_back(line_of(m));
    return out;
  }
  std::vector<std::string> of(StatusKind kind) const {
    std::vector<std::string> out;
    for (const auto& m : got) {
      if (m.kind == kind) out.push_back(m.message);
    }
    return out;
  }
};

std::vector<std::string> keys(std::initializer_list<const char*> k) { return {k.begin(), k.end()}; }

// Follows one hunting run through both outputs, the journal and the queue. The fault reaches the
// queue once as an error; the summary's own error text is not sent again, because the fault
// already was.
TEST(MemoryWorker, JournalsEveryStepAndRelaysAFaultAsOneError) {
  Recorder q;
  std::vector<std::string> journal;
  RamFaultSeam seam;
  seam.after_write = [](std::string_view p, int, std::span<std::uint32_t> buf) {
    if (p == "checker") buf[4] = 0x55555555u;
  };
  // Index 0 gives the source "RAM 1", and the hold of -2.0 is raised to 0, which the first journal
  // line shows as 0.0s. The limit of one pass ends the run, since this stop stays false.
  memory_worker([] { return false; }, q,
                {0, k64MiB, -2.0, keys({"solid0", "checker"}), 1, true, false, false},
                [&](std::string_view l) { journal.emplace_back(l); }, &seam);
  const std::string falha =
      "FALHA Xadrez AAAA @ 16 B · 0.000 MB · addr 0x00000010 esperava 0xAAAAAAAA obteve "
      "0x55555555 xor 0xFFFFFFFF";
  // The size 0.06 is 67108864 / 1073741824 = 0.0625 at two decimals. Coverage reaches 200.0% with
  // the faulty pattern included, because the run continues past it.
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "RAM 1: início · 0.06 GiB · bitfade=0.0s · max_passes=1 · continue=True · "
                         "imc=False · pin=False",
                         "RAM 1: páginas comitadas (pin indisponível — segue sem VirtualLock)",
                         "RAM 1: padrão Sólido 0x00 · cobertura 0.0% · pass 1",
                         "RAM 1: OK Sólido 0x00 · cobertura 100.0%",
                         "RAM 1: padrão Xadrez AAAA · cobertura 100.0% · pass 1",
                         "RAM 1: " + falha,
                         "RAM 1: falha mapeada — continua (Caça) · erros=1",
                         "RAM 1: ciclo OK · passes=1 · cobertura 200.0%",
                         "RAM 1: fim · ok=False · cobertura=200.0% · passes=1",
                     }));
  EXPECT_EQ(q.of(StatusKind::error), std::vector<std::string>{falha});
  EXPECT_EQ(q.of(StatusKind::metric),
            (std::vector<std::string>{"OK Sólido 0x00 · cobertura 100.0%",
                                      "Pass 1 completo · cobertura 200.0%"}));
  ASSERT_GE(q.got.size(), 2u);
  EXPECT_EQ(q.got[q.got.size() - 2].kind, StatusKind::ram_summary);
  EXPECT_EQ(line_of(q.got.back()), "stopped|RAM 1|finalizado");
}

// Compares two ways to fail without a fault. The engine catches bad_alloc itself and keeps what
// was done, so the 100.0 from solid0 remains. A runtime_error passes through the engine to the
// worker's own handler, which reports a fresh summary with 0.0 and no fault list.
TEST(MemoryWorker, FailuresWithoutFaultsAreSentOnceAfterTheSummary) {
  struct Case {
    std::function<void()> in_solid1;
    std::string summary;
    std::string error;
    std::string journal;  // a line the journal must hold
  };
  const std::vector<Case> cases = {
      {[] { throw std::bad_alloc(); },
       R"J({"ok": false, "error": "memória insuficiente no padrão solid1", "coverage_percent": 100.0, )J"
       R"J("passes": 0, "faults": [], "last_pattern": "solid1", "detail": "std::bad_alloc", )J"
       R"J("imc_stress": null, "pinned": false})J",
       "memória insuficiente no padrão solid1",
       "RAM 4: fim · ok=False · cobertura=100.0% · passes=0"},
      {[] { throw std::runtime_error("pane"); },
       R"J({"ok": false, "error": "erro interno no worker RAM: pane", "coverage_percent": 0.0, )J"
       R"J("passes": 0})J",
       "erro interno no worker RAM: pane", "RAM 4: CRASH worker — pane"},
  };
  for (const auto& c : cases) {
    Recorder q;
    std::vector<std::string> journal;
    RamFaultSeam seam;
    seam.after_write = [&](std::string_view p, int, std::span<std::uint32_t>) {
      if (p == "solid1") c.in_solid1();
    };
    memory_worker([] { return false; }, q,
                  {3, k64MiB, 1.0, keys({"solid0", "solid1"}), std::nullopt, false, false, false},
                  [&](std::string_view l) { journal.emplace_back(l); }, &seam);
    const auto lines = q.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "ram_summary|RAM 4|" + c.summary);
    EXPECT_EQ(lines[lines.size() - 2], "error|RAM 4|" + c.error);
    EXPECT_EQ(lines[lines.size() - 1], "stopped|RAM 4|finalizado");
    EXPECT_EQ(q.of(StatusKind::error).size(), 1u);
    EXPECT_NE(std::find(journal.begin(), journal.end(), c.journal), journal.end()) << c.journal;
  }
}

TEST(MemoryWorker, TheLoadPhaseIsJournalledAndAStopThereEndsWell) {
  bool stop = false;
  Recorder q;
  q.also = [&](const StatusMessage& m) {
    // Raises the flag the engine polls as soon as a load phase record is on the queue. The worker
    // sends that record before it writes the journal line, so the line at index 2 is still there
    // after the stop.
    if (m.message.find(R"J("phase": "imc_stress")J") != std::string::npos) stop = true;
  };
  std::vector<std::string> journal;
  memory_worker([&] { return stop; }, q, {0, k64MiB, 1.0, std::nullopt, 2, false, true, false},
                [&](std::string_view l) { journal.emplace_back(l); });
  ASSERT_GE(journal.size(), 3u);
  EXPECT_EQ(journal[2], "RAM 1: saturando IMC/bandwidth (não prova módulo)");
  const auto summary = q.of(StatusKind::ram_summary);
  ASSERT_EQ(summary.size(), 1u);
  const auto j = *common::parse_json(summary[0]);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["coverage_percent"], 0.0);
  EXPECT_EQ(j["imc_stress"]["ops"], 0);
  EXPECT_TRUE(q.of(StatusKind::error).empty());
}

// Checks both directions with the same values, then the defaults: a missing pattern list and pass
// limit travel as null, so the later values keep their positions.
TEST(MemoryWorkerArgs, TravelAsPositionalJsonAndReadTolerantly) {
  const MemoryWorkerArgs full{2, 805306368, 60.0, keys({"solid0", "march"}), 2, false, true, true};
  const auto j = memory_worker_args(full);
  EXPECT_EQ(common::dump(j),
            R"J([2, 805306368, 60.0, ["solid0", "march"], 2, false, true, true])J");
  const auto back = parse_memory_worker_args(j);
  EXPECT_EQ(back.index, 2);
  EXPECT_EQ(back.allocation, 805306368);
  EXPECT_EQ(back.bitfade_s, 60.0);
  EXPECT_EQ(back.patterns, keys({"solid0", "march"}));
  EXPECT_EQ(back.max_passes, 2);
  EXPECT_TRUE(back.imc_stress);
  EXPECT_EQ(common::dump(memory_worker_args({})),
            R"J([0, 0, 1.0, null, null, false, false, true])J");

  struct Case {
    const char* json;
    int index;
    std::int64_t allocation;
    double bitfade;
    std::optional<int> max_passes;
    bool pin;
  };
  // The object has no positions and yields the defaults. In the fourth row -1 is outside the index
  // range, the strings are no numbers and 0 is no boolean, so pin_pages stays true. In the last
  // row the allocation exceeds 64 bits and the pass limit 32 bits; both fall back, while the
  // values after them are still read.
  for (const Case& c : std::vector<Case>{
           {"[]", 0, 0, 1.0, std::nullopt, true},
           {R"J({"index": 3})J", 0, 0, 1.0, std::nullopt, true},
           {R"J([1, 70000000, 5])J", 1, 70000000, 5.0, std::nullopt, true},
           {R"J([-1, "70000000", "x", "solid0", "2", 1, 0, 0])J", 0, 0, 1.0, std::nullopt, true},
           {R"J([1, 99999999999999999999, -3.5, [1, "walk1"], 99999999999, true, true, false])J", 1,
            0, -3.5, std::nullopt, false},
       }) {
    const auto a = parse_memory_worker_args(*common::parse_json(c.json));
    EXPECT_EQ(a.index, c.index) << c.json;
    EXPECT_EQ(a.allocation, c.allocation) << c.json;
    EXPECT_EQ(a.bitfade_s, c.bitfade) << c.json;
    EXPECT_EQ(a.max_passes, c.max_passes) << c.json;
    EXPECT_EQ(a.pin_pages, c.pin) << c.json;
  }
  // Entries that are no strings are dropped singly, so the list keeps "walk1" instead of being
  // refused whole.
  EXPECT_EQ(
      parse_memory_worker_args(*common::parse_json(R"J([0, 1, 1, [1, "walk1", null]])J")).patterns,
      keys({"walk1"}));
}

// ---- real worker processes ----------------------------------------------------------------------

struct LiveRun : testing_support::LiveRun {
  std::unique_ptr<platform::WorkerProcess> worker;

  // Hides the base's start and keeps the process it returns. Callers must stop on false, because
  // finish uses the pointer without a check.
  bool start(std::string_view kind, const common::Json& args) {
    worker = testing_support::LiveRun::start(kind, args);
    return worker != nullptr;
  }
  // Waits for the worker's end; true when it exited by itself with code 0.
  bool finish(std::chrono::milliseconds timeout = 120s) {
    if (!worker->wait(timeout)) return false;
    // Draining after the worker's end picks up its last messages, "finalizado" among them. A drain
    // before the wait could miss them.
    for (auto& m : queue->drain()) got.push_back(std::move(m));
    const auto end = worker->end();
    return end && !end->signaled && end->code == 0;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& m : got) out.push_back(line_of(m));
    return out;
  }
  std::vector<std::string> of(StatusKind kind) const {
    std::vector<std::string> out;
    for (const auto& m : got) {
      if (m.kind == kind) out.push_back(m.message);
    }
    return out;
  }
  std::optional<common::Json> summary() const {
    const auto s = of(StatusKind::ram_summary);
    // No summary and more than one both give an empty result, so a test that asserts on it also
    // proves that exactly one was sent.
    return s.size() == 1 ? common::parse_json(s[0]) : std::nullopt;
  }
};

// Builds a condition for wait_for and count_if. The views are copied but not their text, so pass
// literals or strings that live longer. A record without a pattern, such as "cycle_ok", compares
// as the empty string.
auto progress_is(std::string_view phase, std::string_view pattern) {
  return [phase, pattern](const StatusMessage& m) {
    if (m.kind != StatusKind::ram_progress) return false;
    const auto j = common::parse_json(m.message);
    return j && (*j)["phase"] == phase && j->value("pattern", "") == pattern;
  };
}

TEST(MemoryWorkerProcess, AQuickWorkerRunsItsFivePatternsOnceAndEndsByItself) {
  LiveRun run;
  ASSERT_TRUE(run.start(kMemoryWorkerKind,
                        memory_worker_args({0, k64MiB, 1.0,
                                            std::vector<std::string>(QUICK_PATTERN_CYCLE.begin(),
                                                                     QUICK_PATTERN_CYCLE.end()),
                                            1, false, false, false})));
  ASSERT_TRUE(run.finish());
  // Holds the whole run in order: 2 messages at the start, 3 for each of 5 patterns and 4 at the
  // end, 21 in all. Coverage in "running" is the state before the pattern and in "pass_ok" the
  // state after it, so the loop raises cov by 100 between the two.
  std::vector<std::string> want = {
      "ready|RAM 1|0.06 GB · padrões de bits · verificação total",
      R"J(ram_progress|RAM 1|{"phase": "allocated", "pattern": "alloc", "pattern_label": "Alocação", )J"
      R"J("allocated_mb": 64.0, "pinned": false, )J"
      R"J("detail": "páginas comitadas (pin indisponível — segue sem VirtualLock)"})J"};
  const std::pair<const char*, const char*> patterns[] = {{"solid0", "Sólido 0x00"},
                                                          {"solid1", "Sólido 0xFF"},
                                                          {"checker", "Xadrez AAAA"},
                                                          {"address", "Endereço"},
                                                          {"random", "Aleatório"}};
  int cov = 0;
  for (const auto& [key, label] : patterns) {
    want.push_back(fmt::format(
        R"J(ram_progress|RAM 1|{{"phase": "running", "pattern": "{}", "pattern_label": "{}", )J"
        R"J("coverage_percent": {}.0, "pass": 1, "passes": 0, "errors": 0, "allocated_mb": 64.0}})J",
        key, label, cov));
    cov += 100;
    want.push_back(fmt::format(
        R"J(ram_progress|RAM 1|{{"phase": "pass_ok", "pattern": "{}", "pattern_label": "{}", )J"
        R"J("coverage_percent": {}.0, "pass": 1, "passes": 0, "errors": 0, "elapsed_s": "T", )J"
        R"J("allocated_mb": 64.0}})J",
        key, label, cov));
    want.push_back(fmt::format("metric|RAM 1|OK {} · cobertura {}.0%", label, cov));
  }
  want.push_back(
      R"J(ram_progress|RAM 1|{"phase": "cycle_ok", "coverage_percent": 500.0, "pass": 1, )J"
      R"J("passes": 1, "errors": 0})J");
  want.push_back("metric|RAM 1|Pass 1 completo · cobertura 500.0%");
  want.push_back(
      R"J(ram_summary|RAM 1|{"ok": true, "error": null, "coverage_percent": 500.0, "passes": 1, )J"
      R"J("faults": [], "stopped": true, "imc_stress": null, "pinned": false})J");
  want.push_back("stopped|RAM 1|finalizado");
  EXPECT_EQ(run.lines(), want);
  EXPECT_FALSE(run.stop->is_set());
}

TEST(MemoryWorkerProcess, AStopDuringTheThirdPatternLeavesTwoPatternsCounted) {
  LiveRun run;
  ASSERT_TRUE(run.start(kMemoryWorkerKind,
                        memory_worker_args({1, k64MiB, 30.0, keys({"solid0", "solid1", "bitfade"}),
                                            std::nullopt, false, false, false})));
  // The stop is set once the worker reports that bitfade is running, so two patterns are surely
  // done. The shorter limit on finish then fails the test if the hold is waited out.
  ASSERT_TRUE(run.wait_for(progress_is("running", "bitfade")));
  run.stop->set();
  ASSERT_TRUE(run.finish(20s));  // long before the 30 s hold is over
  for (const auto& l : run.lines())
    EXPECT_EQ(l.find(R"J("phase": "pass_ok", "pattern": "bitfade")J"), std::string::npos);
  EXPECT_TRUE(run.of(StatusKind::error).empty());
  const auto s = run.summary();
  ASSERT_TRUE(s);
  EXPECT_EQ(
      common::dump(*s),
      R"J({"ok": true, "error": null, "coverage_percent": 200.0, "passes": 0, "faults": [], )J"
      R"J("stopped": true, "imc_stress": null, "pinned": false})J");
  EXPECT_EQ(run.lines().back(), "stopped|RAM 2|finalizado");
}

TEST(MemoryWorkerProcess, AHuntWorkerMapsAFaultAndGoesOn) {
  LiveRun run;
  // The wrapper kind takes the pattern and the index of the word to spoil ahead of the worker's
  // own eight arguments. This list of a string and a number becomes a JSON array.
  common::Json args = {"mod20", 21};
  for (const auto& v : memory_worker_args(
           {0, k64MiB, 0.0,
            std::vector<std::string>(HUNT_PATTERN_CYCLE.begin(), HUNT_PATTERN_CYCLE.end()),
            std::nullopt, true, false, true})) {
    args.push_back(v);
  }
  ASSERT_TRUE(run.start("test_ram_spoiled", args));
  // No pass limit is given, so the run needs the stop set below. "stride" is awaited because it
  // runs after mod20, by when the fault has been found, reported and passed over.
  ASSERT_TRUE(run.wait_for(progress_is("running", "stride")));
  run.stop->set();
  ASSERT_TRUE(run.finish());

  // Worker 0 has the seed 0xC0FFEE, and no pass is complete yet to change it, so the word is
  // 0xB4744B5A and the spoiled one 0xB4744B5B. Word 21 lies at byte 84, which is 0x54.
  const std::uint32_t expected = 0xA5A5A5A5u ^ 0xC0FFEEu ^ 0x11111111u;
  const std::string falha = fmt::format(
      "FALHA Módulo-20 @ 84 B · 0.000 MB · addr 0x00000054 esperava 0x{:08X} obteve "
      "0x{:08X} xor 0x00000001",
      expected, expected ^ 1u);
  EXPECT_EQ(run.of(StatusKind::error), std::vector<std::string>{falha});
  const auto lines = run.lines();
  const auto fault_at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(R"J("phase": "fault", "pattern": "mod20")J") != std::string::npos;
  });
  ASSERT_NE(fault_at, lines.end());
  // Nine patterns come before mod20, hence 900.0 at the fault and 1000.0 once the run goes on.
  EXPECT_NE(fault_at->find(R"J("coverage_percent": 900.0, "pass": 1, "passes": 0, "errors": 1, )J"
                           R"J("fault": {"pattern": "mod20", "offset_bytes": 84)J"),
            std::string::npos);
  EXPECT_EQ(*(fault_at + 1), "error|RAM 1|" + falha);
  EXPECT_EQ(
      *(fault_at + 2),
      R"J(ram_progress|RAM 1|{"phase": "fault_continue", "pattern": "mod20", )J"
      R"J("pattern_label": "Módulo-20", "coverage_percent": 1000.0, "pass": 1, "passes": 0, )J"
      R"J("errors": 1, "elapsed_s": "T", "allocated_mb": 64.0})J");
  const auto s = run.summary();
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["ok"], false);
  EXPECT_EQ((*s)["error"], "falha de verificação");
  EXPECT_EQ((*s)["stopped"], true);
  ASSERT_EQ((*s)["faults"].size(), 1u);
  EXPECT_EQ((*s)["faults"][0]["pattern"], "mod20");
  EXPECT_EQ((*s)["faults"][0]["got"], fmt::format("0x{:08X}", expected ^ 1u));
  EXPECT_EQ(run.lines().back(), "stopped|RAM 1|finalizado");
  EXPECT_EQ(testing_support::expect_payloads_read_back(run.got),
            (std::set<StatusKind>{StatusKind::ram_progress, StatusKind::ram_summary}));
}

TEST(MemoryWorkerProcess, ACompleteWorkerStopsAtItsFirstFault) {
  LiveRun run;
  // Word 3 lies at byte 12, printed as 0x0000000c. No pattern list is given, so the default cycle
  // runs: solid0 passes, solid1 fails, and the limit of two passes is not reached.
  common::Json args = {"solid1", 3};
  for (const auto& v : memory_worker_args({2, k64MiB, 60.0, std::nullopt, 2, false, true, true})) {
    args.push_back(v);
  }
  ASSERT_TRUE(run.start("test_ram_spoiled", args));
  ASSERT_TRUE(run.finish());  // by itself, after the 8 s load phase and two patterns

  const std::string falha =
      "FALHA Sólido 0xFF @ 12 B · 0.000 MB · addr 0x0000000c esperava 0xFFFFFFFF obteve "
      "0xFFFFFFFE xor 0x00000001";
  EXPECT_EQ(run.of(StatusKind::error), std::vector<std::string>{falha});
  const auto s = run.summary();
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["ok"], false);
  EXPECT_EQ((*s)["error"], "falha de verificação");
  EXPECT_EQ((*s)["coverage_percent"], 100.0);
  EXPECT_EQ((*s)["last_pattern"], "solid1");
  // A run ended by its fault has no "stopped" key, unlike the hunting run above, which went on
  // until it was stopped.
  EXPECT_FALSE(s->contains("stopped"));
  ASSERT_EQ((*s)["faults"].size(), 1u);
  const auto& imc = (*s)["imc_stress"];
  EXPECT_EQ(imc["skipped"], false);
  EXPECT_GE(imc["elapsed_s"].get<double>(), 8.0);
  EXPECT_GT(imc["ops"].get<long>(), 0);
  EXPECT_TRUE(imc.contains("note"));
  EXPECT_TRUE((*s)["pinned"].is_boolean());

  const auto lines = run.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.end()[-3], "error|RAM 3|" + falha);  // sent when found, not again after
  EXPECT_EQ(lines.end()[-2].rfind("ram_summary|RAM 3|", 0), 0u);
  EXPECT_EQ(lines.end()[-1], "stopped|RAM 3|finalizado");
  const auto imc_records =
      std::count_if(run.got.begin(), run.got.end(), progress_is("imc_stress", "imc_stress"));
  // One record opens the load phase and more follow as products are made, so a phase of 8 s must
  // give at least two.
  EXPECT_GE(imc_records, 2);
  EXPECT_EQ(testing_support::expect_payloads_read_back(run.got),
            (std::set<StatusKind>{StatusKind::ram_progress, StatusKind::ram_summary}));
}

// 52428800 bytes are 50 MiB, under the minimum. The worker returns before "ready", so there is no
// summary and no "finalizado" either, yet the process still exits with code 0.
TEST(MemoryWorkerProcess, BelowTheMinimumOnlyOneErrorIsSent) {
  LiveRun run;
  ASSERT_TRUE(
      run.start(kMemoryWorkerKind, memory_worker_args({.index = 0, .allocation = 52428800})));
  ASSERT_TRUE(run.finish());
  EXPECT_EQ(run.lines(),
            std::vector<std::string>{"error|RAM 1|pouca memória livre para o alvo configurado"});
}

// The value -5.0 travels unchanged in the arguments and is raised to 0 in memory_worker. The
// engine still holds for at least 0.2 s, which is the lower bound checked here.
TEST(MemoryWorkerProcess, ANegativeBitFadeHoldsTheShortestHold) {
  LiveRun run;
  ASSERT_TRUE(run.start(kMemoryWorkerKind, memory_worker_args({0, k64MiB, -5.0, keys({"bitfade"}),
                                                               1, false, false, false})));
  ASSERT_TRUE(run.finish());
  std::optional<double> took;
  for (const auto& m : run.got) {
    const auto j = common::parse_json(m.message);
    if (m.kind == StatusKind::ram_progress && (*j)["phase"] == "pass_ok") {
      took = (*j)["elapsed_s"].get<double>();
    }
  }
  ASSERT_TRUE(took);
  EXPECT_GE(*took, 0.2);
  EXPECT_LT(*took, 5.0);  // not the five seconds the sign was dropped from
  EXPECT_EQ(run.of(StatusKind::metric).front(), "OK Bit-fade · cobertura 100.0%");
}

TEST(MemoryWorkerProcess, AnAddressSpaceLimitIsReportedAsRunningOutOfMemory) {
  LiveRun run;
  // 256u << 20 is 268435456 bytes of headroom, a quarter of the 1 GiB the worker asks for. The u
  // makes the JSON number unsigned, the only kind limited_ram_worker accepts; otherwise the
  // headroom would be 0.
  common::Json args = {256u << 20};
  for (const auto& v :
       memory_worker_args({0, std::int64_t{1} << 30, 1.0, std::nullopt, 1, false, false, true})) {
    args.push_back(v);
  }
  ASSERT_TRUE(run.start("test_ram_limited", args));
  ASSERT_TRUE(run.finish());
  // "ready" is sent before the allocation is tried, so it stands first even here. The allocation
  // fails before any progress record, and as there are no faults, the error is sent after the
  // summary.
  EXPECT_EQ(run.lines(),
            (std::vector<std::string>{
                "ready|RAM 1|1.00 GB · padrões de bits · verificação total",
                R"J(ram_summary|RAM 1|{"ok": false, "error": "memória insuficiente na alocação", )J"
                R"J("coverage_percent": 0.0, "passes": 0})J",
                "error|RAM 1|memória insuficiente na alocação",
                "stopped|RAM 1|finalizado",
            }));
}

}  // namespace
}  // namespace orvo::engines
