// Closing the window. Between runs it closes at once; during a run the operator is asked, and a
// "Sim" stops the run through the same stop chain as Parar, so the run is reported (as
// interrupted) before anything else happens. Only when its report is written and the storage
// threads have ended are the scratch files purged and the clean exit marked: no writer outlives
// the purge. Each wait is a step on the UI loop, so the window keeps painting.
#include <QCloseEvent>
#include <chrono>

#include "window/shell/main_window.h"

namespace orvo::window {

namespace {

constexpr std::string_view kCloseTitle = "Teste em andamento";
constexpr std::string_view kCloseText =
    "Um teste está em execução.\n\nFechar agora interrompe o teste e salva o relatório como "
    "INTERROMPIDO.\n\nFechar mesmo assim?";
constexpr int kCloseStepMs = 150;
// The interrupted run's HTML report and the storage threads get this long to end.
constexpr std::int64_t kCloseRenderWaitMs = 60000;
constexpr std::int64_t kCloseStorageWaitMs = 60000;

}  // namespace

void OrvoStressApp::closeEvent(QCloseEvent* event) {
  if (run_->closing) {
    event->accept();
    return;
  }
  event->ignore();
  if (close_after_run_ || close_asked_) return;  // already on its way, or being asked
  if (!run_->running) {
    // A finished run's PDF may still print: that never holds the close; storage threads do.
    if (storage_threads_ == nullptr || storage_threads_->wait(std::chrono::milliseconds(0))) {
      close_now();
      event->accept();
      return;
    }
    close_after_run_ = true;
    close_requested_at_ms_ = scheduler_->now_ms();
    close_step();
    return;
  }
  close_asked_ = true;
  services_.dialogs->warn_yes_no(this, std::string(kCloseTitle), std::string(kCloseText),
                                 [this](bool yes) {
                                   close_asked_ = false;
                                   if (!yes || close_after_run_) return;
                                   close_after_run_ = true;
                                   close_for_run_ = true;
                                   close_requested_at_ms_ = scheduler_->now_ms();
                                   if (run_->running) {
                                     append_event("Janela fechada durante o teste — encerrando");
                                     if (!run_->stopping) stop_test();
                                   }
                                   close_step();
                                 });
}

void OrvoStressApp::close_step() {
  if (run_->closing) return;
  auto again = [this] { scheduler_->post(kCloseStepMs, [this] { close_step(); }); };
  if (run_->running) return again();  // the stop chain and the finish are under way
  const std::int64_t since = scheduler_->now_ms() - close_requested_at_ms_;
  // The interrupted run's report is rendered before the window goes.
  if (close_for_run_ && renders_pending_ > 0 && since < kCloseRenderWaitMs) return again();
  if (storage_threads_ && !storage_threads_->wait(std::chrono::milliseconds(0)) &&
      since < kCloseStorageWaitMs) {
    storage_threads_->end_run();
    return again();
  }
  finish_close();
}

void OrvoStressApp::close_now() {
  force_cleanup();
  run_->closing = true;
  hide();
  if (services_.on_close) {
    try {
      services_.on_close();
    } catch (...) {
    }
  }
}

void OrvoStressApp::finish_close() {
  close_now();
  close();
}

}  // namespace orvo::window
