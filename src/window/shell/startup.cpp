/*
 * Makes the start-up texts, runs the thermal-driver installer behind a splash, and puts the
 * one-shot jobs on the scheduler. run_driver_step sends the installer to a thread and waits in a
 * nested event loop, so the caller sees a plain blocking call while the splash still paints. The
 * note it returns has the form arm_startup_jobs takes for the event log. Failures of the installer
 * become note text, and failures while arming a job group are dropped, so that start-up goes on.
 */
#include "window/shell/startup.h"

#include <QEventLoop>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "common/text.h"
#include "platform/powershell.h"
#include "runtime/branding.h"
#include "runtime/pawnio_driver.h"
#include "runtime/ui/qt_text.h"
#include "runtime/ui/window_icon.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"
#include "window/run/dispatcher.h"

namespace orvo::window {
namespace {

using runtime::APP_NAME;
using runtime::ui::q;

// Equal to the unclean-exit delay, so the order of posting decides: the note is posted first.
constexpr int kNoteDelayMs = 400;
constexpr int kUncleanDelayMs = 400;
// This and the next value stand in when the boot profile gives a time of 0 or less.
constexpr int kFallbackUsbInfoMs = 2500;
constexpr int kFallbackPurgeMs = 5000;

// Drops whatever is thrown, an empty std::function's bad_function_call included, because these
// jobs are extras that must not stop the start.
void guarded(const std::function<void()>& arm) {
  try {
    arm();
  } catch (...) {
  }
}

// A small window of its own, on top of the others, painted while the installer runs.
QWidget* make_driver_splash() {
  auto* splash = new QWidget(
      nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
  // Closing also deletes the widget, so the pointer must not be used after close().
  splash->setAttribute(Qt::WA_DeleteOnClose);
  splash->setWindowTitle(q(APP_NAME));
  runtime::ui::apply_window_icon(splash);
  auto* layout = new QVBoxLayout(splash);
  layout->setContentsMargins(28, 22, 28, 22);
  auto* label = new QLabel(q("Instalando driver térmico (PawnIO)…\nEmbutido no " +
                             std::string(APP_NAME) + " — libera temperatura da CPU."),
                           splash);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(kit_font(Face::ui, 10));
  layout->addWidget(label);
  // The window first takes the size its text needs and is then fixed at that size.
  splash->adjustSize();
  splash->setFixedSize(splash->size());
  return splash;
}

}  // namespace

std::string already_open_text() {
  return "O " + std::string(APP_NAME) +
         " já está aberto.\n\nFeche a outra janela antes de iniciar de novo (dois processos "
         "travam o SensorHelper / Ring0).";
}

std::string usb_notice_text() {
  return "Modo pendrive ativo — abertura otimizada.\n\n"
         "Abas carregam sob demanda; sensores/GPU em segundo plano.\n"
         "SSD Completo grava temp no C: e apaga ao terminar.\n"
         "Relatórios ficam no pendrive.";
}

std::string driver_restart_text() {
  return "Driver térmico instalado.\n\nReinicie o Windows e abra o " + std::string(APP_NAME) +
         " de novo para a temperatura da CPU aparecer.";
}

// Gives one line about rights and, in removable-media mode, a second one after it.
std::vector<std::string> rights_event_lines(bool admin, bool usb) {
  std::vector<std::string> lines;
  if (platform::kIsWindows) {
    lines.emplace_back(admin ? "Sessão elevada (administrador) — sensores Ring0 liberados."
                             : "Sem administrador: EC/fans/CMOS/temp da placa e CPU podem ficar "
                               "N/D. Aceite o UAC ou use run.bat.");
  } else {
    lines.emplace_back(admin ? "Sessão como root — SMART, módulos de memória, potência da CPU e "
                               "log do kernel liberados."
                             : "Sem root: SMART e self-test dos discos, módulos de memória "
                               "(dmidecode), potência da CPU (RAPL), fixação das páginas do teste "
                               "de RAM e erros de hardware do log do kernel ficam N/D. Abra com "
                               "sudo para lê-los.");
  }
  if (usb) lines.emplace_back("Modo pendrive: carga adiada para abertura mais rápida.");
  return lines;
}

bool note_asks_restart(const std::string& note) {
  return common::to_upper(note).find("REINICIE") != std::string::npos;
}

DriverStep DriverStep::system() {
  DriverStep step;
  // The tests run from cheap to costly and stop early: off Windows nothing is looked up, and the
  // installer is searched for only when the driver is missing.
  step.needed = [] {
    return platform::kIsWindows && !runtime::pawnio_driver::is_installed() &&
           runtime::pawnio_driver::find_setup().has_value();
  };
  step.install = [] { return runtime::pawnio_driver::ensure_pawnio_installed(); };
  return step;
}

std::string run_driver_step(const DriverStep& step, Dialogs& dialogs) {
  std::string note;
  try {
    // A missing needed function counts as "not needed", and leaving here means no splash is ever
    // built.
    if (!step.needed || !step.needed()) return {};
    QWidget* splash = make_driver_splash();
    splash->show();
    QEventLoop loop;
    bool done = false;
    // The installer function is copied for the thread, while the outcome callback writes to locals
    // of this function by reference; the wait below keeps them alive for it.
    UiDispatcher::instance().run<std::string>(
        &loop,
        [install = step.install]() -> std::string {
          // An exception must not leave the thread, so it is turned into the note there: "acesso
          // negado" comes back after the fixed "Temp CPU" prefix.
          try {
            return install ? install() : std::string();
          } catch (const std::exception& e) {
            return "Temp CPU: nao foi possivel preparar PawnIO — " + std::string(e.what());
          } catch (...) {
            return "Temp CPU: nao foi possivel preparar PawnIO — erro desconhecido";
          }
        },
        [&](std::string outcome) {
          note = std::move(outcome);
          done = true;
          loop.quit();
        });
    // If the outcome is already in, quit() came before exec() and had no effect, so entering the
    // loop now would wait for good.
    if (!done) loop.exec();
    // The splash stays on top of other windows, so it goes before the restart box is shown.
    splash->close();
    if (note_asks_restart(note)) {
      QEventLoop box_loop;
      // The box may be answered before warning() returns; the flag then skips a loop that nothing
      // would end.
      bool closed = false;
      dialogs.warning(nullptr, std::string(APP_NAME), driver_restart_text(), [&] {
        closed = true;
        box_loop.quit();
      });
      if (!closed) box_loop.exec();
    }
  } catch (const std::exception& e) {
    note = "Temp CPU: nao foi possivel preparar PawnIO — " + std::string(e.what());
  }
  return note;
}

void arm_startup_jobs(Scheduler& scheduler, const runtime::BootProfile& profile,
                      const std::string& driver_note, const StartupJobs& jobs) {
  guarded([&] {
    if (!driver_note.empty() && jobs.log_event) {
      // The job holds copies of the callback and the note, so the caller's arguments may be gone
      // when it fires.
      scheduler.post(kNoteDelayMs, [log = jobs.log_event, driver_note] { log(driver_note); });
    }
  });
  guarded([&] {
    if (!jobs.check_unclean || !jobs.show_unclean) return;
    // The journal is checked now, while arming; only the dialog waits. If the check throws, this
    // group ends and the next one is still armed.
    if (auto info = jobs.check_unclean()) {
      // The job needs its own guard, because the outer one has long returned when it fires.
      scheduler.post(kUncleanDelayMs,
                     [show = jobs.show_unclean, info = *info] { guarded([&] { show(info); }); });
    }
  });
  guarded([&] {
    if (profile.usb && jobs.usb_notice) {
      // A profile time of 0 gives 2500 ms here.
      const int ms = profile.usb_info_ms > 0 ? profile.usb_info_ms : kFallbackUsbInfoMs;
      scheduler.post(ms, [notice = jobs.usb_notice] { guarded(notice); });
    }
    if (jobs.late_purge) {
      // The purge is armed with or without removable media: a purge_ms of 3000 is used as it is,
      // and 0 becomes 5000.
      const int ms = profile.purge_ms > 0 ? profile.purge_ms : kFallbackPurgeMs;
      scheduler.post(ms, [purge = jobs.late_purge] { guarded(purge); });
    }
  });
}

}  // namespace orvo::window
