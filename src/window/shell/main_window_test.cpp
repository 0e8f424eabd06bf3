/*
 * Exercises the main window as a user and its boot threads would: tabs, status chip, event log,
 * user area, crash journal and closing. Each test builds a Rig, takes AppServices from it, adjusts
 * them, and only then constructs the app, which reads them while building itself. Timed work runs
 * when the rig's manual clock is advanced, while work from threads and the Qt event loop is
 * awaited with spin_until. Many tests set the run's state directly instead of starting a real
 * test. What the app sends out lands in the rig's lists or in locals captured by reference, so
 * these are declared before the app and outlive it.
 */
#include "window/shell/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTest>
#include <atomic>
#include <regex>

#include "runtime/blackbox.h"
#include "runtime/ui/qt_text.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"
#include "window/shell/startup.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

using orvo::testing::spin_until;

// Fake surroundings for one app: a clock that moves only when told, dialogs that record their
// boxes, and lists that collect journal and heartbeat texts. The services point back into the rig,
// so it must stay in place for as long as the app lives.
struct Rig {
  ManualScheduler clock;
  testing::ScriptedDialogs dialogs;
  std::vector<std::string> journal, heartbeats;
  // Shared with the listing threads, which may outlive the test that started them.
  struct Listing {
    std::vector<std::string> gpus{"NVIDIA GeForce RTX 3060", "Intel(R) UHD Graphics 770"};
    std::atomic<int> count{0};
  };
  std::shared_ptr<Listing> listing = std::make_shared<Listing>();

  AppServices services(bool battery = true, bool usb = false) {
    AppServices s;
    s.scheduler = &clock;
    s.dialogs = &dialogs;
    s.profile = usb ? runtime::usb_boot_profile() : runtime::normal_boot_profile();
    s.has_battery = battery;
    s.admin = true;
    s.logical_processors = 4;
    s.journal_log = [this](const std::string& t) { journal.push_back(t); };
    s.journal_heartbeat = [this](const std::string& t) { heartbeats.push_back(t); };
    // Captures the shared pointer by value and not this, so a listing thread that ends late still
    // has its list and counter after the rig is gone.
    s.list_gpus = [listing = listing] {
      ++listing->count;
      return listing->gpus;
    };
    InventoryReaders readers;
    readers.cpu = [] {
      inventory::CpuInfo c;
      // Differs from the 1600 MHz the analyzer holds after construction, so a test can tell
      // whether the deferred boot has delivered the clock.
      c.max_clock_mhz = 3600;
      return c;
    };
    s.inventory = std::make_shared<SystemInventoryFacade>(readers);
    return s;
  }
};

// Sends a real mouse click to the tab's label, so the window's own click handling decides,
// including whether a disabled tab ignores it.
void click(OrvoStressApp& app, const std::string& key) {
  QTest::mouseClick(app.tab(key).label, Qt::LeftButton);
}

TEST(OrvoStressApp, ConstructionBuildsTheShellShowsTheCpuPanelAndLogsItsFirstLines) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  EXPECT_EQ(app.windowTitle().toStdString(), "Orvo Vantrex 1.1.76");
  EXPECT_EQ(app.size(), QSize(1280, 700));
  EXPECT_EQ(app.minimumSize(), QSize(1180, 640));
  EXPECT_EQ(app.status_var().get(), "PRONTO");
  EXPECT_EQ(app.status_colour(), GREEN);
  EXPECT_EQ(app.timer_var().get(), "00:00");
  EXPECT_EQ(app.timer_hint()->text().toStdString(), "resta");
  EXPECT_EQ(app.viewing_key(), "CPU");
  ASSERT_NE(app.active_panel(), nullptr);
  EXPECT_EQ(app.active_panel()->key(), "CPU");
  EXPECT_TRUE(app.start_button()->isEnabled());
  EXPECT_FALSE(app.stop_button()->isEnabled());
  EXPECT_EQ(app.settings().gpu_var.get(), GPU_DETECTING);
  EXPECT_EQ(app.settings().cpu_workers_var.get(), 4);
  // The value before any CPU reading; the deferred boot replaces it later, once the clock is
  // advanced.
  EXPECT_DOUBLE_EQ(app.throttle_analyzer().max_clock_mhz(), 1600.0);
  const auto lines = app.events();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\d\d:\d\d:\d\d  Pronto\. Escolha uma aba e clique em Iniciar\.)")));
  // The journal receives the bare text, while the kept event lines put the time and two spaces in
  // front of it.
  EXPECT_EQ(rig.journal, (std::vector<std::string>{"Pronto. Escolha uma aba e clique em Iniciar.",
                                                   rights_event_lines(true, false)[0]}));
}

TEST(OrvoStressApp, DeferredBootMovesTheChipFromCarregandoToPronto) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  // Chosen before the boot and second in the rig's list, so keeping it can be told apart from
  // falling back to the first GPU.
  app.settings().gpu_var.set("Intel(R) UHD Graphics 770");
  // The boot is due at 30 ms: at 29 the chip has not changed, and one more millisecond starts the
  // loading.
  rig.clock.advance(29);
  EXPECT_EQ(app.status_var().get(), "PRONTO");
  rig.clock.advance(1);
  EXPECT_EQ(app.status_var().get(), "CARREGANDO");
  EXPECT_EQ(app.status_label()->text().toStdString(), "CARREGANDO");
  // From here the result comes from real threads, so the test runs the event loop; advancing the
  // manual clock would not bring it.
  spin_until([&] { return app.status_var().get() == "PRONTO"; });
  EXPECT_EQ(app.status_label()->text().toStdString(), "PRONTO");
  EXPECT_EQ(app.gpus(), rig.listing->gpus);
  EXPECT_EQ(app.settings().gpu_var.get(), "Intel(R) UHD Graphics 770");  // still listed: kept
  EXPECT_DOUBLE_EQ(app.throttle_analyzer().max_clock_mhz(), 3600.0);
  EXPECT_NE(app.events().back().find("GPU OpenCL: 2 dispositivo(s)"), std::string::npos);
}

TEST(OrvoStressApp, BootResultsApplyTheGpuNameRulesAndLeaveARunsChipAlone) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  app.settings().gpu_var.set("GPU de ontem");
  // The saved name is not in the new list, so the first entry, "A", takes its place.
  app.apply_deferred_boot({"A", "B"}, std::nullopt);
  EXPECT_EQ(app.settings().gpu_var.get(), "A");
  EXPECT_DOUBLE_EQ(app.throttle_analyzer().max_clock_mhz(), 1600.0);  // no clock: kept

  app.run().running = true;
  app.status_var().set("EM EXECUÇÃO");
  // With the last argument true, an empty list means not listed yet: the known GPUs stay, the
  // choice shows the detecting text, and the chip of the running test is not touched.
  app.apply_deferred_boot({}, 0.0, true);
  EXPECT_EQ(app.status_var().get(), "EM EXECUÇÃO");
  EXPECT_EQ(app.settings().gpu_var.get(), GPU_DETECTING);
  EXPECT_EQ(app.gpus(), (std::vector<std::string>{"A", "B"}));

  app.run().running = false;
  // The same empty list with false means that none were found: the known GPUs are cleared, the
  // choice says so, and with no run in progress the chip returns to PRONTO.
  app.apply_deferred_boot({}, std::nullopt, false);
  EXPECT_TRUE(app.gpus().empty());
  EXPECT_EQ(app.settings().gpu_var.get(), GPU_NO_OPENCL);
  EXPECT_EQ(app.status_var().get(), "PRONTO");
  EXPECT_NE(app.events().back().find(
                "GPU OpenCL: nenhum dispositivo (DX12/Vulkan ainda podem funcionar)"),
            std::string::npos);
}

TEST(OrvoStressApp, FromRemovableMediaTheGpusAreListedOnTheFirstGpuVisitAndPanelsWarmUp) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services(true, true));
  rig.clock.advance(800);
  spin_until([&] { return app.status_var().get() == "PRONTO"; });
  // Started from removable media, the boot finishes without calling list_gpus; the first visit to
  // the GPU tab makes that call.
  EXPECT_EQ(rig.listing->count, 0);
  EXPECT_EQ(app.settings().gpu_var.get(), GPU_DETECTING);
  EXPECT_NE(app.events()[2].find("Modo pendrive"), std::string::npos);

  click(app, "GPU");
  spin_until([&] { return !app.gpus().empty(); });
  EXPECT_EQ(rig.listing->count, 1);
  EXPECT_EQ(app.settings().gpu_var.get(), "NVIDIA GeForce RTX 3060");

  EXPECT_EQ(app.panels().size(), 2u);  // CPU and GPU
  // The clock already stands at 800, so this takes it to 6000 ms: the warm-up begins at 5000 and
  // has added two panels by then. The next 500 ms bring the fifth.
  rig.clock.advance(5000 - 800 + 1000);
  EXPECT_EQ(app.panels().size(), 4u);  // memory and storage, 0.5 s apart
  rig.clock.advance(500);
  EXPECT_EQ(app.panels().size(), 5u);  // battery
}

TEST(OrvoStressApp, ClosingWithinTheFirstFiveSecondsFromRemovableMediaWarmsNoPanel) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services(true, true));
  app.show();
  // One second short of the warm-up at 5000 ms. The app object stays alive after the close, so a
  // panel built late by the remaining clock steps would still be counted.
  rig.clock.advance(4000);
  app.close();
  rig.clock.advance(10000);
  EXPECT_EQ(app.panels().size(), 1u);  // the CPU panel of the construction only
}

TEST(OrvoStressApp, TabSelectionHighlightAndStartButton) {
  orvo::testing::test_app();
  // One row of the table: an optional run, the clicks, and the state expected afterwards. viewing
  // and selected are separate because a run pins the selected test while the user looks at other
  // tabs: with a CPU run and a click on GPU, the view is GPU and the selection stays CPU.
  struct Case {
    std::string name;
    std::string run_test;  // empty: no run
    std::string selected_before_run;
    std::vector<std::string> clicks;
    std::string viewing, selected;
    bool start_enabled;
    std::vector<std::string> blue;  // running-test tabs, besides the viewed one
  };
  const std::vector<Case> cases{
      {"idle cpu", "", "CPU", {}, "CPU", "CPU", true, {}},
      {"events tab disables start", "", "CPU", {"EVENTOS"}, "EVENTOS", "EVENTOS", false, {}},
      {"back to cpu enables it", "", "CPU", {"EVENTOS", "CPU"}, "CPU", "CPU", true, {}},
      {"motherboard is monitoring",
       "",
       "CPU",
       {"MOTHERBOARD"},
       "MOTHERBOARD",
       "MOTHERBOARD",
       false,
       {}},
      {"memory can start", "", "CPU", {"MEMÓRIA"}, "MEMÓRIA", "MEMÓRIA", true, {}},
      {"no battery: its tab ignores clicks", "", "CPU", {"BATERIA"}, "CPU", "CPU", true, {}},
      {"cpu run, viewing gpu", "CPU", "CPU", {"GPU"}, "GPU", "CPU", false, {"CPU"}},
      {"completo run",
       "Completo",
       "COMPLETO",
       {"COMPLETO"},
       "COMPLETO",
       "COMPLETO",
       false,
       {"CPU", "MEMÓRIA", "GPU", "ARMAZENAMENTO"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // No battery in any row, so the battery tab must look disabled throughout, whatever is clicked
    // or running.
    OrvoStressApp app(rig.services(false));
    if (!c.run_test.empty()) {
      // The click comes before the run is marked as running, because during a run a click changes
      // the view but not the selected test.
      click(app, c.selected_before_run);
      app.run().running = true;
      app.run().test_name = c.run_test;
      // Writing to run() does not redraw anything, so the button and the tab colours are brought
      // up to date by hand.
      app.sync_start_button();
      app.refresh_selection();
    }
    for (const auto& key : c.clicks) click(app, key);
    EXPECT_EQ(app.viewing_key(), c.viewing);
    EXPECT_EQ(app.active_panel()->key(), c.viewing);
    EXPECT_TRUE(app.active_panel()->isVisible() || !app.isVisible());
    EXPECT_EQ(app.settings().selected_test.get(), c.selected);
    EXPECT_EQ(app.start_button()->isEnabled(), c.start_enabled);
    for (const auto& spec : TABS) {
      const std::string key(spec.key);
      const TabRecord& t = app.tab(key);
      if (key == "BATERIA") {
        EXPECT_FALSE(t.enabled);
        EXPECT_EQ(t.title_colour, FAINT);
        EXPECT_EQ(t.tab->cursor().shape(), Qt::ArrowCursor);
        // A disabled tab has its own look, so the colour rules below do not apply to it.
        continue;
      }
      const bool blue = std::find(c.blue.begin(), c.blue.end(), key) != c.blue.end();
      // The viewed tab takes its accent colour even when its test is running; blue marks running
      // tabs that are not in view. In the Completo row, COMPLETO has its accent, four tabs are
      // blue and the other enabled ones are plain.
      if (key == c.viewing) {
        EXPECT_EQ(t.background, tint(t.accent, 0.14)) << key;
        EXPECT_EQ(t.title_colour, t.accent) << key;
        EXPECT_EQ(t.underline_colour, t.accent) << key;
      } else {
        EXPECT_EQ(t.background, SURFACE) << key;
        EXPECT_EQ(t.title_colour, blue ? BLUE : TEXT) << key;
        // A plain tab's underline has the colour of its background, so it does not show.
        EXPECT_EQ(t.underline_colour, blue ? std::string(BLUE) : t.background) << key;
      }
    }
  }
}

TEST(OrvoStressApp, PanelsAreBuiltOnceCompletoFirstBuildsItsSixAndSomeTabsWantSensors) {
  orvo::testing::test_app();
  Rig rig;
  AppServices services = rig.services(false);
  int cpu_builds = 0;
  // Registered before the app exists, because the constructor already builds the CPU panel. The
  // counter then shows whether COMPLETO or a later click builds it again.
  services.panels.add("CPU", [&](const PanelContext& ctx) {
    ++cpu_builds;
    EXPECT_FALSE(ctx.has_battery);
    EXPECT_NE(ctx.inventory, nullptr);
    return new BaseTestPanel(ctx.host, "CPU");
  });
  OrvoStressApp app(std::move(services));
  EXPECT_FALSE(app.sensors_wanted());
  click(app, "COMPLETO");
  EXPECT_TRUE(app.sensors_wanted());
  std::vector<std::string> keys;
  for (const auto& [k, p] : app.panels()) keys.push_back(k);
  // COMPLETO itself and its six, with the CPU panel of the construction reused as one of them.
  EXPECT_EQ(keys.size(), 7u);
  EXPECT_TRUE(app.panels().contains("BATERIA"));  // built even without a battery
  EXPECT_FALSE(app.panels().contains("EVENTOS"));
  click(app, "CPU");
  EXPECT_EQ(cpu_builds, 1);
  EXPECT_TRUE(app.sensors_wanted());  // for the rest of the process
  // A key that names no tab is refused with an exception; no empty panel is made for it.
  EXPECT_THROW(app.ensure_panel("REDE"), std::invalid_argument);
}

TEST(StatusChip, EveryStateAndItsColour) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  const std::vector<std::pair<std::string, std::string_view>> states{
      {"INICIANDO", YELLOW},    {"EM EXECUÇÃO", BLUE}, {"PARANDO", YELLOW},
      {"FINALIZANDO", YELLOW},  {"CONCLUÍDO", GREEN},  {"INCONCLUSIVO", YELLOW},
      {"INTERROMPIDO", YELLOW}, {"FALHA", RED},        {"CANCELADO", YELLOW},
  };
  for (const auto& [state, colour] : states) {
    app.status_var().set(state);
    EXPECT_EQ(app.status_label()->text().toStdString(), state);
    EXPECT_EQ(app.status_colour(), colour) << state;
    EXPECT_NE(app.status_label()->styleSheet().toStdString().find(std::string(colour)),
              std::string::npos);
  }
  // PRONTO and CARREGANDO keep the colour they find.
  app.status_var().set("PRONTO");
  // The loop ended on CANCELADO, which is yellow, so yellow is what PRONTO finds; after FALHA,
  // CARREGANDO finds red.
  EXPECT_EQ(app.status_colour(), YELLOW);
  app.status_var().set("FALHA");
  app.status_var().set("CARREGANDO");
  EXPECT_EQ(app.status_colour(), RED);
}

// Small steps of the run's progress are drawn as they come, not when the pointer next passes.
TEST(StatusChip, TheProgressBarRepaintsForEveryStep) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  app.show();
  auto* bar = app.findChild<QProgressBar*>(QStringLiteral("runProgress"));
  ASSERT_NE(bar, nullptr);
  // Counts the paint events that reach the bar. Returning false lets each event go on, so the bar
  // is still drawn as usual.
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++count;
      return false;
    }
  } paints;
  app.progress_var().set(10);
  // The condition is never true, so this just runs the event loop for 200 ms and lets the paints
  // of the first show and of step 10 pass before counting starts.
  spin_until([] { return false; }, 200);
  bar->installEventFilter(&paints);
  for (int v = 11; v <= 14; ++v) {
    // Taken anew for each value, so a repaint left over from an earlier step that was already
    // counted cannot stand in for this one.
    const int before = paints.count;
    app.progress_var().set(v);
    spin_until([&] { return paints.count > before; }, 1000);
    EXPECT_GT(paints.count, before) << v;
  }
  bar->removeEventFilter(&paints);
}

TEST(OrvoStressApp, ConfigurationDuringARunShowsTheBoxOnly) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  // The flag alone turns the configuration away; no test has to be started.
  app.run().running = true;
  app.open_config();
  ASSERT_EQ(rig.dialogs.boxes.size(), 1u);
  EXPECT_EQ(rig.dialogs.boxes[0].title, "Em execução");
  EXPECT_EQ(rig.dialogs.boxes[0].text, "Pare o teste antes de configurar.");
}

TEST(OrvoStressApp, UserAreaShowsTheGreetingAndTheLogoAndClearsWhatCannotBeRead) {
  orvo::testing::test_app();
  Rig rig;
  AppServices services = rig.services();
  const orvo::testing::TempDir temp;
  const std::filesystem::path folder = temp.path();
  const auto logo = folder / "logo.png";
  QImage square(300, 300, QImage::Format_RGBA8888);
  square.fill(QColor(20, 120, 220, 255));
  ASSERT_TRUE(square.save(runtime::ui::qpath(logo)));
  std::string name = "Ana";
  std::optional<std::filesystem::path> logo_file = logo;
  // Reads name at each call, so the test can switch the same app between a readable profile and
  // one that throws.
  services.greeting_name = [&]() -> std::string {
    if (name.empty()) throw std::runtime_error("perfil ilegível");
    return name;
  };
  services.workshop_logo = [&] { return logo_file; };
  OrvoStressApp app(std::move(services));
  EXPECT_TRUE(app.hello_label()->text().isEmpty());  // filled only when asked

  app.refresh_user_area();
  EXPECT_EQ(app.hello_label()->text(), QStringLiteral("Olá, Ana"));
  const QPixmap shown = app.workshop_logo_label()->pixmap();
  ASSERT_FALSE(shown.isNull());
  // The 300 x 300 picture is scaled down to 36 x 36. Its single colour survives the scaling, so
  // the centre pixel can be compared exactly.
  EXPECT_EQ(shown.size(), QSize(36, 36));
  EXPECT_EQ(shown.toImage().pixelColor(18, 18), QColor(20, 120, 220, 255));

  // A profile that cannot be read clears the greeting; a logo file that is gone or not a picture
  // clears the image.
  name.clear();
  logo_file = folder / "missing.png";
  app.refresh_user_area();
  EXPECT_TRUE(app.hello_label()->text().isEmpty());
  EXPECT_TRUE(app.workshop_logo_label()->pixmap().isNull());
  name = "Ana";
  logo_file = logo;
  // Brings the picture back before the file is spoiled; without this the label would still be
  // empty from the missing file and the last check would prove nothing.
  app.refresh_user_area();
  orvo::testing::write_text(logo, "não é PNG");
  app.refresh_user_area();
  EXPECT_TRUE(app.workshop_logo_label()->pixmap().isNull());
}

TEST(OrvoStressApp, ClickingTheUserAreaOpensTheProfileDialogOnce) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  // Counts the open profile dialogs: descendants of the app that are windows of their own and
  // carry the dialog's title. Ordinary child widgets fail the isWindow test.
  const auto dialogs = [&app] {
    int n = 0;
    for (QWidget* w : app.findChildren<QWidget*>()) {
      n += w->isWindow() && w->windowTitle() == QStringLiteral("Minha conta — Orvo Vantrex");
    }
    return n;
  };
  QWidget* user_area = app.hello_label()->parentWidget();
  QTest::mouseClick(user_area, Qt::LeftButton);
  EXPECT_EQ(dialogs(), 1);
  QTest::mouseClick(user_area, Qt::LeftButton);
  EXPECT_EQ(dialogs(), 1);  // the open one comes to the front instead of a second
}

TEST(OrvoStressApp, CrashJournalOpensTheLiveFileThenTheFolderOrSaysItCannot) {
  orvo::testing::test_app();
  Rig rig;
  AppServices services = rig.services();
  const orvo::testing::TempDir temp;
  const std::filesystem::path folder = temp.path();
  std::vector<std::filesystem::path> opened;
  bool opener_works = true;
  services.journal_folder = [&] { return folder; };
  services.journal_live_file = [&] { return folder / "LIVE.txt"; };
  // Records the path even when it reports failure, and the result can be switched while the app
  // runs.
  services.open_path = [&](const std::filesystem::path& p) {
    opened.push_back(p);
    return opener_works;
  };
  OrvoStressApp app(std::move(services));

  app.open_blackbox();  // no live file yet: the folder only
  EXPECT_EQ(opened, std::vector<std::filesystem::path>{folder});
  orvo::testing::write_text(folder / "LIVE.txt", "linha\n");
  opened.clear();
  app.open_blackbox();
  EXPECT_EQ(opened, (std::vector<std::filesystem::path>{folder / "LIVE.txt", folder}));
  EXPECT_TRUE(rig.dialogs.boxes.empty());

  // The live file still exists here, yet the failing opener leads to a single box and not one for
  // each path.
  opener_works = false;
  app.open_blackbox();
  ASSERT_EQ(rig.dialogs.boxes.size(), 1u);
  EXPECT_EQ(rig.dialogs.boxes[0].title, "Caixa-preta");
  EXPECT_EQ(rig.dialogs.boxes[0].text,
            "Não foi possível abrir a pasta do log.\nSe deu tela azul durante o teste, reinicie e "
            "fale com o suporte.");
}

TEST(EventLog, TrimsTheKeptLinesAndTheViewAtTheirLimits) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  app.clear_events();
  for (int i = 1; i <= 800; ++i) app.append_event("linha " + std::to_string(i));
  EXPECT_EQ(app.events().size(), 800u);
  app.append_event("linha 801");
  ASSERT_EQ(app.events().size(), 600u);
  // The run's first lines stay; the cut takes the oldest after them.
  EXPECT_NE(app.events().front().find("linha 1"), std::string::npos);
  EXPECT_NE(app.events()[EventLines::HEAD].find("linha 252"), std::string::npos);

  app.clear_events();
  app.open_log_window();
  LogWindow* view = app.log_window();
  ASSERT_NE(view, nullptr);
  // Empties the view so that its count starts from zero, whatever opening the window put there.
  app.clear_log_view();
  for (int i = 1; i <= 400; ++i) app.append_event("v" + std::to_string(i));
  EXPECT_EQ(view->lines().size(), 400u);
  app.append_event("v401");
  // The view has a lower limit and keeps no first lines: the 401st line cuts it to the newest 300,
  // v102 to v401.
  ASSERT_EQ(view->lines().size(), 300u);
  EXPECT_NE(view->lines().front().find("  v102"), std::string::npos);
  EXPECT_NE(view->lines().back().find("  v401"), std::string::npos);

  app.open_log_window();
  EXPECT_EQ(app.log_window(), view);  // the same window, brought to the front
  view->clear_view();
  app.append_event("depois de limpar", false);
  ASSERT_EQ(view->lines().size(), 1u);
  // Clearing the view leaves the kept lines alone: the 401 from before and this one.
  EXPECT_EQ(app.events().size(), 402u);
  EXPECT_NE(rig.journal.back(), "depois de limpar");  // not journalled

  view->close();
  // The pointer is not cleared until the event loop has run, so the test waits for it. Appending
  // afterwards must work with no view to write to.
  spin_until([&] { return app.log_window() == nullptr; });
  EXPECT_EQ(app.log_window(), nullptr);
  app.append_event("com a janela fechada");
  EXPECT_EQ(app.events().size(), 403u);
}

TEST(EventLog, TheLogWindowOpenedAfter1000LinesShowsTheNewest200) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  app.clear_events();
  for (int i = 1; i <= 1000; ++i) app.append_event("linha " + std::to_string(i));
  app.open_log_window();
  ASSERT_NE(app.log_window(), nullptr);
  const auto shown = app.log_window()->lines();
  ASSERT_EQ(shown.size(), 200u);
  const auto kept = app.events();
  EXPECT_EQ(kept.size(), 799u);
  EXPECT_EQ(shown, std::vector<std::string>(kept.end() - 200, kept.end()));
  EXPECT_NE(shown.front().find("  linha 801"), std::string::npos);
  EXPECT_NE(shown.back().find("  linha 1000"), std::string::npos);
  EXPECT_EQ(app.log_window()->windowTitle().toStdString(), "Log do teste — Orvo Vantrex");
}

TEST(EventLog, HeartbeatOnlyDuringARun) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  app.append_event("antes");
  EXPECT_TRUE(rig.heartbeats.empty());
  app.run().running = true;
  app.append_event("CPU 1: ready");
  // The false that keeps a line out of the journal also keeps it from the heartbeat, even during a
  // run.
  app.append_event("fase", false);
  EXPECT_EQ(rig.heartbeats, std::vector<std::string>{"CPU 1: ready"});
}

TEST(EventLog, ATokenShapedTextNeverReachesTheJournalFile) {
  orvo::testing::test_app();
  orvo::testing::TempDir dir;
  // Unset before the journal is created and restored afterwards, so a value from the machine's
  // environment cannot take part in the test.
  orvo::testing::ScopedEnv env("ORVOVANTREX_BLACKBOX_DIR", std::nullopt);
  runtime::Blackbox box({dir.path()});
  Rig rig;
  AppServices services = rig.services();
  services.journal_log = [&box](const std::string& t) { box.log(t); };
  OrvoStressApp app(std::move(services));
  app.append_event(
      "Telegram falhou: https://api.telegram.org/bot8123456789:AAHk-3xQ_tz9/sendMessage");
  // Opened after the line was added, so the window is filled from the kept lines; the checks below
  // thus cover the journal, the kept lines and the view.
  app.open_log_window();
  const std::string live = orvo::testing::slurp(box.live_path());
  EXPECT_NE(live.find("Telegram falhou: https://api.telegram.org/bot<redacted>/sendMessage"),
            std::string::npos);
  // Looks for a short piece of the token, so a token that was cut only in part would be found too.
  EXPECT_EQ(live.find("AAHk"), std::string::npos);
  for (const auto& line : app.events()) EXPECT_EQ(line.find("AAHk"), std::string::npos);
  for (const auto& line : app.log_window()->lines())
    EXPECT_EQ(line.find("AAHk"), std::string::npos);
}

TEST(OrvoStressApp, CloseRunsTheClosePathOnce) {
  orvo::testing::test_app();
  Rig rig;
  int closes = 0;
  AppServices services = rig.services();
  services.on_close = [&] { ++closes; };
  OrvoStressApp app(std::move(services));
  app.show();
  EXPECT_TRUE(app.close());
  EXPECT_FALSE(app.isVisible());
  EXPECT_TRUE(app.run().closing);
  // Shown again so that the second close acts on a visible window; on_close must still have run
  // just once.
  app.show();
  app.close();
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace orvo::window
