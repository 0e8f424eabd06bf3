/*
 * Exercises the result window and its text helpers with fixture reports and hand-built inputs,
 * comparing exact texts, the optional widgets and the paths passed to the opener. Saved puts a
 * report in a temporary folder and turns it into the window's input, while Opened supplies seams
 * that record a call instead of acting on it. The window tests build a popup, read its accessors
 * or click its buttons, then let it close. The last two tests reach the window or the storage tab
 * through the main window, with scripted dialogs and a hand-driven clock. Widgets need the Qt
 * application, so test_app runs before the first one is built.
 */
#include "window/dialogs/result_popup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTreeWidget>
#include <cmath>

#include "common/json.h"
#include "common/paths.h"
#include "platform/files.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"
#include "window/dialogs/result_popup_text.h"
#include "window/shell/main_window.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

namespace fs = std::filesystem;
using common::Json;
using verdict::Finding;

// An unreadable or malformed fixture yields an empty object and no error here, so the failure
// shows up later in the test's own checks, for example a result that is "" and not "PASS".
Json fixture(const std::string& name) {
  const auto text =
      platform::read_file(fs::path(ORVO_TESTDATA) / "result_popup" / (name + ".json"));
  return common::parse_json(text.value_or("{}")).value_or(Json::object());
}

// The ASSERT leaves only this helper: a failed write marks the test as failed, but the calling
// test carries on.
void write(const fs::path& path, const std::string& text) {
  ASSERT_TRUE(platform::write_file_atomic(path, text).empty());
}

// A saved report in its own reports folder, read back as the finish reads it.
struct Saved {
  // Must stay the first member: members are initialised in declaration order, and path is built
  // from dir.path(). It is also destroyed last, so the folder outlives the other members.
  orvo::testing::TempDir dir;
  fs::path path;
  Json record;
  explicit Saved(Json report, const std::string& name = "teste_20250102_030405.json")
      : path(dir.path() / name), record(std::move(report)) {
    write(path, record.dump(2));
  }
  // Builds the input from the record in memory, not from the file. The builders get a copy, so
  // whatever they do to it leaves record equal to what was saved. pdf stays unset, so a window
  // opened from this input starts without a PDF button.
  ResultPopupInput input(const std::string& test, double elapsed = 125.7) {
    Json copy = record;
    ResultPopupInput in;
    in.result = record.value("result", std::string());
    in.test_name = test;
    in.elapsed_s = elapsed;
    in.findings = verdict::build_findings(copy);
    in.extras = verdict::build_result_extras(copy);
    in.report_path = path;
    return in;
  }
};

// Records what a window asks of the outside world. The lambdas made by seams() hold a pointer to
// this object, so it must stay in place and outlive the windows that use them.
struct Opened {
  testing::ScriptedDialogs dialogs;
  std::vector<fs::path> opened;
  int smart = 0;
  ResultPopupSeams seams() {
    ResultPopupSeams s;
    s.open_path = [this](const fs::path& p) {
      opened.push_back(p);
      return true;
    };
    s.dialogs = &dialogs;
    s.open_storage_smart = [this] { ++smart; };
    return s;
  }
};

// A null label reads as an empty text, so an absent widget fails the comparison instead of
// crashing the test.
std::string str(const QLabel* l) { return l ? l->text().toStdString() : std::string(); }

bool has(const std::vector<std::string>& texts, const std::string& t) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

// Follows a hard finding that reaches the window but is missing from the saved report: the window
// has to show a failure while the file on disk keeps its PASS.
TEST(ResultPopup, APassWithAVerifyFailureShowsFalhouAndLeavesTheReportAPass) {
  orvo::testing::test_app();
  Saved saved(fixture("completo_pass"));
  Opened seams;
  ResultPopupInput in = saved.input("COMPLETO");
  ASSERT_EQ(in.result, "PASS");
  // Proves that the fixture's own findings do not flip the result, so the failure below can only
  // come from the finding pushed next.
  ASSERT_EQ(shown_result("PASS", in.findings, *in.extras).result, "PASS");
  // Added after input() built the extras, so their errors do not mention it yet and shown_result
  // has to add it.
  in.findings.push_back({"critical", "Verify falhou", "14 páginas divergentes"});
  // Created with new and not deleted here: the window deletes itself after closing, which the "Ver
  // SMART" test checks through a QPointer.
  auto* popup = new ResultPopup(nullptr, in, seams.seams());
  EXPECT_EQ(str(popup->label()), "FALHOU");
  EXPECT_NE(popup->header()->styleSheet().toStdString().find(verdict::RED), std::string::npos);
  EXPECT_EQ(popup->shown_result(), "FAIL");
  // The verdict line and the tip are a failed run's, with the hard findings among the errors.
  const ShownResult flipped = shown_result("PASS", in.findings, *in.extras);
  const auto grouped = verdict::detail::group_findings(in.findings);
  EXPECT_EQ(str(popup->verdict_text()),
            verdict::detail::primary_verdict("FAIL", "COMPLETO", flipped.extras, grouped));
  EXPECT_EQ(str(popup->action_text()),
            verdict::detail::action_tip("FAIL", "COMPLETO", grouped, flipped.extras));
  // Guards the comparison above: were the PASS and FAIL wordings the same, the verdict line would
  // match even without a flip.
  EXPECT_NE(str(popup->verdict_text()),
            verdict::detail::primary_verdict("PASS", "COMPLETO", *in.extras, grouped));
  EXPECT_TRUE(has(flipped.extras.errors, "Verify falhou: 14 páginas divergentes"));
  EXPECT_EQ(str(popup->report_text()), "Relatório: teste_20250102_030405.json");
  EXPECT_NE(popup->smart_button(), nullptr);  // a disk finding
  // Read again from disk and not from saved.record, because only the file can show whether opening
  // the window rewrote the report.
  const Json after = common::parse_json(platform::read_file(saved.path).value_or("")).value();
  EXPECT_EQ(after["result"], "PASS");
  popup->close();
}

// Runs shown_result without a window, over the two conditions of a flip: a passing result and a
// hard finding.
TEST(ShownResult, OnlyAHardFindingTurnsAPassIntoAFailure) {
  const Finding verify{"critical", "Verify falhou no benchmark", "14 páginas divergentes"};
  const Finding soft{"critical", "Limite térmico com throttling", "queda de clock"};
  const Finding warning{"warning", "Verify falhou no benchmark", "aviso"};
  struct Case {
    std::string result;
    std::vector<Finding> findings;
    std::string shown;
    std::size_t errors;
  };
  // The repeated finding in the second case gives one error, since equal texts are added once, and
  // "passou" shows that case is ignored. A critical severity is not enough (soft), nor is a verify
  // title at warning level. A result that is not a pass stays as it is and gains no error, even
  // with a hard finding.
  const std::vector<Case> cases = {
      {"PASS", {verify}, "FAIL", 1},
      {"passou", {verify, verify}, "FAIL", 1},
      {"PASS", {soft}, "PASS", 0},
      {"PASS", {warning}, "PASS", 0},
      {"INCONCLUSIVE", {verify}, "INCONCLUSIVE", 0},
  };
  for (const Case& c : cases) {
    verdict::ResultExtras extras;
    const ShownResult s = shown_result(c.result, c.findings, extras);
    EXPECT_EQ(s.result, c.shown) << c.result;
    EXPECT_EQ(s.extras.errors.size(), c.errors) << c.result;
  }
  // The list already holds the text that title, ": " and message would form, so the flip must
  // leave it at one entry.
  verdict::ResultExtras already;
  already.errors = {"Verify falhou no benchmark: 14 páginas divergentes"};
  EXPECT_EQ(shown_result("PASS", {verify}, already).extras.errors, already.errors);
}

TEST(ResultPopup, TheDurationInTheHeader) {
  struct Case {
    double elapsed;
    std::string text;
  };
  // Fractions are cut, not rounded: 125.7 becomes 125, which is 2 min and 5 s, and 59.9 stays at
  // 59 s. Minutes are not carried into hours, so 3600 gives 60 min. Negative and NaN durations
  // count as zero.
  for (const Case& c : std::vector<Case>{{125.7, "2 min 05s"},
                                         {59.9, "0 min 59s"},
                                         {3600.0, "60 min 00s"},
                                         {-4.0, "0 min 00s"},
                                         {std::nan(""), "0 min 00s"}}) {
    EXPECT_EQ(duration_text(c.elapsed), c.text) << c.elapsed;
  }
  orvo::testing::test_app();
  Saved saved(fixture("memory_oom_inconclusive"));
  Opened seams;
  auto* popup = new ResultPopup(nullptr, saved.input("MEMÓRIA", 125.7), seams.seams());
  EXPECT_EQ(str(popup->subtitle()), "MEMÓRIA  ·  duração 2 min 05s");
  EXPECT_EQ(str(popup->label()), "INCONCLUSIVO");
  popup->close();
}

TEST(ResultPopup, TheStageRowOfACompletoRun) {
  orvo::testing::test_app();
  Saved saved(fixture("completo_pass"));
  Opened seams;
  auto* popup = new ResultPopup(nullptr, saved.input("COMPLETO"), seams.seams());
  std::vector<std::string> chips;
  for (QLabel* l : popup->stage_chips()) chips.push_back(str(l));
  // The chips follow the fixed stage order, whatever order the report stores them in.
  EXPECT_EQ(chips, (std::vector<std::string>{"CPU ✓", "RAM ✓", "GPU ✓", "DISCO ✓"}));
  EXPECT_EQ(str(popup->stage_details()),
            "CPU [PASS]: Etapa CPU concluída sem falha dura\n"
            "RAM [PASS]: Sem divergência escrito≠lido · cobertura 61%\n"
            "GPU [PASS]: GPU/VRAM sem falha dura nesta etapa\n"
            "DISCO [PASS]: Verify OK · SMART estável");
  EXPECT_EQ(str(popup->label()), "PASSOU");
  popup->close();

  // Missing stages wait, unknown ones too; a run without stages has no row.
  const verdict::StageResults partial = {
      {"CPU", {"pass", ""}}, {"RAM", {"FAIL", "  "}}, {"GPU", {"skip", "pulada"}}};
  // The lower-case "pass" and the upper-case "FAIL" both find their look, and DISCO, absent from
  // the map, gets the waiting circle.
  EXPECT_EQ(stage_chip_texts(partial),
            (std::vector<std::string>{"CPU ✓", "RAM ✕", "GPU –", "DISCO ○"}));
  // One line is left of four stages: CPU has an empty detail, RAM only blanks, and DISCO no entry
  // at all. The status is printed in capitals although it was given as "skip".
  EXPECT_EQ(stage_details_text(partial), "GPU [SKIP]: pulada");
  EXPECT_EQ(stage_look("weird").glyph, "○");
  // A failed stage is filled with a tint of its own colour, while a running one keeps the plain
  // surface and is told apart by its glyph and frame.
  EXPECT_EQ(stage_look("fail").background, tint(RED));
  EXPECT_EQ(stage_look("running").background, SURFACE);

  ResultPopupInput none = saved.input("COMPLETO");
  // Clears the stages alone and keeps the other extras, so the missing row can only be due to the
  // empty stage list.
  none.extras->stage_results.clear();
  auto* plain = new ResultPopup(nullptr, none, seams.seams());
  EXPECT_TRUE(plain->stage_chips().empty());
  EXPECT_EQ(plain->stage_details(), nullptr);
  plain->close();
}

TEST(ResultPopup, TheEvidenceCardByTestKind) {
  orvo::testing::test_app();
  Opened seams;
  // Leaves extras, report path and PDF unset, so these windows also show that a run without a
  // saved report can be displayed.
  const auto open = [&seams](const std::string& result, const std::string& test,
                             std::vector<Finding> findings) {
    ResultPopupInput in;
    in.result = result;
    in.test_name = test;
    in.findings = std::move(findings);
    return new ResultPopup(nullptr, in, seams.seams());
  };
  // A CPU run without findings still gets its domain block, filled with a bullet and two
  // placeholder texts. Nothing concerns a disk, a PDF or a locus, so those widgets stay null.
  auto* cpu = open("PASS", "CPU", {});
  EXPECT_EQ(cpu->evidence_texts(),
            (std::vector<std::string>{"CPU / TÉRMICA", "●", "Sem achado específico",
                                      "Nada crítico neste subsistema neste ciclo."}));
  EXPECT_EQ(cpu->smart_button(), nullptr);
  EXPECT_EQ(cpu->pdf_button(), nullptr);
  EXPECT_EQ(cpu->locus_card(), nullptr);
  cpu->close();

  // A battery run without findings gets no domain block, only the single sentence for an empty
  // card.
  auto* battery = open("PASS", "BATERIA", {});
  EXPECT_EQ(battery->evidence_texts(),
            std::vector<std::string>{"Nenhuma evidência registrada neste ciclo."});
  battery->close();

  // A storage finding in a memory run is listed under the observations, below the tested domain.
  // It is still enough to bring the SMART button, which the CPU run above did not have.
  const Finding disk{"warning", "SMART: setores realocados", "7 setores"};
  auto* memory = open("PASS", "MEMÓRIA", {disk});
  const auto texts = memory->evidence_texts();
  EXPECT_TRUE(has(texts, "MEMÓRIA RAM"));
  EXPECT_TRUE(has(texts, "Observações (não são o alvo deste teste)"));
  EXPECT_TRUE(has(texts, "SSD / ARMAZENAMENTO"));
  EXPECT_NE(memory->smart_button(), nullptr);
  memory->close();

  // Six findings of one domain show where the list is cut: the fourth appears and the fifth does
  // not.
  std::vector<Finding> six;
  for (int i = 1; i <= 6; ++i) six.push_back({"warning", "RAM " + std::to_string(i), ""});
  auto* many = open("FAIL", "MEMÓRIA", six);
  EXPECT_TRUE(has(many->evidence_texts(), "RAM 4"));
  EXPECT_FALSE(has(many->evidence_texts(), "RAM 5"));
  many->close();
}

TEST(ResultPopup, TheLocusCardOnlyForALocatedFault) {
  orvo::testing::test_app();
  Opened seams;
  struct Case {
    std::string locus, title;
    bool shown;
  };
  // A card needs both a located fault and a title: "INCONCLUSIVO" and "NONE" name no place, and
  // the last case has a place but an empty title.
  for (const Case& c : std::vector<Case>{{"RAM", "Memória RAM suspeita", true},
                                         {"INCONCLUSIVO", "Sem conclusão", false},
                                         {"NONE", "Nada", false},
                                         {"RAM", "", false}}) {
    ResultPopupInput in;
    in.result = "FAIL";
    in.test_name = "MEMÓRIA";
    // The optional must hold a record before a locus can be set through it.
    in.extras = verdict::ResultExtras{};
    in.extras->fault_locus = verdict::FaultLocus{c.locus, "alta", c.title, "Troque o módulo", {}};
    auto* popup = new ResultPopup(nullptr, in, seams.seams());
    EXPECT_EQ(popup->locus_card() != nullptr, c.shown) << c.locus << c.title;
    popup->close();
  }
}

// Walks through the lookup order by creating and removing files one at a time, then checks that a
// PDF written after the window opened can still be offered.
TEST(ResultPopup, TheVerdictSheetIsFoundInItsOrder) {
  orvo::testing::TempDir dir;
  const fs::path report = dir / "teste_1.json";
  const fs::path laudo = dir / "laudo_x.pdf", pdf = dir / "relatorio_x.pdf",
                 sibling = dir / "laudo_1.pdf";
  // The report names both PDFs before either exists, so each later step shows that a recorded path
  // counts only once its file is there.
  Json files = Json::object();
  files["laudo_pdf"] = common::path_text(laudo);
  files["pdf"] = common::path_text(pdf);
  Json record = Json::object();
  record["report_files"] = files;
  write(report, record.dump());

  EXPECT_EQ(find_result_pdf(report), std::nullopt);
  // The file beside the report is the last resort: "teste_1.json" leads to "laudo_1.pdf". Each
  // file written after it ranks higher and takes over, and removing laudo_x.pdf falls back to
  // relatorio_x.pdf.
  write(sibling, "%PDF");
  EXPECT_EQ(find_result_pdf(report), sibling);
  write(pdf, "%PDF");
  EXPECT_EQ(find_result_pdf(report), pdf);
  write(laudo, "%PDF");
  EXPECT_EQ(find_result_pdf(report), laudo);
  fs::remove(laudo);
  EXPECT_EQ(find_result_pdf(report), pdf);
  // A report that cannot be read still finds the sheet beside it.
  write(report, "{not json");
  EXPECT_EQ(find_result_pdf(report), sibling);

  orvo::testing::test_app();
  Opened seams;
  ResultPopupInput in;
  in.result = "PASS";
  in.test_name = "CPU";
  in.report_path = report;
  fs::remove(sibling);
  // relatorio_x.pdf is still in the folder, yet no button appears: the window offers only the path
  // it was handed, and in.pdf is unset.
  auto* without = new ResultPopup(nullptr, in, seams.seams());
  EXPECT_EQ(without->pdf_button(), nullptr);
  // Written later: offered then, beside "Abrir pasta", once.
  write(laudo, "%PDF");
  without->offer_pdf(laudo);
  ASSERT_NE(without->pdf_button(), nullptr);
  QPushButton* first = without->pdf_button();
  // The second offer names another file and must change nothing: neither a second button nor a new
  // path behind the first.
  without->offer_pdf(pdf);
  EXPECT_EQ(without->pdf_button(), first);
  EXPECT_EQ(without->pdf(), laudo);
  EXPECT_EQ(first->parentWidget(), without->folder_button()->parentWidget());
  without->close();
}

// The folder rule is applied on the click, not when the button is built, so each target here gets
// a button and three of the four are then refused.
TEST(ResultPopup, OpensOnlyAPdfOfTheReportsFolder) {
  orvo::testing::test_app();
  orvo::testing::TempDir reports, elsewhere;
  const fs::path report = reports / "teste_1.json";
  const fs::path outside = elsewhere / "laudo.pdf";
  // A .pdf file that exists, so its location is the only ground for refusing it.
  write(outside, "%PDF");
  write(reports / "notes.txt", "x");
  // The link's own name and place would pass. It is refused because the path is resolved first and
  // ends up in the other folder.
  fs::create_symlink(outside, reports / "link.pdf");
  write(reports / "laudo_ok.pdf", "%PDF");

  struct Case {
    fs::path target;
    bool opens;
  };
  for (const Case& c : std::vector<Case>{{outside, false},
                                         {reports / "link.pdf", false},
                                         {reports / "notes.txt", false},
                                         {reports / "laudo_ok.pdf", true}}) {
    Json files = Json::object();
    files["laudo_pdf"] = common::path_text(c.target);
    Json record = Json::object();
    record["report_files"] = files;
    write(report, record.dump());
    Opened seams;
    ResultPopupInput in;
    in.result = "PASS";
    in.test_name = "CPU";
    in.report_path = report;
    // This lookup tests only that the file exists, so it also returns the paths that the click
    // refuses.
    in.pdf = find_result_pdf(report);
    auto* popup = new ResultPopup(nullptr, in, seams.seams());
    ASSERT_NE(popup->pdf_button(), nullptr) << c.target;
    QTest::mouseClick(popup->pdf_button(), Qt::LeftButton);
    if (c.opens) {
      // The resolved path is what gets opened, hence canonical here: the temporary folder may
      // itself be reached through a link.
      EXPECT_EQ(seams.opened, std::vector<fs::path>{fs::canonical(c.target)});
      EXPECT_TRUE(seams.dialogs.boxes.empty());
    } else {
      EXPECT_TRUE(seams.opened.empty()) << c.target;
      ASSERT_EQ(seams.dialogs.boxes.size(), 1U) << c.target;
      EXPECT_EQ(seams.dialogs.boxes[0].kind, "warning");
      EXPECT_EQ(seams.dialogs.boxes[0].text,
                "O PDF não foi aberto: só são abertos arquivos PDF da pasta de relatórios.");
    }
    // The folder button works after a refusal too, and opens the report's parent folder.
    QTest::mouseClick(popup->folder_button(), Qt::LeftButton);
    EXPECT_EQ(seams.opened.back(), reports.path());
    popup->close();
  }
}

TEST(ResultPopup, PlacementSizeAndModality) {
  orvo::testing::test_app();
  QWidget owner;
  owner.setGeometry(100, 100, 800, 600);
  owner.show();
  Opened seams;
  ResultPopupInput in;
  in.result = "PASS";
  in.test_name = "BATERIA";
  auto* small = new ResultPopup(&owner, in, seams.seams());
  EXPECT_GE(small->width(), 520);
  EXPECT_GE(small->height(), 280);
  // The offset counts from the owner's frame, not its client area. With a frame that starts at
  // 100, 100 the window lands at 180, 160.
  EXPECT_EQ(small->pos(), owner.frameGeometry().topLeft() + QPoint(80, 60));
  EXPECT_EQ(small->windowModality(), Qt::ApplicationModal);
  EXPECT_TRUE(small->isVisible());
  EXPECT_TRUE(small->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Taken before close(), which is the start of the window's deletion.
  const int short_height = small->height();
  small->close();

  // A very long verdict wraps at 500 px and the window grows in height.
  in.extras = verdict::ResultExtras{};
  in.extras->errors.assign(1, std::string(40, 'x'));
  in.result = "FAIL";
  in.test_name = "CPU";
  // Each message is 604 characters, 600 of them in one unbroken run, which must not stretch the
  // verdict label beyond its limit.
  in.findings.assign(4, Finding{"critical", "Falha", std::string(600, 'y') + " fim"});
  auto* tall = new ResultPopup(&owner, in, seams.seams());
  EXPECT_LE(tall->verdict_text()->width(), 500);
  EXPECT_GT(tall->height(), short_height);
  tall->close();
}

// No finding is given here: a storage run offers the SMART button by its kind alone.
TEST(ResultPopup, VerSmartClosesTheWindowThenAsksForTheStorageTab) {
  orvo::testing::test_app();
  Opened seams;
  ResultPopupInput in;
  in.result = "FAIL";
  in.test_name = "ARMAZENAMENTO";
  // A QPointer turns null when its object is destroyed, so it can be read after the window is
  // gone, where a plain pointer would dangle.
  QPointer<ResultPopup> popup = new ResultPopup(nullptr, in, seams.seams());
  ASSERT_NE(popup->smart_button(), nullptr);
  QTest::mouseClick(popup->smart_button(), Qt::LeftButton);
  EXPECT_EQ(seams.smart, 1);
  // Deletion is only posted when the window closes, and no event loop runs here to carry it out,
  // so the pending deletions are delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(popup.isNull());
}

// A stand-in for the storage panel: a drive table exported as the panel's own.
class DrivesPanel : public BaseTestPanel {
 public:
  DrivesPanel(QWidget* parent, int drives) : BaseTestPanel(parent, "ARMAZENAMENTO") {
    table = new QTreeWidget(this);
    for (int i = 0; i < drives; ++i) {
      table->addTopLevelItem(new QTreeWidgetItem({QString("disco %1").arg(i)}));
    }
    // The signal also fires when a selection is cleared, so an empty selection is skipped and
    // first() is not called on an empty list.
    connect(table, &QTreeWidget::itemSelectionChanged, this, [this] {
      const auto chosen = table->selectedItems();
      if (!chosen.isEmpty()) selected.push_back(table->indexOfTopLevelItem(chosen.first()));
    });
    export_tree("disk_table", table);
  }
  void on_show() override { ++shows; }
  QTreeWidget* table;
  std::vector<int> selected;
  int shows = 0;
};

TEST(OpenStorageSmart, TheStorageTabWithItsFirstDriveOrANote) {
  orvo::testing::test_app();
  // -1 registers no storage panel at all, 0 builds one with an empty table, and 2 gives it drives
  // to choose from.
  for (int drives : {-1, 0, 2}) {
    // The services hold plain pointers to the clock and the dialogs, so both are declared before
    // the app and destroyed after it.
    ManualScheduler clock;
    testing::ScriptedDialogs dialogs;
    AppServices s;
    s.scheduler = &clock;
    s.dialogs = &dialogs;
    s.profile = runtime::normal_boot_profile();
    s.inventory = std::make_shared<SystemInventoryFacade>(InventoryReaders{});
    // Filled in by the factory when the app builds the panel; the lambda keeps a reference to it,
    // so it must outlive the app.
    DrivesPanel* made = nullptr;
    if (drives >= 0) {
      s.panels.add("ARMAZENAMENTO", [&made, drives](const PanelContext& c) {
        made = new DrivesPanel(c.host, drives);
        return made;
      });
    }
    OrvoStressApp app(std::move(s));
    app.open_storage_smart();
    // The tab does not change within the call: the view is still CPU until the clock moves and the
    // scheduled step runs.
    EXPECT_EQ(app.viewing_key(), "CPU");
    clock.advance(80);
    if (drives < 0) {
      ASSERT_EQ(dialogs.boxes.size(), 1U);
      EXPECT_EQ(dialogs.boxes[0].text, "A aba Armazenamento ainda não foi construída.");
      EXPECT_EQ(app.viewing_key(), "CPU");
      continue;
    }
    EXPECT_EQ(app.viewing_key(), "ARMAZENAMENTO");
    ASSERT_NE(made, nullptr);
    if (drives == 0) {
      EXPECT_EQ(made->shows, 2);  // the tab's own show, then the load asked again
    } else {
      // One entry with index 0: the first drive was selected, and only once.
      EXPECT_EQ(made->selected, std::vector<int>{0});
    }
  }
}

// Joins the pieces: the app's finish calls open_result_popup, which has to rebuild the findings
// from the file.
TEST(OpenResultPopup, TheFinishOpensTheWindowFromTheSavedReport) {
  orvo::testing::test_app();
  ManualScheduler clock;
  testing::ScriptedDialogs dialogs;
  AppServices s;
  s.scheduler = &clock;
  s.dialogs = &dialogs;
  s.profile = runtime::normal_boot_profile();
  s.inventory = std::make_shared<SystemInventoryFacade>(InventoryReaders{});
  s.result_window = open_result_popup;
  Json report = fixture("storage_verify_fail");
  // Only the result is overwritten. The verify failure stays in the report, so "FALHOU" can come
  // only from its findings.
  report["result"] = "PASS";
  Saved saved(report);
  OrvoStressApp app(std::move(s));
  FinishedRun run;
  run.result = "PASS";
  run.elapsed_s = 240.0;
  run.test_name = "ARMAZENAMENTO";
  run.report_path = saved.path;
  app.show_result_popup(run);
  // The window is found as a child of the app, which shows that it was opened with the app as its
  // owner.
  const auto popups = app.findChildren<ResultPopup*>();
  ASSERT_EQ(popups.size(), 1);
  EXPECT_EQ(str(popups[0]->label()), "FALHOU");
  EXPECT_EQ(str(popups[0]->subtitle()), "ARMAZENAMENTO  ·  duração 4 min 00s");
  EXPECT_TRUE(dialogs.boxes.empty());
  popups[0]->close();
}

}  // namespace
}  // namespace orvo::window
