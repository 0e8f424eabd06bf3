// The window that closes every run: the verdict in its colour, the one-line verdict, a Completo
// run's stage chips, the key figures, the fault locus, the findings by domain, the action tip, the
// report's name and the buttons to open its folder, its verdict sheet or the storage tab's SMART
// view. It judges nothing itself: every text comes from the verdict wording applied to what the
// finish hands in, and it writes nothing. Modal by the input grab without blocking its caller.
// UI thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/ui/unclean_dialog.h"
#include "window/dialogs/result_popup_records.h"
#include "window/kit/dialogs.h"

namespace orvo::window {

struct ResultPopupInput {
  std::string result;  // after the finish's pass-integrity check
  std::string test_name;
  double elapsed_s = 0;
  std::vector<verdict::Finding> findings;            // the saved report's, in order
  std::optional<std::filesystem::path> report_path;  // none when the report was not written
  std::optional<verdict::ResultExtras> extras;       // none counts as an empty record
  // The verdict sheet or printed report when already written; the finish offers a later one
  // through offer_pdf. The window never reads the report to find it.
  std::optional<std::filesystem::path> pdf;
};

struct ResultPopupSeams {
  runtime::ui::OpenPath open_path = runtime::ui::shell_open;
  Dialogs* dialogs = nullptr;  // the refused PDF's message; none: the refusal is silent
  // "Ver SMART", called once the window has closed. Empty: the button only closes.
  std::function<void()> open_storage_smart;
};

class ResultPopup : public QDialog {
 public:
  // Builds, places and shows the window, and returns once it is drawn. A failure while building
  // reaches the caller.
  ResultPopup(QWidget* owner, ResultPopupInput input, ResultPopupSeams seams);

  // What the window shows, for tests and the result screenshot's caller.
  const std::string& shown_result() const { return shown_result_; }
  QWidget* header() const { return header_; }
  QLabel* label() const { return label_; }
  QLabel* subtitle() const { return subtitle_; }
  QLabel* verdict_text() const { return verdict_text_; }
  QLabel* action_text() const { return action_text_; }
  QLabel* report_text() const { return report_text_; }
  QLabel* stage_details() const { return stage_details_; }  // null without a stage row
  std::vector<QLabel*> stage_chips() const { return stage_chips_; }
  QWidget* locus_card() const { return locus_card_; }  // null without a locus
  QWidget* evidence_card() const { return evidence_card_; }
  const std::optional<std::filesystem::path>& pdf() const { return pdf_; }
  QPushButton* folder_button() const { return folder_button_; }
  QPushButton* pdf_button() const { return pdf_button_; }      // null without a PDF
  QPushButton* smart_button() const { return smart_button_; }  // null when not offered
  QPushButton* ok_button() const { return ok_button_; }
  // Every text of the evidence card, top to bottom.
  std::vector<std::string> evidence_texts() const;

  const std::optional<std::filesystem::path>& report_path() const { return report_path_; }
  // Adds "Abrir PDF" for pdf, once it is written; nothing when the window offers one already.
  void offer_pdf(const std::filesystem::path& pdf);

  void open_folder();
  void open_pdf();
  void open_storage_smart();

 private:
  void build(const ResultPopupInput& input);
  QWidget* build_header(const std::string& test_name, double elapsed_s, std::string_view colour);
  void build_stage_row(QWidget* body, const verdict::StageResults& stages);
  void build_kpis(QWidget* body, const verdict::KpiBits& bits);
  void build_locus(QWidget* body, const verdict::FaultLocus& locus);
  void build_evidence(QWidget* body, const std::string& kind,
                      const verdict::GroupedFindings& grouped);
  void domain_block(QWidget* parent, const std::string& domain,
                    const std::vector<verdict::Finding>& findings, bool primary);
  void build_buttons(QWidget* body, const std::string& kind,
                     const verdict::GroupedFindings& grouped);
  void place(QWidget* owner);

  ResultPopupSeams seams_;
  std::optional<std::filesystem::path> report_path_;
  std::optional<std::filesystem::path> pdf_;
  std::string shown_result_;

  QWidget* header_ = nullptr;
  QLabel* label_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLabel* verdict_text_ = nullptr;
  QLabel* action_text_ = nullptr;
  QLabel* report_text_ = nullptr;
  QLabel* stage_details_ = nullptr;
  std::vector<QLabel*> stage_chips_;
  QWidget* locus_card_ = nullptr;
  QWidget* evidence_card_ = nullptr;
  QPushButton* folder_button_ = nullptr;
  QPushButton* pdf_button_ = nullptr;
  QPushButton* smart_button_ = nullptr;
  QPushButton* ok_button_ = nullptr;
  QVBoxLayout* body_layout_ = nullptr;
  QHBoxLayout* buttons_ = nullptr;
  QWidget* buttons_parent_ = nullptr;
};

}  // namespace orvo::window
