/*
 * Checks a run's start at three depths: the rules that size RAM shares and word the thermal
 * question, spawn_run called directly, and a whole OrvoStressApp driven through start_test or its
 * start button. The window tests build RunRig first and hand its services to the app, so prompts,
 * sensor readings and journal sessions come from or land in the rig. start_test returns before the
 * spawner thread has reported, so these tests check the immediate state first, then spin until the
 * result is handled. The rig must outlive the app, because the service callbacks point back into
 * it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <mutex>

#include "engines/testing/worker_test_kinds.h"
#include "engines/worker_kinds.h"
#include "testing/qt_test_app.h"
#include "window/run/run_start.h"
#include "window/shell/main_window.h"
#include "window/testing/run_by_hand.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::uint64_t GiB = 1ull << 30;

using orvo::testing::spin_until;

using testing::logged;

// The worker count follows the target but is capped by what the available memory allows, and the
// shares come back in worker order.
TEST(RamShares, TheSizingExamples) {
  struct Case {
    std::uint64_t target, available;
    std::vector<std::uint64_t> shares;
  };
  // A target that six does not divide: 5376 MiB plus one byte gives a sixth of 896 MiB, and the
  // byte left over goes to the last share, so the expected last entry is 896 MiB + 1.
  const std::uint64_t odd = 7 * 768 * MiB + 1;
  const std::uint64_t sixth = odd / 6;
  const std::vector<Case> cases = {
      {6 * GiB, 8 * GiB, std::vector<std::uint64_t>(6, GiB)},
      {600 * MiB, 8 * GiB, {300 * MiB, 300 * MiB}},
      {600 * MiB, 1 * GiB, {600 * MiB}},  // by_ram allows one: never raised past it
      {300 * MiB, 8 * GiB, {300 * MiB}},  // under 512 MiB: one worker
      {odd, 16 * GiB, {sixth, sixth, sixth, sixth, sixth, odd - 5 * sixth}},
      {4 * GiB, 2 * GiB, {2 * GiB, 2 * GiB}},  // by_ram = 2 caps the count
      {GiB, 0, {GiB}},                         // nothing free reads as one worker
  };
  for (const auto& c : cases) {
    const auto got = ram_shares(c.target, c.available);
    EXPECT_EQ(got, c.shares) << c.target << " / " << c.available;
    // The shares must add up to the target to the byte, even where the target is larger than the
    // available memory, as with 4 GiB asked and 2 GiB free.
    std::uint64_t sum = 0;
    for (auto s : got) sum += s;
    EXPECT_EQ(sum, c.target);
  }
}

TEST(ThermalQuestion, AsksOutsideFiveToOneTwentyFiveWithTheRightStatus) {
  struct Case {
    std::optional<double> temp;
    std::optional<bool> driver;
    std::string hint;
    bool admin;
    std::optional<std::string> status;
  };
  // Both ends of the range are accepted: 5.0 and 125.0 ask nothing, 4.9 and 125.1 do. With no
  // reading the cause picks the status, and a missing driver outranks missing admin rights: the
  // pawnio_missing hint with admin false still reports the driver.
  const std::vector<Case> cases = {
      {5.0, std::nullopt, "", true, std::nullopt},
      {125.0, std::nullopt, "", true, std::nullopt},
      {4.9, std::nullopt, "", true, "INATIVA"},
      {125.1, true, "", true, "INATIVA"},
      {std::nullopt, false, "", true, "SEM DRIVER (PawnIO)"},
      {std::nullopt, std::nullopt, "pawnio_missing: x", false, "SEM DRIVER (PawnIO)"},
      {std::nullopt, true, "", false, "SEM ADMIN"},
  };
  for (const auto& c : cases) {
    const auto q = thermal_question({c.temp, c.driver, c.hint}, c.admin);
    ASSERT_EQ(q.has_value(), c.status.has_value()) << c.temp.value_or(-1);
    if (!q) continue;
    EXPECT_EQ(q->status, *c.status);
    EXPECT_TRUE(q->text.ends_with("?") || q->text.ends_with("(não recomendado)"));
  }
  EXPECT_EQ(thermal_question({}, true)->text,
            "Fonte térmica da CPU: INATIVA.\nO stress vai rodar sem °C da CPU (só clocks/throttle "
            "quando houver).\n\nContinuar mesmo assim?");
}

TEST(SpawnRun, AStopSetBeforeAStartEndsWithoutACallback) {
  auto stop = platform::StopSignal::create();
  ASSERT_TRUE(stop);
  stop->set();
  RunWorkers workers;
  const auto got = spawn_run(engines::WORKBENCH_WORKER_KINDS, {{"cpu", common::Json::array()}},
                             *stop, std::make_shared<engines::StatusQueue>(), workers);
  // An empty optional means stopped, and begin_run then hands nothing back to the window. It
  // differs from an optional holding an empty string, which begin_run takes as success.
  EXPECT_FALSE(got);
  EXPECT_EQ(workers.size(), 0u);
}

// The system's answer as logind gives it on a machine without a system bus.
struct RecordingKeepAwake : KeepAwake {
  // hold runs on the spawner thread while the test reads calls on its own, so both sides take this
  // mutex.
  std::mutex m;
  std::vector<bool> calls;
  std::string hold(bool on) override {
    std::lock_guard lock(m);
    calls.push_back(on);
    return on ? "barramento do sistema indisponível" : "";
  }
};

// The callbacks read the rig's members when called, not when services() is built, so a test can
// change thermal or ram_target after the app exists. The defaults let a CPU start go ahead without
// a question and leave a GPU start with no device.
struct RunRig {
  ManualScheduler clock;
  testing::ScriptedDialogs dialogs;
  std::vector<std::pair<std::string, std::string>> sessions;
  CpuThermal thermal{45.0, true, ""};
  std::uint64_t ram_target = 4 * GiB;
  std::vector<std::string> gpu_list;

  AppServices services() {
    AppServices s;
    s.scheduler = &clock;
    s.dialogs = &dialogs;
    s.profile = runtime::normal_boot_profile();
    s.admin = true;
    s.logical_processors = 4;
    s.list_gpus = [this] { return gpu_list; };
    s.worker_kinds = engines::testing_support::TEST_BINARY_WORKER_KINDS;
    s.ram_target = [this](int) { return ram_target; };
    s.available_memory = [] { return 8 * GiB; };
    s.cpu_thermal = [this] { return thermal; };
    s.journal_session = [this](const std::string& t, const std::string& a) {
      sessions.emplace_back(t, a);
    };
    return s;
  }
};

TEST(StartTest, EveryRefusalBoxLeavesTheLastRunAlone) {
  orvo::testing::test_app();
  RunRig rig;
  // One byte short of 256 MiB, so the memory start is refused.
  rig.ram_target = 256 * MiB - 1;
  OrvoStressApp app(rig.services());
  app.run().test_name = "CPU";  // the previous run's
  // reset_run gives each new run its own evidence accumulator, so finding the same one at the end
  // shows that no refused start got that far.
  const auto before = app.evidence();

  app.start_test(SingleTest::gpu);
  app.start_test(SingleTest::memory);
  app.start_test(SingleTest::storage);
  rig.thermal = {};
  app.start_test(SingleTest::cpu);
  ASSERT_EQ(rig.dialogs.boxes.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"GPU indisponível", "Nenhuma GPU OpenCL encontrada."},
      {"Memória insuficiente", "RAM livre insuficiente."},
      {"Volume", "Selecione um volume gravável na aba Armazenamento."},
      {"Temperatura da CPU indisponível", std::string(thermal_question({}, true)->text)},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rig.dialogs.boxes[i].title, want[i].first);
    EXPECT_EQ(rig.dialogs.boxes[i].text, want[i].second);
  }
  EXPECT_EQ(rig.dialogs.boxes[3].kind, "warn_yes_no");
  // The question is answered through a callback, after start_test has already returned. Answering
  // no must leave everything as it was, including the journal, whose session reset_run would have
  // opened.
  rig.dialogs.answer(3, false);
  EXPECT_TRUE(logged(app, "Trava térmica: INATIVA — confirmando com o operador"));
  EXPECT_FALSE(app.run().running);
  EXPECT_EQ(app.run().test_name, "CPU");
  EXPECT_EQ(app.evidence(), before);
  EXPECT_TRUE(rig.sessions.empty());
  EXPECT_EQ(app.status_var().get(), "PRONTO");
}

TEST(StartTest, AWorkerThatCannotStartEndsTheRunWithItsText) {
  orvo::testing::test_app();
  RunRig rig;
  AppServices services = rig.services();
  services.worker_kinds = {};  // this executable knows no worker
  auto keep = std::make_shared<RecordingKeepAwake>();
  services.keep_awake = keep;
  OrvoStressApp app(std::move(services));
  // Asks for far more workers than the rig's four logical processors; the bounded setting brings
  // 64 down to 4, hence 4/4 in the log.
  app.settings().cpu_workers_var.set(64);
  app.start_test(SingleTest::cpu);
  EXPECT_TRUE(logged(app, "CPU: 4/4 workers · perfil Estabilidade"));
  EXPECT_EQ(app.status_var().get(), "INICIANDO");
  // The warning is the last thing on_workers_spawned does on failure, after the clean-up and the
  // buttons, so once the box is there the state below has settled.
  ASSERT_TRUE(spin_until([&] { return !rig.dialogs.boxes.empty(); }));
  EXPECT_EQ(rig.dialogs.boxes[0].title, "Falha ao iniciar");
  EXPECT_FALSE(rig.dialogs.boxes[0].text.empty());
  EXPECT_FALSE(app.run().running);
  EXPECT_TRUE(app.run().stop_event->is_set());
  EXPECT_TRUE(app.start_button()->isEnabled());
  EXPECT_FALSE(app.stop_button()->isEnabled());
  ASSERT_EQ(rig.sessions.size(), 1u);  // the journal session stays open
  EXPECT_EQ(rig.sessions[0].first, "CPU");

  // Held at the start, let go by the clean-up; a machine that cannot hold says so once.
  rig.dialogs.boxes.clear();
  // Keeps the first run's record alive, since the second start replaces it and its log is still
  // needed for the count below.
  const std::shared_ptr<RunState> first = app.current_run();
  app.start_test(SingleTest::cpu);
  ASSERT_TRUE(spin_until([&] { return !rig.dialogs.boxes.empty(); }));
  // The clean-up posts its release to the spawner before the box is shown, so the fourth call may
  // still be pending when the box appears.
  ASSERT_TRUE(spin_until([&] {
    std::lock_guard lock(keep->m);
    return keep->calls.size() == 4;
  }));
  EXPECT_EQ(keep->calls, (std::vector<bool>{true, false, true, false}));
  // Were both starts to share one record, its lines would be gathered twice and one note would
  // count as two.
  ASSERT_NE(app.current_run(), first);
  std::vector<std::string> lines = first->events.all();
  for (auto& line : app.events()) lines.push_back(std::move(line));
  // The note is handed back from the spawner and may land in either run's log, so both are
  // searched. The flag that silences repeats belongs to the window, not the run, which is why two
  // failed holds give one note.
  int notes = 0;
  for (const auto& line : lines) {
    if (line.find("Manter acordado: indisponível (barramento do sistema indisponível)") !=
        std::string::npos) {
      ++notes;
    }
  }
  EXPECT_EQ(notes, 1);
}

TEST(KeepAwake, TheSystemsHoldIsLetGoAndNeverThrows) {
  orvo::testing::test_app();
  auto keep = KeepAwake::system();
  // The result is ignored because it depends on the machine; the release after it must report
  // nothing either way.
  keep->hold(true);  // held where logind answers; a reason where it does not
  EXPECT_EQ(keep->hold(false), "");
}

TEST(StartTest, IniciarOnTheCpuTabRunsTheRealWorkerUntilTheStop) {
  orvo::testing::test_app();
  RunRig rig;
  AppServices services = rig.services();
  // The watchers start once the workers are up, from that moment; a CPU run has no driver watcher.
  std::optional<diskevents::SystemTime> whea_from;
  bool gpu_asked = false;
  services.start_whea_watcher = [&](diskevents::SystemTime from) {
    whea_from = from;
    return std::make_shared<diskevents::HwEventWatcher<diskevents::WheaEvent>>(
        diskevents::WatcherConfig{.thread_name = "test_whea", .error_prefix = ""},
        [](diskevents::SystemTime) { return diskevents::FetchResult<diskevents::WheaEvent>{}; },
        from, 8.0);
  };
  // Returns null, which a GPU run would log as an unavailable monitor; here it only records
  // whether it was asked.
  services.start_gpu_watcher = [&](diskevents::SystemTime) {
    gpu_asked = true;
    return std::shared_ptr<diskevents::HwEventWatcher<diskevents::GpuWindowsEvent>>();
  };
  const auto pressed = std::chrono::system_clock::now();
  OrvoStressApp app(std::move(services));
  app.settings().cpu_workers_var.set(1);
  // The setting is in minutes: 1 becomes the 60 seconds expected below.
  app.settings().duration_var.set(1);
  app.settings().cpu_profile_var.set("thermal");
  app.show();
  QTest::mouseClick(app.start_button(), Qt::LeftButton);
  EXPECT_EQ(app.run().test_name, "CPU");
  EXPECT_TRUE(app.run().running);
  EXPECT_EQ(app.run().duration_seconds, 60);
  EXPECT_EQ(app.status_var().get(), "INICIANDO");
  EXPECT_FALSE(app.start_button()->isEnabled());
  EXPECT_TRUE(app.stop_button()->isEnabled());
  EXPECT_TRUE(logged(app, "Iniciando CPU…"));

  // The status changes partway through on_workers_spawned, but that handler runs to its end on
  // this thread before the condition is tested again, so the watchers can be checked straight
  // after.
  ASSERT_TRUE(spin_until([&] { return app.status_var().get() == "EM EXECUÇÃO"; }));
  EXPECT_TRUE(app.run().workers_ready);
  EXPECT_EQ(app.status_colour(), BLUE);
  EXPECT_TRUE(logged(app, "Teste CPU iniciado (abas liberadas para monitoramento)"));
  ASSERT_EQ(app.run().processes->size(), 1u);
  ASSERT_TRUE(whea_from);
  EXPECT_GE(*whea_from, pressed);
  EXPECT_NE(app.run().whea_watcher, nullptr);
  EXPECT_FALSE(gpu_asked);
  EXPECT_EQ(app.run().gpu_watcher, nullptr);

  // Kept outside the lambda because drain removes what it returns, and a later pass would not see
  // the message again.
  std::optional<engines::StatusMessage> ready;
  ASSERT_TRUE(spin_until([&] {
    for (auto& m : app.run().status_queue->drain()) {
      if (m.kind == engines::StatusKind::ready) ready = m;
    }
    return ready.has_value();
  }));
  EXPECT_EQ(ready->source, "CPU 1");

  // Only the signal is raised, with no terminate or kill, so the worker has to end by itself; the
  // exit code 0 and the absence of a signal below prove that it did.
  app.run().stop_event->set();
  bool ended = false;
  ASSERT_TRUE(spin_until([&] {
    // Assumed true on each pass and cleared by a worker still alive after its 50 ms, so the wait
    // ends once none is left running.
    ended = true;
    app.run().processes->for_each([&](platform::WorkerProcess& p) {
      if (!p.wait(std::chrono::milliseconds(50))) ended = false;
    });
    return ended;
  }));
  app.run().processes->for_each([](platform::WorkerProcess& p) {
    // Guards the dereferences below; a failed ASSERT here leaves just this lambda, not the test.
    ASSERT_TRUE(p.end());
    EXPECT_FALSE(p.end()->signaled);
    EXPECT_EQ(p.end()->code, 0);
  });
}

}  // namespace
}  // namespace orvo::window
