/*
 * Drives the main window's update flow from check to hand-over against a local store, and reads
 * the outcome from the recorded dialogs, the event log, the progress window and the hand-over
 * counters. A test builds an UpdateRig, bends its settings, manifest or package, and only then
 * builds the window from the rig's services, so the rig outlives the window that points into it.
 * Results of a check or download arrive while the Qt loop is pumped, so the tests poll for them
 * with spin_until, while work put on the scheduler moves only when the manual clock is advanced.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <atomic>
#include <mutex>

#include "delivery/testhelpers/update_store.h"
#include "delivery/testhelpers/zip_maker.h"
#include "testing/qt_test_app.h"
#include "window/shell/main_window.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

namespace fs = std::filesystem;
using common::Json;
using orvo::testing::CannedReply;
using orvo::testing::LoggedRequest;
using orvo::testing::write_text;

using orvo::testing::spin_until;

// Silence has no event to wait for, so this pumps the Qt loop for at least 150 ms; a request or
// box set off by mistake in that time then shows in the assertions that follow.
void settle() {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 150) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A loopback store with a signed manifest and a package, a program folder, and a hand-over that
// is recorded instead of ending the test.
struct UpdateRig {
  // The body needs the finished store: the zip is written under its root, and the manifest takes
  // its address and signature from it.
  UpdateRig()
      : store([this](const LoggedRequest& r) {
          // Pairs with the lock in set_manifest, so a request is answered with either the old
          // manifest or the new one, whole.
          const std::lock_guard lock(mu);
          if (r.path == "/latest.json") return CannedReply{.body = manifest.dump()};
          if (r.path == "/pkg.zip") return package;
          return CannedReply::with_status(404, "");
        }) {
    delivery::testing::make_zip(store.root() / "pkg.zip",
                                {{"OrvoVantrex.exe", "MZ"}, {"update_apply.bat", "@echo off"}});
    // The zip is read back so that the digest and size in the manifest describe exactly the bytes
    // that are served.
    const std::string zip = orvo::testing::slurp(store.root() / "pkg.zip");
    package = {.body = zip};
    // 1.2.0 is above the running 1.1.76, so a check finds something to offer. The blanks around
    // the notes show that the box trims them.
    set_manifest({{"version", "1.2.0"},
                  {"url", store.url("/pkg.zip")},
                  {"sha256", delivery::testing::sha256_hex(zip)},
                  {"size", zip.size()},
                  {"notes", "  Correções  "}});
  }

  // Takes the manifest without a signature and signs it last, so the signature matches the fields
  // as they are served.
  void set_manifest(Json m) {
    const std::lock_guard lock(mu);
    manifest = store.signer().sign(std::move(m));
  }

  // The services hold pointers to the clock and the dialogs and closures over this rig, so a
  // window built from them must be destroyed first; the tests get that by declaring the rig before
  // the app.
  AppServices services() {
    AppServices s;
    s.scheduler = &clock;
    s.dialogs = &dialogs;
    s.profile = runtime::normal_boot_profile();
    s.logical_processors = 2;
    s.update_context = [this] { return store.ctx(); };
    // An empty string from start means the hand-over worked, and any other text is its error.
    // end_process only counts, so the test process lives on to check the result.
    s.update_hand_over = {.start =
                              [this](const delivery::ApplyLaunch& l) {
                                started.push_back(l);
                                return std::string();
                              },
                          .end_process = [this] { ++exits; }};
    return s;
  }

  // Cuts off whatever stands before "Update:" and skips other events, so the tests can compare
  // whole lines in order without knowing the prefix.
  std::vector<std::string> update_events(const OrvoStressApp& app) const {
    std::vector<std::string> out;
    for (const auto& e : app.events()) {
      if (const auto at = e.find("Update:"); at != std::string::npos) out.push_back(e.substr(at));
    }
    return out;
  }

  std::mutex mu;
  Json manifest;
  CannedReply package;
  // Declared after the mutex, manifest and package because its handler reads them: members are
  // destroyed in reverse order, so the store goes first.
  delivery::testing::UpdateStore store;
  ManualScheduler clock;
  testing::ScriptedDialogs dialogs;
  std::vector<delivery::ApplyLaunch> started;
  int exits = 0;
};

TEST(WindowUpdate, StartupCheckRespectsTheSettingsButTheManualOneStillWorks) {
  orvo::testing::test_app();
  UpdateRig rig;
  // The setting stops the check before any request leaves, which is why the store's request list
  // is tested as well as the boxes.
  write_text(rig.store.app_dir() / "update.json", R"({"check_on_startup": false})");
  OrvoStressApp app(rig.services());
  app.check_for_updates();
  settle();
  EXPECT_TRUE(rig.store.requests().empty());
  EXPECT_TRUE(rig.dialogs.boxes.empty());

  // The argument marks a check asked for by the user, which passes over the startup setting.
  app.check_for_updates(true);
  ASSERT_TRUE(spin_until([&] { return !rig.dialogs.boxes.empty(); }));
  EXPECT_EQ(rig.dialogs.boxes[0].kind, "yes_no");
  EXPECT_EQ(rig.dialogs.boxes[0].title, "Atualização disponível");
  EXPECT_EQ(rig.dialogs.boxes[0].text,
            "Versão atual: 1.1.76\nNova versão: 1.2.0\n\nCorreções\n\nO app vai baixar o pacote, "
            "fechar e reiniciar.\n\nAtualizar agora?");
  // Declines the first box. The offer is then logged as postponed, but not kept for later as it
  // would be during a run.
  rig.dialogs.answer(0, false);
  EXPECT_EQ(rig.update_events(app),
            (std::vector<std::string>{"Update: verificando…", "Update: disponível 1.1.76 → 1.2.0",
                                      "Update: adiado (1.1.76 → 1.2.0)"}));
  EXPECT_FALSE(app.pending_update_info());  // a declined offer is not parked
}

TEST(WindowUpdate, WithoutAnAddressOnlyTheManualCheckSpeaks) {
  orvo::testing::test_app();
  UpdateRig rig;
  write_text(rig.store.app_dir() / "update.json", R"({"manifest_url": ""})");
  OrvoStressApp app(rig.services());
  app.check_for_updates();
  settle();
  EXPECT_TRUE(rig.dialogs.boxes.empty());
  app.check_for_updates(true);
  // No spinning is needed here: the box is already there when the call returns, since no request
  // has to be answered first.
  ASSERT_EQ(rig.dialogs.boxes.size(), 1U);
  EXPECT_EQ(rig.dialogs.boxes[0].text,
            "Atualização automática não configurada neste aparelho.\nFale com o suporte.");
  EXPECT_TRUE(rig.store.requests().empty());
  EXPECT_TRUE(rig.update_events(app).empty());
}

TEST(WindowUpdate, AnOfferDuringARunIsParkedUntilItEnds) {
  orvo::testing::test_app();
  UpdateRig rig;
  OrvoStressApp app(rig.services());
  // Setting the flag is enough for the window to count as busy; no real test is started.
  app.run().running = true;
  app.check_for_updates();
  ASSERT_TRUE(spin_until([&] { return app.pending_update_info().has_value(); }));
  EXPECT_TRUE(rig.dialogs.boxes.empty());
  // An automatic check leaves out the "verificando…" line that a manual one logs first.
  EXPECT_EQ(
      rig.update_events(app),
      (std::vector<std::string>{"Update: disponível 1.1.76 → 1.2.0",
                                "Update: adiado até o fim do teste (não fecha o app no meio)"}));
  // The finish offers it 800 ms later.
  app.finish_test();
  EXPECT_FALSE(app.run().running);
  // Stopping at 799 ms and then adding 1 pins the delay to exactly 800 ms.
  rig.clock.advance(799);
  EXPECT_TRUE(rig.dialogs.boxes.empty());
  rig.clock.advance(1);
  ASSERT_EQ(rig.dialogs.boxes.size(), 1U);
  EXPECT_EQ(rig.dialogs.boxes[0].kind, "yes_no");
  // Showing the parked offer uses it up, so it cannot be offered twice.
  EXPECT_FALSE(app.pending_update_info());
}

TEST(WindowUpdate, AForcedOfferDownloadsWhenItsBoxClosesAndHandsOver) {
  orvo::testing::test_app();
  UpdateRig rig;
  Json m = rig.manifest;
  // The old signature does not cover the edits below, so it is dropped and set_manifest signs the
  // changed fields afresh.
  m.erase("signature");
  // The running 1.1.76 is below 1.2, which turns the offer into a warning box without a yes or no.
  m["min_version"] = "1.2";
  m.erase("size");
  rig.set_manifest(m);
  rig.package.chunked = true;  // no size anywhere: the busy bar
  OrvoStressApp app(rig.services());
  app.check_for_updates();
  ASSERT_TRUE(spin_until([&] { return !rig.dialogs.boxes.empty(); }));
  EXPECT_EQ(rig.dialogs.boxes[0].kind, "warning");
  EXPECT_EQ(rig.dialogs.boxes[0].title, "Atualização obrigatória");
  EXPECT_TRUE(rig.dialogs.boxes[0].text.ends_with("\n\nEsta versão mínima é exigida."));
  // Closing the box is enough to start the download, and the progress window exists as soon as the
  // answer returns.
  rig.dialogs.answer(0);
  ASSERT_TRUE(app.update_progress_window());
  EXPECT_EQ(app.update_progress_window()->windowTitle(), "Atualizando Orvo Vantrex");
  // Ending the process is the last step of the flow, so once it is counted the launch and the
  // pending file can be checked without more waiting.
  ASSERT_TRUE(spin_until([&] { return rig.exits == 1; }));
  ASSERT_EQ(rig.started.size(), 1U);
  EXPECT_EQ(rig.started[0].program, "cmd.exe");
  EXPECT_TRUE(fs::exists(rig.store.app_dir() / "update_pending.json"));
  auto* status = app.update_progress_window()->findChild<QLabel*>("status");
  auto* percent = app.update_progress_window()->findChild<QLabel*>("percent");
  ASSERT_TRUE(status && percent);
  // The tiny package rounds to 0.0 MB, and with no total to divide by, the percentage stays an
  // ellipsis.
  EXPECT_EQ(status->text().toStdString(), "0.0 MB baixados");
  EXPECT_EQ(percent->text().toStdString(), "…");
}

TEST(WindowUpdate, AFailedDownloadClosesTheProgressAndTellsWhy) {
  orvo::testing::test_app();
  UpdateRig rig;
  // The manifest is left intact, so the check succeeds and the offer appears; only the download
  // meets the 404.
  rig.package = CannedReply::with_status(404, "");
  OrvoStressApp app(rig.services());
  app.check_for_updates(true);
  ASSERT_TRUE(spin_until([&] { return !rig.dialogs.boxes.empty(); }));
  rig.dialogs.answer(0, true);
  ASSERT_TRUE(spin_until([&] { return rig.dialogs.boxes.size() == 2; }));
  EXPECT_EQ(rig.dialogs.boxes[1].text, "Falha ao baixar/aplicar.\nHTTP Error 404: Not Found");
  EXPECT_EQ(rig.update_events(app).back(), "Update: erro — HTTP Error 404: Not Found");
  // Polled, because the progress window may still be going away when the error box appears.
  EXPECT_TRUE(spin_until([&] { return app.update_progress_window() == nullptr; }));
  EXPECT_EQ(rig.exits, 0);
}

// Iniciar waits while the package downloads; a hand-over that fails leaves the program going on
// with its telemetry sampler running again.
TEST(WindowUpdate, AFailedHandOverRestartsTheSamplerAndIniciarWaitsMeanwhile) {
  orvo::testing::test_app();
  UpdateRig rig;
  AppServices s = rig.services();
  // Atomic because the sampler raises it while the test reads it, and declared before the app so
  // that it outlives the sampler.
  std::atomic<int> reads{0};
  s.read_snapshot = [&reads] {
    ++reads;
    return sensors::Snapshot{};
  };
  s.start_sampler = true;
  // A text that is not empty is the refusal; the same text must come back in the event log.
  s.update_hand_over.start = [](const delivery::ApplyLaunch&) {
    return std::string("recusado pelo sistema");
  };
  OrvoStressApp app(std::move(s));
  rig.clock.advance(1000);  // the sampler starts
  ASSERT_TRUE(spin_until([&] { return reads.load() > 0; }));
  ASSERT_TRUE(app.start_button()->isEnabled());
  app.check_for_updates(true);
  ASSERT_TRUE(spin_until([&] { return !rig.dialogs.boxes.empty(); }));
  rig.dialogs.answer(0, true);
  EXPECT_FALSE(app.start_button()->isEnabled()) << "no run while the package downloads";
  // Calls the start directly, to show that the wait does not rest on the greyed button alone.
  app.start_selected();
  EXPECT_FALSE(app.run().running);
  ASSERT_TRUE(spin_until([&] { return rig.dialogs.boxes.size() == 2; }));
  EXPECT_EQ(rig.update_events(app).back(), "Update: erro — recusado pelo sistema");
  EXPECT_TRUE(app.start_button()->isEnabled());
  // Taken after the error box, so reads made before the failure cannot satisfy the last check.
  const int before = reads.load();
  EXPECT_TRUE(spin_until([&] { return reads.load() > before; })) << "the sampler runs again";
}

TEST(WindowUpdate, ACheckFailureLogsItsFirstLine) {
  orvo::testing::test_app();
  UpdateRig rig;
  {
    const std::lock_guard lock(rig.mu);
    // Written straight into the field because set_manifest would sign it; that is why the lock is
    // taken here by hand.
    rig.manifest = Json{{"version", "1.2.0"}};  // unsigned
  }
  OrvoStressApp app(rig.services());
  app.check_for_updates(true);
  ASSERT_TRUE(spin_until([&] { return !rig.dialogs.boxes.empty(); }));
  // The user gets a general message, while the exact reason goes only to the event log.
  EXPECT_EQ(rig.dialogs.boxes[0].text,
            "Não foi possível verificar atualizações agora.\nTente de novo mais tarde.");
  EXPECT_EQ(rig.update_events(app).back(),
            "Update: falha na verificação (assinatura do manifesto inválida)");
}

}  // namespace
}  // namespace orvo::window
