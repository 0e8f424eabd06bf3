// The main window's side of the self-update: the check on its own thread, the outcome in the
// event log and in boxes, the offer parked while a run is active, the prompt, the progress window
// during the download, and the hand-over on the UI thread once the sampler and every worker are
// stopped, so no child of this process still holds a file the apply script replaces.
#include <fmt/format.h>

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "runtime/branding.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"
#include "window/run/dispatcher.h"
#include "window/shell/main_window.h"

namespace orvo::window {

namespace {

using delivery::UpdateInfo;
using delivery::UpdateResult;

// Counted in code points, not bytes, so the cut cannot split an accented letter.
constexpr std::size_t kCheckFailureChars = 120;
constexpr const char* kTitle = "Atualização";

// Keeps the first line only, so a failure takes one line in the event log. Text without a line
// break passes whole, because the search then returns npos and substr takes everything up to the
// length limit.
std::string check_failure_text(const std::string& error) {
  return common::cut_codepoints(error.substr(0, error.find_first_of("\r\n")), kCheckFailureChars);
}

// Divides by 1024 × 1024, so 1572864 bytes are shown as 1.5.
std::string mb(std::uint64_t bytes) {
  return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0);
}

// The object name matters beyond styling: show_update_progress finds the status and percent labels
// by it. The parent widget owns the label.
QLabel* progress_label(QWidget* parent, const char* name, const std::string& text, Face face,
                       int size, std::string_view colour, Qt::Alignment align) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setObjectName(name);
  label->setFont(kit_font(face, size));
  label->setStyleSheet(QString::fromStdString(fmt::format("color: {};", colour)));
  label->setAlignment(align | Qt::AlignVCenter);
  return label;
}

}  // namespace

// A manual check ignores the startup setting and answers in boxes; an automatic one without a
// manifest address ends silently.
void OrvoStressApp::check_for_updates(bool manual) {
  if (!services_.update_context) return;
  const delivery::UpdateContext ctx = services_.update_context();
  if (!manual && !delivery::load_update_config(ctx).check_on_startup) return;
  if (delivery::manifest_url(ctx).empty()) {
    if (manual) {
      dialogs().information(this, kTitle,
                            "Atualização automática não configurada neste aparelho.\n"
                            "Fale com o suporte.");
    }
    return;
  }
  if (manual) append_event("Update: verificando…");
  // The background work captures only its own copy of the context and does not touch the window;
  // the outcome goes to on_update_checked together with the manual flag.
  UiDispatcher::instance().run<UpdateResult<UpdateInfo>>(
      this,
      [ctx]() -> UpdateResult<UpdateInfo> {
        // An exception is turned into a failed outcome, so it takes the same path as an ordinary
        // fetch failure instead of escaping the background work.
        try {
          return delivery::fetch_update_info(ctx);
        } catch (const std::exception& e) {
          return UpdateResult<UpdateInfo>::failed(e.what());
        }
      },
      [this, manual](UpdateResult<UpdateInfo> outcome) { on_update_checked(outcome, manual); });
}

// Three outcomes are told apart: not ok is a failed check, ok without a value means up to date,
// and ok with a value is an offer. A failure is logged for automatic checks too, but boxes for the
// first two appear only after a manual check.
void OrvoStressApp::on_update_checked(const UpdateResult<UpdateInfo>& outcome, bool manual) {
  if (!outcome.ok()) {
    append_event("Update: falha na verificação (" + check_failure_text(outcome.error) + ")");
    if (manual) {
      dialogs().warning(this, kTitle,
                        "Não foi possível verificar atualizações agora.\n"
                        "Tente de novo mais tarde.");
    }
    return;
  }
  const std::string version(runtime::APP_VERSION);
  if (!outcome.value) {
    if (manual) {
      dialogs().information(this, kTitle, "Você já está na versão mais recente (" + version + ").");
      append_event("Update: em dia (" + version + ")");
    }
    return;
  }
  const UpdateInfo& info = *outcome.value;
  append_event("Update: disponível " + info.current + " → " + info.version);
  if (run_->running) {
    // A later offer replaces the one already parked, so at most one waits for the end of the run.
    pending_update_info_ = info;
    if (manual) {
      dialogs().information(this, kTitle,
                            "Há um teste em andamento.\nPare o teste antes de atualizar — senão "
                            "o app fecha no meio.");
    } else {
      append_event("Update: adiado até o fim do teste (não fecha o app no meio)");
    }
    return;
  }
  prompt_and_apply_update(info);
}

void OrvoStressApp::offer_parked_update() {
  // The parked offer is emptied before the prompt, because prompt_and_apply_update may park it
  // again if a run is active; clearing it afterwards would lose that.
  if (auto info = std::exchange(pending_update_info_, std::nullopt)) {
    prompt_and_apply_update(*info);
  }
}

void OrvoStressApp::prompt_and_apply_update(const UpdateInfo& info) {
  // Checked here as well because offer_parked_update comes in without looking at the run state.
  if (run_->running) {
    pending_update_info_ = info;
    append_event("Update: adiado — teste em andamento (apply fecha o app)");
    return;
  }
  const std::string notes =
      common::trim(info.notes).empty() ? "(sem notas)" : common::trim(info.notes);
  const std::string body = "Versão atual: " + info.current + "\nNova versão: " + info.version +
                           "\n\n" + notes + "\n\nO app vai baixar o pacote, fechar e reiniciar.";
  // Holds its own copy of info, since it is handed to a dialog as a callback and the caller's
  // object may be a local, as in offer_parked_update.
  auto go = [this, info] {
    if (!services_.update_context) return;
    const delivery::UpdateContext ctx = services_.update_context();
    // Tested before the download, so a write-protected folder costs the user no wait and
    // update_busy_ is not yet set.
    if (!delivery::app_writable(ctx)) {
      dialogs().warning(this, kTitle,
                        "A pasta do app não é gravável.\nRemova a proteção contra gravação do "
                        "pendrive e tente de novo.");
      return;
    }
    // Has to come before the progress pointer is taken below, because this call creates the window
    // it points to.
    open_update_progress(info);
    update_busy_ = true;  // no run starts while the package downloads
    sync_start_button();
    // Taken here, on the UI thread, as the hand-back requires.
    const QPointer<QObject> progress(update_progress_.data());
    UiDispatcher::instance().run<UpdateResult<std::filesystem::path>>(
        this,
        [this, ctx, info, progress]() -> UpdateResult<std::filesystem::path> {
          // Called from the background work, so it touches no widget itself and hands the drawing
          // back to the UI side, tied to the progress window.
          auto report = [this, progress](std::uint64_t done, std::optional<std::uint64_t> total) {
            UiDispatcher::instance().hand_back(
                progress, [this, done, total] { show_update_progress(done, total); });
          };
          try {
            return delivery::prepare_update(ctx, info, report);
          } catch (const std::exception& e) {
            return UpdateResult<std::filesystem::path>::failed(e.what());
          }
        },
        [this, ctx, info](UpdateResult<std::filesystem::path> staged) {
          if (!staged.ok()) {
            update_failed(staged.error);
            return;
          }
          // update_busy_ stays true on this path, so the start button remains blocked during the
          // hand-over; only update_failed clears it.
          hand_over_update(ctx, info, *staged.value);
        });
  };
  // A forced update gets a plain warning with the download as its callback, so there is no "no"
  // branch here.
  if (info.forced) {
    dialogs().warning(this, "Atualização obrigatória", body + "\n\nEsta versão mínima é exigida.",
                      go);
    return;
  }
  dialogs().ask_yes_no(
      this, "Atualização disponível", body + "\n\nAtualizar agora?", [this, info, go](bool yes) {
        if (yes) {
          go();
        } else {
          append_event("Update: adiado (" + info.current + " → " + info.version + ")");
        }
      });
}

void OrvoStressApp::open_update_progress(const UpdateInfo& info) {
  auto* w = new QWidget(this, Qt::Window | Qt::WindowStaysOnTopHint);
  w->setObjectName("update_progress");
  // Closing the window deletes it, by the user or by update_failed, which is why later code tests
  // update_progress_ before using it.
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowTitle("Atualizando Orvo Vantrex");
  w->setStyleSheet(QString::fromStdString(fmt::format("background: {};", SURFACE)));
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(22, 16, 22, 16);
  col->setSpacing(0);
  col->addWidget(progress_label(w, "heading", "Baixando " + info.version, Face::semibold, 12, TEXT,
                                Qt::AlignLeft));
  col->addSpacing(4);
  col->addWidget(
      progress_label(w, "status", "Preparando download…", Face::ui, 9, MUTED, Qt::AlignLeft));
  col->addSpacing(10);
  auto* bar = new QProgressBar(w);
  bar->setObjectName("bar");
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  bar->setMinimumWidth(360);
  col->addWidget(bar);
  col->addSpacing(6);
  col->addWidget(progress_label(w, "percent", "0%", Face::mono, 9, FAINT, Qt::AlignRight));
  col->addSpacing(4);
  w->adjustSize();
  // Fixed only after all rows are in the layout, so the size covers them; longer status texts
  // later do not resize the window.
  w->setFixedSize(w->sizeHint());
  update_progress_ = w;
  w->show();
  // Paints at once instead of waiting for the event loop to come round.
  w->repaint();
}

void OrvoStressApp::show_update_progress(std::uint64_t done, std::optional<std::uint64_t> total) {
  QWidget* w = update_progress_;
  if (w == nullptr) return;
  auto* bar = w->findChild<QProgressBar*>("bar");
  auto* status = w->findChild<QLabel*>("status");
  auto* percent = w->findChild<QLabel*>("percent");
  if (bar == nullptr || status == nullptr || percent == nullptr) return;
  // An unknown total and a total of zero both take the busy branch, which also avoids dividing by
  // zero. For example, 3145728 of 12582912 bytes gives 25% and "3.0 / 12.0 MB".
  if (total && *total > 0) {
    // Capped, since more bytes may arrive than the total announced.
    const double value =
        std::min(100.0, 100.0 * static_cast<double>(done) / static_cast<double>(*total));
    // Set again each time because the busy branch leaves the range at 0 to 0. The bar cuts the
    // value while the label rounds it: 99.7 fills the bar to 99 and reads 100%.
    bar->setRange(0, 100);
    bar->setValue(static_cast<int>(value));
    percent->setText(QString::fromStdString(fmt::format("{:.0f}%", value)));
    status->setText(QString::fromStdString(mb(done) + " / " + mb(*total) + " MB"));
  } else {
    bar->setRange(0, 0);  // Qt animates a busy bar on its own
    percent->setText("…");
    status->setText(QString::fromStdString(mb(done) + " MB baixados"));
  }
  w->update();
}

void OrvoStressApp::hand_over_update(const delivery::UpdateContext& ctx, const UpdateInfo& info,
                                     const std::filesystem::path& staging) {
  // The apply script replaces the program's files once this process is gone; nothing it
  // started may still run by then.
  const bool sampling = sampler_.joinable();
  // The flag has to be set before the join, which otherwise would wait for a loop that has no
  // reason to end.
  sampler_stop_ = true;
  if (sampling) sampler_.join();
  force_cleanup();
  const std::string failed =
      delivery::launch_apply_and_exit(ctx, info, staging, services_.update_hand_over);
  // An empty text means the hand-over succeeded; anything else is the error shown to the user.
  if (failed.empty()) return;
  // The program goes on: its charts, samples and thermal stop need the sampler again.
  sampler_stop_ = false;
  if (sampling) sampler_ = std::thread([this] { snapshot_sampler_loop(); });
  update_failed(failed);
}

void OrvoStressApp::update_failed(const std::string& text) {
  // Cleared before the button is synchronised, so the button reflects that runs are allowed again.
  update_busy_ = false;
  sync_start_button();
  if (update_progress_) update_progress_->close();
  dialogs().warning(this, kTitle, "Falha ao baixar/aplicar.\n" + text);
  append_event("Update: erro — " + text);
}

}  // namespace orvo::window
