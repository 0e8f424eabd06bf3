// The result window as the workbench's finish opens it, and its "Ver SMART" step on the main
// window. UI thread only.
#include <QTreeWidget>

#include "window/dialogs/result_popup.h"
#include "window/shell/main_window.h"

namespace orvo::window {

namespace {

constexpr int kSmartDelayMs = 80;
constexpr const char* kStorageTab = "ARMAZENAMENTO";

}  // namespace

void open_result_popup(OrvoStressApp& app, const FinishedRun& run) {
  ResultPopupInput input;
  input.result = run.result;
  input.test_name = run.test_name;
  input.elapsed_s = run.elapsed_s;
  input.findings = run.findings;
  input.report_path = run.report_path;
  input.pdf = run.pdf;
  input.extras = run.extras;
  ResultPopupSeams seams;
  seams.dialogs = &app.dialogs();
  seams.open_storage_smart = [&app] { app.open_storage_smart(); };
  // Deletes itself on close; the window's reference then goes empty.
  app.keep_result_popup(new ResultPopup(&app, std::move(input), std::move(seams)));
}

void OrvoStressApp::offer_result_pdf(const std::filesystem::path& report_path,
                                     const std::filesystem::path& pdf) {
  auto* popup = dynamic_cast<ResultPopup*>(result_popup_.data());
  if (popup != nullptr && popup->report_path() == report_path) popup->offer_pdf(pdf);
}

void OrvoStressApp::open_storage_smart() {
  scheduler_->post(kSmartDelayMs, [this] {
    if (services_.panels.find(kStorageTab) == nullptr) {
      services_.dialogs->information(this, "Ver SMART",
                                     "A aba Armazenamento ainda não foi construída.");
      return;
    }
    try {
      select(kStorageTab);
      const auto it = panels_.find(kStorageTab);
      if (it == panels_.end()) return;
      BaseTestPanel* panel = it->second;
      QTreeWidget* table = panel->exported_tree("disk_table");
      if (table == nullptr || table->topLevelItemCount() == 0) {
        panel->on_show();  // no drives yet: the panel loads them
        return;
      }
      QTreeWidgetItem* first = table->topLevelItem(0);
      table->setCurrentItem(first);  // the panel shows the selected drive's SMART details
      table->setFocus();
      table->scrollToItem(first);
    } catch (...) {
    }
  });
}

}  // namespace orvo::window
