// The RAM test run in this process, on real 64 MiB buffers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <sstream>

#include "common/numbers.h"
#include "engines/memory_engine.h"

namespace orvo::engines {
namespace {

// The minimum the engine accepts: four bytes less is refused in the first test below.
constexpr std::int64_t k64MiB = 67108864;

// Every record as JSON text with its timing replaced, so runs compare exactly.
struct Progress {
  std::vector<common::Json> records;
  // The returned function points at this object, so the Progress must stay in place until the run
  // is over.
  std::function<void(const RamProgress&)> fn() {
    return [this](const RamProgress& p) { records.push_back(to_json(p)); };
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto j : records) {
      if (j.contains("elapsed_s")) j["elapsed_s"] = "T";
      out.push_back(common::dump(j));
    }
    return out;
  }
  // Gives each event as "phase:pattern", or the bare phase where a record has no pattern, as with
  // "cycle_ok".
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& j : records) {
      out.push_back(j["phase"].get<std::string>() +
                    (j.contains("pattern") ? ":" + j["pattern"].get<std::string>() : ""));
    }
    return out;
  }
};

// Reads how much memory this process has locked. The kernel gives the figure in KiB, so a line
// reading 65536 kB returns 67108864. An absent or unreadable figure gives an empty result, which
// keeps "unknown" apart from "nothing locked".
std::optional<std::uint64_t> locked_bytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmLck:", 0) == 0) {
      std::istringstream f(line.substr(6));
      std::uint64_t kib = 0;
      if (f >> kib) return kib * 1024;
    }
  }
  return std::nullopt;
}

// Covers three points where a run can end before its first record: the size check, the allocation
// and the commit of the pages. Comparing the whole text also proves that these summaries have no
// "faults", "stopped" or "pinned" key.
TEST(RamRun, EarlyFailuresCarryOnlyTheirError) {
  struct Case {
    std::int64_t bytes;
    const RamFaultSeam* seam;
    const char* json;
  };
  RamFaultSeam refuse_commit;
  refuse_commit.at_commit = [] { throw std::bad_alloc(); };
  // A negative size must fail the minimum check and not turn into a huge unsigned one. The size 1
  // << 62 is 4 EiB, more than a process can map, so the allocation itself fails.
  const std::vector<Case> cases = {
      {k64MiB - 4, nullptr,
       R"J({"ok": false, "error": "alvo abaixo de 64 MB", "coverage_percent": 0.0, "passes": 0})J"},
      {-1, nullptr,
       R"J({"ok": false, "error": "alvo abaixo de 64 MB", "coverage_percent": 0.0, "passes": 0})J"},
      {std::int64_t{1} << 62, nullptr,
       R"J({"ok": false, "error": "memória insuficiente na alocação", "coverage_percent": 0.0, )J"
       R"J("passes": 0})J"},
      {k64MiB, &refuse_commit,
       R"J({"ok": false, "error": "memória insuficiente ao comitar páginas", )J"
       R"J("coverage_percent": 0.0, "passes": 0})J"},
  };
  for (const auto& c : cases) {
    Progress progress;
    RamRunOptions o;
    o.on_progress = progress.fn();
    o.faults = c.seam;
    EXPECT_EQ(common::dump(to_json(run_memory_stress(c.bytes, o))), c.json);
    EXPECT_TRUE(progress.records.empty());
  }
}

TEST(RamRun, AQuickPassReportsEachPatternAndEndsByItself) {
  Progress progress;
  RamRunOptions o;
  o.on_progress = progress.fn();
  o.patterns.assign(QUICK_PATTERN_CYCLE.begin(), QUICK_PATTERN_CYCLE.end());
  o.max_passes = 1;
  o.pin_pages = false;
  // Three bytes over a whole number of words are cut away.
  const auto s = run_memory_stress(k64MiB + 3, o);
  const auto lines = progress.lines();
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0],
            R"J({"phase": "allocated", "pattern": "alloc", "pattern_label": "Alocação", )J"
            R"J("allocated_mb": 64.0, "pinned": false, )J"
            R"J("detail": "páginas comitadas (pin indisponível — segue sem VirtualLock)"})J");
  EXPECT_EQ(
      lines[1],
      R"J({"phase": "running", "pattern": "solid0", "pattern_label": "Sólido 0x00", )J"
      R"J("coverage_percent": 0.0, "pass": 1, "passes": 0, "errors": 0, "allocated_mb": 64.0})J");
  // Coverage grows by 100 with each pattern that ends, while "passes" stays 0 until the whole
  // cycle is done.
  EXPECT_EQ(
      lines[2],
      R"J({"phase": "pass_ok", "pattern": "solid0", "pattern_label": "Sólido 0x00", )J"
      R"J("coverage_percent": 100.0, "pass": 1, "passes": 0, "errors": 0, "elapsed_s": "T", )J"
      R"J("allocated_mb": 64.0})J");
  EXPECT_EQ(
      lines[9],
      R"J({"phase": "running", "pattern": "random", "pattern_label": "Aleatório", )J"
      R"J("coverage_percent": 400.0, "pass": 1, "passes": 0, "errors": 0, "allocated_mb": 64.0})J");
  EXPECT_EQ(
      lines[11],
      R"J({"phase": "cycle_ok", "coverage_percent": 500.0, "pass": 1, "passes": 1, "errors": 0})J");
  // Reaching max_passes also sets "stopped" to true, so this key alone does not show that a stop
  // was requested.
  EXPECT_EQ(
      common::dump(to_json(s)),
      R"J({"ok": true, "error": null, "coverage_percent": 500.0, "passes": 1, "faults": [], )J"
      R"J("stopped": true, "imc_stress": null, "pinned": false})J");
}

TEST(RamRun, ALockedBufferStaysLockedForTheTestAndIsUnlockedAfter) {
  const auto before = locked_bytes();
  ASSERT_TRUE(before);
  std::optional<std::uint64_t> during;
  std::optional<bool> pinned;
  std::string detail;
  RamRunOptions o;
  // The lock must be measured while the buffer exists; by the time run_memory_stress returns, it
  // has been released.
  o.on_progress = [&](const RamProgress& p) {
    if (p.phase != "allocated") return;
    during = locked_bytes();
    pinned = p.pinned;
    detail = p.detail.value_or("");
  };
  o.patterns = {"solid1"};
  o.max_passes = 1;
  const auto s = run_memory_stress(k64MiB, o);
  ASSERT_TRUE(pinned && during);
  EXPECT_EQ(s.pinned, *pinned);
  // Either outcome is accepted, since the lock limit depends on the account; flag, detail text and
  // kernel figure must agree.
  if (*pinned) {
    EXPECT_EQ(detail, "páginas comitadas + pin");
    EXPECT_GE(*during, *before + static_cast<std::uint64_t>(k64MiB));
  } else {
    // An unprivileged account may lock far less than 64 MiB.
    EXPECT_EQ(detail, "páginas comitadas (pin indisponível — segue sem VirtualLock)");
  }
  // The run must give back exactly what it locked and leave earlier locks alone.
  EXPECT_EQ(locked_bytes(), before);
}

TEST(RamRun, HuntingGoesOnPastFaultsAndEachPassWritesOtherWords) {
  Progress progress;
  RamFaultSeam seam;
  seam.after_write = [](std::string_view pattern, int, std::span<std::uint32_t> buf) {
    // Flips bit 8 of word 21 after the pattern is written. XOR makes the word wrong whatever the
    // pattern put there, and 21 words of 4 bytes give the offset 84 expected below.
    if (pattern == "mod20") buf[21] ^= 0x100u;
  };
  RamRunOptions o;
  o.on_progress = progress.fn();
  o.patterns = {"solid0", "mod20", "solid1"};
  o.max_passes = 2;
  o.continue_on_error = true;
  o.pin_pages = false;
  o.worker_id = 1;
  o.faults = &seam;
  const auto s = run_memory_stress(k64MiB, o);
  EXPECT_EQ(progress.phases(),
            (std::vector<std::string>{
                "allocated:alloc", "running:solid0", "pass_ok:solid0", "running:mod20",
                "fault:mod20", "fault_continue:mod20", "running:solid1", "pass_ok:solid1",
                "cycle_ok", "running:solid0", "pass_ok:solid0", "running:mod20", "fault:mod20",
                "fault_continue:mod20", "running:solid1", "pass_ok:solid1", "cycle_ok"}));
  // Record 4 is the first fault. Coverage is still 100.0 there and becomes 200.0 with
  // "fault_continue" in record 5, when the faulty pattern is counted. Record 12 is the second
  // cycle's fault, and the error count runs on.
  const auto& fault_rec = progress.records[4];
  EXPECT_EQ(fault_rec["coverage_percent"], 100.0);
  EXPECT_EQ(fault_rec["errors"], 1);
  EXPECT_EQ(fault_rec["fault"]["offset_bytes"], 84);
  EXPECT_TRUE(fault_rec.contains("elapsed_s"));
  EXPECT_FALSE(fault_rec.contains("allocated_mb"));
  EXPECT_EQ(progress.records[5]["coverage_percent"], 200.0);
  EXPECT_EQ(progress.records[5]["errors"], 1);
  EXPECT_EQ(progress.records[12]["errors"], 2);

  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.error, "falha de verificação");
  EXPECT_EQ(s.coverage_percent, 600.0);
  EXPECT_EQ(s.passes, 2);
  EXPECT_EQ(s.stopped, true);
  ASSERT_TRUE(s.faults);
  ASSERT_EQ(s.faults->size(), 2u);
  // Worker 1's seed, then the same seed XOR the completed passes.
  const std::uint32_t seed = 0x9EF78657u;
  // The first fault expects 0x2A4332E3 and the second 0x2A4332E2. The last bit differs because one
  // pass was complete by then, so a word left over from the first cycle would not match.
  EXPECT_EQ((*s.faults)[0].expected_dec, 0xA5A5A5A5u ^ seed ^ 0x11111111u);
  EXPECT_EQ((*s.faults)[1].expected_dec, 0xA5A5A5A5u ^ (seed ^ 1u) ^ 0x11111111u);
}

TEST(RamRun, WithoutContinueTheFirstFaultEndsTheTest) {
  Progress progress;
  RamFaultSeam seam;
  seam.after_write = [](std::string_view pattern, int, std::span<std::uint32_t> buf) {
    if (pattern == "checker") buf[4] = 0x55555555u;
  };
  RamRunOptions o;
  o.on_progress = progress.fn();
  o.patterns = {"solid0", "checker", "solid1"};
  o.pin_pages = false;
  o.faults = &seam;
  const auto s = run_memory_stress(k64MiB, o);
  EXPECT_EQ(progress.phases(),
            (std::vector<std::string>{"allocated:alloc", "running:solid0", "pass_ok:solid0",
                                      "running:checker", "fault:checker"}));
  // Coverage counts solid0 alone, because the pattern that ended the run adds nothing. The summary
  // names the "last_pattern" and has no "stopped" key.
  EXPECT_EQ(
      common::dump(to_json(s)),
      R"J({"ok": false, "error": "falha de verificação", "coverage_percent": 100.0, )J"
      R"J("passes": 0, "faults": [{"pattern": "checker", "offset_bytes": 16, "offset_mb": 0.0, )J"
      R"J("address": "0x00000010", "offset_readable": "16 B · 0.000 MB · addr 0x00000010", )J"
      R"J("expected": "0xAAAAAAAA", "got": "0x55555555", "expected_dec": 2863311530, )J"
      R"J("got_dec": 1431655765, "xor": "0xFFFFFFFF", "detail": "célula par divergente"}], )J"
      R"J("last_pattern": "checker", "imc_stress": null, "pinned": false})J");
}

TEST(RamRun, RunningOutOfMemoryInAPatternNamesIt) {
  RamFaultSeam seam;
  seam.after_write = [](std::string_view pattern, int, std::span<std::uint32_t>) {
    // The throw comes in the third pattern, after two were verified, hence the coverage of 200.0.
    // The engine turns it into a summary itself.
    if (pattern == "address") throw std::bad_alloc();
  };
  RamRunOptions o;
  o.patterns = {"solid0", "solid1", "address"};
  o.pin_pages = false;
  o.faults = &seam;
  EXPECT_EQ(common::dump(to_json(run_memory_stress(k64MiB, o))),
            R"J({"ok": false, "error": "memória insuficiente no padrão address", )J"
            R"J("coverage_percent": 200.0, "passes": 0, "faults": [], "last_pattern": "address", )J"
            R"J("detail": "std::bad_alloc", "imc_stress": null, "pinned": false})J");
}

TEST(RamRun, AStopCutsThePatternUnderWayShortAndEndsWell) {
  int running = 0;
  Progress progress;
  RamRunOptions o;
  // The stop reads a counter that the progress callback raises, so it comes at a known point and
  // not after a set time. No patterns are given, and the default cycle starts with solid0, solid1
  // and checker.
  o.stop = [&] { return running >= 3; };
  o.on_progress = [&](const RamProgress& p) {
    if (p.phase == "running") ++running;  // the stop comes while the third pattern runs
    progress.fn()(p);
  };
  o.pin_pages = false;
  const auto s = run_memory_stress(k64MiB, o);
  EXPECT_EQ(progress.phases(),
            (std::vector<std::string>{"allocated:alloc", "running:solid0", "pass_ok:solid0",
                                      "running:solid1", "pass_ok:solid1", "running:checker"}));
  // A stop is no failure, so "ok" stays true. The cut pattern adds no coverage, and no cycle was
  // completed.
  EXPECT_EQ(
      common::dump(to_json(s)),
      R"J({"ok": true, "error": null, "coverage_percent": 200.0, "passes": 0, "faults": [], )J"
      R"J("stopped": true, "imc_stress": null, "pinned": false})J");
}

TEST(RamRun, AStopInTheLoadPhaseEndsBeforeAnyPattern) {
  Progress progress;
  bool stop = false;
  RamRunOptions o;
  o.stop = [&] { return stop; };
  o.on_progress = [&](const RamProgress& p) {
    // The flag goes up with the first record of the load phase, before a product is counted. The
    // phase then reports 0 ops, yet not as skipped.
    if (p.phase == "imc_stress") stop = true;
    progress.fn()(p);
  };
  o.imc_stress = true;
  o.pin_pages = false;
  const auto s = run_memory_stress(k64MiB, o);
  EXPECT_EQ(progress.phases(),
            (std::vector<std::string>{"allocated:alloc", "imc_stress:imc_stress"}));
  EXPECT_EQ(
      progress.lines()[1],
      R"J({"phase": "imc_stress", "pattern": "imc_stress", "pattern_label": "IMC / bandwidth", )J"
      R"J("detail": "saturando IMC/bandwidth (não prova módulo)"})J");
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.coverage_percent, 0.0);
  EXPECT_EQ(s.passes, 0);
  ASSERT_TRUE(s.imc_stress);
  EXPECT_FALSE(s.imc_stress->skipped);
  EXPECT_EQ(s.imc_stress->ops, 0);
}

TEST(RamImcPhase, LoadsForAtLeastASecondAndReportsEveryFourthProduct) {
  std::vector<RamProgress> got;
  const auto r = run_imc_bandwidth_stress(
      {.duration_s = 0.0, .on_progress = [&](const RamProgress& p) { got.push_back(p); }});
  ASSERT_TRUE(r.ops);
  EXPECT_GE(*r.ops, 4);
  EXPECT_GE(r.elapsed_s, 1.0);
  EXPECT_FALSE(r.skipped);
  EXPECT_EQ(common::dump(to_json(r)).find(R"J({"ok": true, "skipped": false, "ops": )J"), 0u);
  EXPECT_EQ(r.note,
            "fase IMC/bandwidth concluída — stress térmico/throughput, não veredito escrito≠lido");
  // One record opens the phase and one follows every fourth product, so 10 products give 1 + 10 /
  // 4 = 3 records. Record i then speaks of 4 × i ops.
  ASSERT_EQ(got.size(), static_cast<std::size_t>(1 + *r.ops / 4));
  EXPECT_FALSE(got[0].elapsed_s);
  double last = 0.0;
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].detail, fmt::format("ops={} · não é FAIL de DIMM", 4 * i));
    ASSERT_TRUE(got[i].elapsed_s);
    EXPECT_GE(*got[i].elapsed_s, last);
    last = *got[i].elapsed_s;
  }
}

TEST(RamSeed, EachWorkerGetsItsOwnSeedKeptWhole) {
  // The three values follow index × 0x9E3779B9 XOR 0xC0FFEE. For index 2 the product is
  // 0x13C6EF372, which needs 33 bits, so a seed cut to 32 bits would fail the last check.
  EXPECT_EQ(ram_seed(0), 0xC0FFEEu);
  EXPECT_EQ(ram_seed(1), 0x9EF78657u);
  EXPECT_EQ(ram_seed(2), 0x13C6EF372ull ^ 0xC0FFEEull);
}

}  // namespace
}  // namespace orvo::engines
