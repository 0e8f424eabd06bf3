#include "runtime/ui/unclean_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "common/json.h"
#include "platform/files.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"

namespace orvo::runtime::ui {
namespace {
namespace fs = std::filesystem;

UncleanShutdownInfo sample_info(int tail_lines) {
  UncleanShutdownInfo info;
  info.root = "/media/pendrive/OrvoVantrex/blackbox";
  info.live_path = info.root + "/LIVE.txt";
  info.session = common::Json{{"status", "RUNNING"},
                              {"session_id", "20240305_140709"},
                              {"started_at", "2024-03-05T14:07:09"},
                              {"test", "GPU + MEMÓRIA"}};
  info.heartbeat = "14:31:02  GPU: ciclo 3 · região R02_A1";
  for (int i = 1; i <= tail_lines; ++i)
    info.tail.push_back("14:30:" + std::to_string(i) + "  linha");
  return info;
}

TEST(UncleanDialogBody, ShowsWhatTheJournalKept) {
  std::string expected =
      "A sessão anterior do Orvo Vantrex não terminou limpa.\n"
      "Isso costuma indicar tela azul, travamento ou força do botão de energia.\n"
      "\n"
      "Teste: GPU + MEMÓRIA\n"
      "Início: 2024-03-05T14:07:09\n"
      "Último heartbeat:\n"
      "14:31:02  GPU: ciclo 3 · região R02_A1\n"
      "\n"
      "Últimas linhas do log:\n";
  for (int i = 31; i <= 50; ++i) expected += "14:30:" + std::to_string(i) + "  linha\n";
  expected += "\nLog: /media/pendrive/OrvoVantrex/blackbox/LIVE.txt";
  EXPECT_EQ(unclean_dialog_body(sample_info(50)), expected);  // only the last 20 of 50 lines
}

TEST(UncleanDialogBody, PlaceholdersForWhatIsMissing) {
  const struct {
    common::Json session;
    std::string heartbeat;
    int tail;
    std::vector<std::string> shown;
  } cases[] = {
      {common::Json::object(),
       "",
       0,
       {"Teste: ?", "Início: ?", "Último heartbeat:\n(vazio)\n", "log:\n(sem linhas)\n"}},
      {common::Json{{"test", 7}, {"started_at", nullptr}},
       "",
       2,
       {"Teste: ?", "Início: ?", "log:\n14:30:1  linha\n14:30:2  linha\n\nLog: "}},
      {common::Json::array(), "x", 0, {"Teste: ?", "heartbeat:\nx\n"}},
  };
  for (const auto& c : cases) {
    auto info = sample_info(c.tail);
    info.session = c.session;
    info.heartbeat = c.heartbeat;
    const auto body = unclean_dialog_body(info);
    for (const auto& s : c.shown) EXPECT_NE(body.find(s), std::string::npos) << s << "\n" << body;
  }
}

QPushButton* button(QWidget* w, const char* text) {
  for (auto* b : w->findChildren<QPushButton*>()) {
    if (b->text() == QString::fromUtf8(text)) return b;
  }
  return nullptr;
}

// The dialog over a main window, with a real journal whose session was left running.
class UncleanDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    journal_.start_session("CPU", "Orvo Vantrex 1.1.76");
    ASSERT_EQ(status(), "RUNNING");
  }
  std::optional<std::string> status() {
    const auto s =
        common::parse_json_object(platform::read_file(journal_.session_path()).value_or(""));
    return s ? common::get_string(*s, "status") : std::nullopt;
  }
  UncleanExitDialog* open(const UncleanShutdownInfo& info) {
    auto* d = new UncleanExitDialog(&master_, info, &journal_, [this](const fs::path& p) {
      opened_.push_back(p);
      return open_result_;
    });
    d->show();
    return d;
  }

  QApplication& app_ = orvo::testing::test_app();
  testing::ScopedEnv dir_env_{std::string(BLACKBOX_DIR_ENV), std::nullopt};
  testing::TempDir tmp_;
  Blackbox journal_{{tmp_ / "blackbox"}};
  QWidget master_;
  std::vector<fs::path> opened_;
  bool open_result_ = true;
};

TEST_F(UncleanDialog, OpensBesideTheMainWindowWithoutBlockingIt) {
  QPointer<UncleanExitDialog> d = show_unclean_dialog(&master_, sample_info(3));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->isVisible());
  EXPECT_FALSE(d->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(d->parentWidget(), &master_);
  EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Caixa-preta — possível BSOD · Orvo Vantrex"));
  EXPECT_EQ(d->size(), QSize(720, 460));
  auto* view = d->findChild<QPlainTextEdit*>();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->isReadOnly());
  EXPECT_EQ(view->toPlainText().toStdString(), unclean_dialog_body(sample_info(3)));
  EXPECT_TRUE(d->findChild<QLabel*>()->text().startsWith("Sessão anterior interrompida"));
  for (auto* text : {"Abrir log", "Abrir pasta", "Entendi"}) EXPECT_TRUE(button(d, text)) << text;
  delete d.data();  // gone without acknowledgement: the process-wide journal is not touched
}

TEST_F(UncleanDialog, EntendiAndTitleBarCloseBothMarkTheJournalClean) {
  const std::function<void(UncleanExitDialog*)> ways[] = {
      [](UncleanExitDialog* d) { button(d, "Entendi")->click(); },
      [](UncleanExitDialog* d) { d->close(); },  // the title-bar button
  };
  for (const auto& end : ways) {
    journal_.start_session("CPU", "Orvo Vantrex 1.1.76");
    QPointer<UncleanExitDialog> d = open(sample_info(3));
    button(d, "Abrir log")->click();
    button(d, "Abrir pasta")->click();
    EXPECT_TRUE(d && d->isVisible()) << "the open buttons leave the window up";
    EXPECT_EQ(status(), "RUNNING");
    end(d);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(status(), "CLEAN_EXIT");
    EXPECT_FALSE(d) << "the window is destroyed";
  }
}

TEST_F(UncleanDialog, OpenTargets) {
  const struct {
    std::string root, live_path;
    fs::path log, folder;
  } cases[] = {
      {"/r", "/r/LIVE.txt", "/r/LIVE.txt", "/r"},
      {"/r", "", "/r/LIVE.txt", "/r"},
      {"", "/x/y/LIVE.txt", "/x/y/LIVE.txt", "/x/y"},
  };
  for (const auto& c : cases) {
    auto info = sample_info(1);
    info.root = c.root;
    info.live_path = c.live_path;
    QPointer<UncleanExitDialog> d = open(info);
    opened_.clear();
    button(d, "Abrir log")->click();
    button(d, "Abrir pasta")->click();
    EXPECT_EQ(opened_, (std::vector<fs::path>{c.log, c.folder})) << c.root << "|" << c.live_path;
    delete d.data();
  }
}

TEST_F(UncleanDialog, RefusedOpenSaysSoAndKeepsTheWindow) {
  open_result_ = false;
  QPointer<UncleanExitDialog> d = open(sample_info(1));
  const struct {
    const char* button;
    const char* title;
    const char* text;
  } cases[] = {{"Abrir log", "Log", "Não foi possível abrir o arquivo."},
               {"Abrir pasta", "Pasta", "Não foi possível abrir a pasta."}};
  for (const auto& c : cases) {
    auto seen = std::make_shared<std::pair<QString, QString>>();
    QTimer::singleShot(0, [seen] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        *seen = {box->windowTitle(), box->text()};
        box->accept();
      }
    });
    button(d, c.button)->click();
    EXPECT_EQ(seen->first, QString::fromUtf8(c.title));
    EXPECT_EQ(seen->second, QString::fromUtf8(c.text));
    EXPECT_TRUE(d && d->isVisible());
  }
  EXPECT_EQ(status(), "RUNNING");
  delete d.data();
}

}  // namespace
}  // namespace orvo::runtime::ui
