/*
 * Checks the memory pop-up at two levels. The first cases build it over a scripted host, with a
 * canned list, closing and message boxes, and read texts and colours back from the widgets.
 * Because the list is read on another thread, a case must spin the event loop until the snapshot
 * arrives before it looks at the rows. The last case spawns helper processes, opens the pop-up
 * from the real main window and follows the closing through the boxes, the records and the event
 * line to the end of the processes.
 */
#include "testpanels/ram_prep_popup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QElapsedTimer>
#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "platform/processes.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"
#include "testpanels/memory_panel.h"
#include "testpanels/panel_factory.h"
#include "window/run/scheduler.h"
#include "window/shell/main_window.h"
#include "window/testing/scripted_dialogs.h"

// posix_spawn takes the environment as an argument; passing this one gives the helpers the test's
// own.
extern char** environ;

namespace orvo::testpanels {
namespace {

using common::Json;
using engines::ConsumerGroup;
using engines::RamConsumerSnapshot;

using orvo::testing::spin_until;

std::string text(const QLabel* l) { return l->text().toStdString(); }

// Eleven groups: ten safe browsers of one process each and a three-process editor, not safe.
RamConsumerSnapshot eleven_groups() {
  // 6.04 GB free and 62.4 % in use make the free line round both, to 6.0 and 62.
  RamConsumerSnapshot s{6.04, 62.4, 16.0, {}};
  for (int i = 0; i < 10; ++i) {
    // Sizes fall from 900 to 891 MB and the process ids run from 100 to 109, so no two rows are
    // alike.
    s.top.push_back({"app" + std::to_string(i) + ".exe", 900.0 - i, {100L + i}, true, 1});
  }
  // 420.6 must round up to 421 MB, and the false flag must leave the row unticked.
  s.top.push_back({"code.exe", 420.6, {301, 302, 303}, false, 3});
  return s;
}

// The host keeps a pointer to dialogs and a lambda that captures this, so a Rig must stay in place
// for as long as a pop-up opened from it is in use.
struct Rig {
  // Declared first because members are initialised in this order and Qt needs the application
  // object before the first QWidget.
  QApplication& app = orvo::testing::test_app();
  QWidget parent;
  window::testing::ScriptedDialogs dialogs;
  std::vector<RamConsumerSnapshot> stored;
  RamPrepHost host(RamConsumerSnapshot listed) {
    RamPrepHost h;
    h.dialogs = &dialogs;
    // Captured by value: the reader runs on the load thread and shares nothing with the test.
    h.read_snapshot = [listed](int) { return listed; };
    h.terminate = [](const Json&) { return engines::RamCloseResult{}; };
    h.store_snapshot = [this](const RamConsumerSnapshot& s) { stored.push_back(s); };
    return h;
  }
  RamPrepPopup* open(RamPrepHost h) {
    auto* p = new RamPrepPopup(&parent, std::move(h), "#2563EB");
    p->show();
    // The constructor has already started the read; its result arrives through the event loop,
    // which must turn here before a case reads rows or the pill.
    spin_until([p] { return p->snapshot().has_value(); });
    return p;
  }
};

TEST(RamPrepPopup, ListsGroupsTicksSafeOnesAndAsksBeforeClosing) {
  Rig rig;
  RamPrepPopup* popup = rig.open(rig.host(eleven_groups()));
  ASSERT_EQ(rig.stored.size(), 1u);
  EXPECT_EQ(text(popup->free_line()), "Livre ~6.0 GB · 62% em uso");
  EXPECT_TRUE(popup->close_button()->isEnabled());
  ASSERT_EQ(popup->rows().size(), 11u);
  const auto& browser = popup->rows()[0];
  EXPECT_EQ(text(browser.name), "app0.exe");
  EXPECT_EQ(text(browser.size), "900 MB");
  EXPECT_TRUE(browser.tick->isChecked());
  EXPECT_EQ(browser.card->property("kitBackground").toString().toStdString(), window::SOFT);
  // A ticked row shows its size in the accent passed to the pop-up; an unticked one uses the plain
  // text colour.
  EXPECT_EQ(browser.size->property("kitColour").toString().toStdString(), "#2563EB");
  const auto& editor = popup->rows()[10];
  EXPECT_EQ(text(editor.name), "code.exe  ·  3 processos");
  EXPECT_EQ(text(editor.size), "421 MB");
  EXPECT_FALSE(editor.tick->isChecked());
  EXPECT_EQ(editor.card->property("kitBackground").toString().toStdString(), window::SURFACE);
  EXPECT_EQ(editor.size->property("kitColour").toString().toStdString(), window::TEXT);

  popup->close_selected();
  ASSERT_EQ(rig.dialogs.boxes.size(), 1u);
  EXPECT_EQ(rig.dialogs.boxes[0].kind, "yes_no");
  EXPECT_EQ(rig.dialogs.boxes[0].title, "Confirmar fechamento");
  // Ten names are ticked and eight are shown, so app8 and app9 fold into the ellipsis; code.exe is
  // not counted because it was not ticked.
  EXPECT_EQ(rig.dialogs.boxes[0].text,
            "Fechar 10 app(s)?\n\napp0.exe, app1.exe, app2.exe, app3.exe, app4.exe, app5.exe, "
            "app6.exe, app7.exe…\n\nPode perder abas ou trabalho não salvo.");
  // After a "no" the button must keep its caption and stay enabled, as if it had not been pressed.
  rig.dialogs.answer(0, false);
  EXPECT_EQ(popup->close_button()->text().toStdString(), "Fechar selecionados");
  EXPECT_TRUE(popup->close_button()->isEnabled());
  popup->close();
}

TEST(RamPrepPopup, EmptyListAndNothingTicked) {
  Rig rig;
  RamPrepPopup* popup = rig.open(rig.host(RamConsumerSnapshot{}));
  ASSERT_NE(popup->empty_line(), nullptr);
  EXPECT_EQ(text(popup->empty_line()), "Nenhum consumidor grande — máquina já enxuta.");
  // The button stays enabled on an empty list, so pressing it has to be answered with a notice
  // instead of a question about zero apps.
  EXPECT_TRUE(popup->close_button()->isEnabled());
  popup->close_selected();
  ASSERT_EQ(rig.dialogs.boxes.size(), 1u);
  EXPECT_EQ(rig.dialogs.boxes[0].kind, "information");
  EXPECT_EQ(rig.dialogs.boxes[0].title, "Liberar memória");
  EXPECT_EQ(rig.dialogs.boxes[0].text, "Nenhum app marcado.");
  popup->close();
}

TEST(RamPrepPopup, PillFollowsTheChatStatus) {
  Rig rig;
  RamPrepHost host = rig.host(eleven_groups());
  std::vector<std::string> notes;
  host.send_telegram = [&notes](const RamConsumerSnapshot&, const std::string& note,
                                std::function<void(const std::string&)> done) {
    notes.push_back(note);
    // Completes inside the call itself, so the pill must cope with an answer that arrives before
    // send_telegram returns.
    done("Telegram: lista enviada");
  };
  RamPrepPopup* popup = rig.open(host);
  // The load posts the list once by itself, with an empty note.
  EXPECT_EQ(notes, std::vector<std::string>{""});
  EXPECT_EQ(text(popup->pill()), "  Telegram: lista enviada  ");
  EXPECT_EQ(popup->pill()->property("kitColour").toString().toStdString(), window::GREEN);

  // Capitals must turn green like the lower-case text above, while "enviando…" shares just the
  // start of that word and stays yellow.
  const std::vector<std::pair<std::string, std::string_view>> statuses{
      {"Telegram: sem pareamento (Config → Conectar)", window::YELLOW},
      {"Telegram: LISTA ENVIADA", window::GREEN},
      {"Telegram: enviando…", window::YELLOW}};
  for (const auto& [status, colour] : statuses) {
    popup->set_pill(status);
    EXPECT_EQ(text(popup->pill()), "  " + status + "  ");
    EXPECT_EQ(popup->pill()->property("kitColour").toString().toStdString(), colour) << status;
  }
  popup->close();

  // A sender that throws without completing: the exception's text must reach the pill and the
  // pop-up must still open.
  host.send_telegram = [](const RamConsumerSnapshot&, const std::string&,
                          std::function<void(const std::string&)>) {
    throw std::runtime_error("sem rede");
  };
  popup = rig.open(host);
  EXPECT_EQ(text(popup->pill()), "  Telegram: sem rede  ");
  popup->close();
}

TEST(RamPrepPopup, ResultText) {
  engines::RamCloseResult r;
  EXPECT_EQ(close_result_text(r, 12.0), "Fechados: 0\nFalhas: 0\nRAM livre agora: ~12.0 GB");
  r.closed = {"a (1)"};
  r.closed_n = 1;
  for (int i = 0; i < 7; ++i) r.failed.push_back("pid " + std::to_string(i) + ": x");
  r.failed_n = 7;
  // Seven failures are counted but five are listed, and 7.42 keeps both decimals although 12.0
  // above shows one.
  EXPECT_EQ(close_result_text(r, 7.42),
            "Fechados: 1\nFalhas: 7\nRAM livre agora: ~7.42 GB\n\npid 0: x\npid 1: x\npid 2: "
            "x\npid 3: x\npid 4: x");
}

// Real processes under a name the pop-up offers to close.
class Hogs {
 public:
  // Both links lead to one helper binary, so the processes differ just in the name they are
  // started under.
  Hogs() {
    std::filesystem::create_symlink(ORVO_RAM_HOG, dir_ / "chrome.exe");
    std::filesystem::create_symlink(ORVO_RAM_HOG, dir_ / "orvo-keep-hog");
  }
  ~Hogs() {
    // Only children not yet reaped: a reaped id may already name another process.
    for (pid_t p : started_) {
      // Zero means the child still runs. Its own id means it was reaped by this call, and -1 that
      // it is no longer a child; neither may be signalled.
      if (::waitpid(p, nullptr, WNOHANG) != 0) continue;
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }
  // A copy would hold the same ids and kill and reap them a second time.
  Hogs(const Hogs&) = delete;
  Hogs& operator=(const Hogs&) = delete;

  // Returns 0 when the spawn fails and records successful starts only, so the destructor cannot
  // signal id 0, which would address the test's whole process group.
  pid_t start(const std::string& name) {
    const std::string path = (dir_ / name).string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
    started_.push_back(pid);
    return pid;
  }
  // Resident at 40 MB, so the listing counts it.
  static bool holding(pid_t pid) {
    // The threshold is 40 × 1,048,576 = 41,943,040 bytes; a process that is gone or has no known
    // size counts as not holding.
    const auto info = platform::process_info(pid);
    return info && info->rss_bytes && *info->rss_bytes >= (40U << 20U);
  }
  // Reaped here or by the closing's own wait.
  static bool ended(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; }

 private:
  orvo::testing::TempDir dir_;
  std::vector<pid_t> started_;
};

TEST(RamPrepPopup, ClosesRealProcessesThroughTheMainWindow) {
  orvo::testing::test_app();
  Hogs hogs;
  std::vector<pid_t> browsers;
  for (int i = 0; i < 3; ++i) browsers.push_back(hogs.start("chrome.exe"));
  const pid_t keeper = hogs.start("orvo-keep-hog");
  ASSERT_TRUE(std::all_of(browsers.begin(), browsers.end(), [](pid_t p) { return p > 0; }));
  ASSERT_GT(keeper, 0);
  // Opened sooner, the pop-up could list the machine while a helper is still filling its memory.
  spin_until([&] {
    return std::all_of(browsers.begin(), browsers.end(), Hogs::holding) && Hogs::holding(keeper);
  });

  window::ManualScheduler clock;
  window::testing::ScriptedDialogs dialogs;
  // Boxes are answered with yes as they appear, so close_selected goes on past the confirmation by
  // itself.
  dialogs.auto_answer = true;
  window::AppServices services;
  services.scheduler = &clock;
  services.dialogs = &dialogs;
  services.logical_processors = 2;
  window::InventoryReaders readers;
  readers.cpu = [] { return inventory::CpuInfo{}; };
  readers.ram = [] { return inventory::RamSummary{}; };
  services.inventory = std::make_shared<window::SystemInventoryFacade>(readers);
  install_panels(services.panels);
  window::OrvoStressApp shell(std::move(services));
  shell.select("MEMÓRIA");
  auto* panel = dynamic_cast<MemoryTestPanel*>(shell.active_panel());
  ASSERT_NE(panel, nullptr);

  // The pop-up is destroyed after closing; QPointer then turns null, which the waits below test
  // for.
  QPointer<RamPrepPopup> popup = panel->open_prepare_ram();
  spin_until([&] { return popup && popup->snapshot().has_value(); });
  ASSERT_TRUE(popup);
  ASSERT_TRUE(shell.ram_consumers_snapshot.has_value());
  EXPECT_EQ(*shell.ram_consumers_snapshot, *popup->snapshot());

  // Only the helpers are closed here, whatever else this machine runs.
  const std::set<long> ours(browsers.begin(), browsers.end());
  bool listed = false;
  for (const auto& row : popup->rows()) {
    if (row.group.name == "chrome.exe") {
      listed = true;
      EXPECT_TRUE(row.tick->isChecked());
      EXPECT_EQ(std::set<long>(row.group.pids.begin(), row.group.pids.end()), ours);
      EXPECT_EQ(text(row.name), "chrome.exe  ·  3 processos");
    } else {
      EXPECT_FALSE(row.tick->isChecked()) << row.group.name;
      // A failed EXPECT does not stop the test, so a stranger's tick is removed here before
      // anything is closed.
      row.tick->setChecked(false);
    }
  }
  ASSERT_TRUE(listed);

  popup->close_selected();
  // The record alone is not the end: the pop-up must be gone too, which happens after the result
  // box.
  spin_until([&] { return shell.ram_consumers_closed.has_value() && !popup; });
  ASSERT_TRUE(shell.ram_consumers_closed.has_value());
  const engines::RamCloseRecord& record = *shell.ram_consumers_closed;
  std::vector<std::string> expected;
  for (pid_t p : browsers) expected.push_back("chrome.exe (" + std::to_string(p) + ")");
  std::vector<std::string> closed = record.closed;
  // The order of closing does not matter here, so both lists are sorted before they are compared.
  std::sort(closed.begin(), closed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(closed, expected);
  EXPECT_TRUE(record.failed.empty());
  EXPECT_FALSE(record.before.top.empty());

  ASSERT_EQ(dialogs.boxes.size(), 2u);
  // The confirmation counts groups, one here, while the result box counts the three processes. The
  // compared prefix is 18 bytes with its two line breaks.
  EXPECT_EQ(dialogs.boxes[0].text.substr(0, 18), "Fechar 1 app(s)?\n\n");
  EXPECT_TRUE(dialogs.boxes[1].text.starts_with("Fechados: 3\nFalhas: 0\nRAM livre agora: ~"));
  EXPECT_FALSE(popup);  // closed once its result box was answered
  const std::vector<std::string> events = shell.events();
  const std::string line = "Preparar RAM: fechou 3 · livre ~" +
                           stored_gb_text(shell.ram_consumers_snapshot->free_gb) + " GB";
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const std::string& e) {
    return e.ends_with(line);
  })) << line;

  // ended also reaps: an unreaped child would keep its id as a zombie, and process_info could
  // still find it.
  spin_until([&] { return std::all_of(browsers.begin(), browsers.end(), Hogs::ended); });
  for (pid_t p : browsers) EXPECT_FALSE(platform::process_info(p)) << p;
  EXPECT_TRUE(Hogs::holding(keeper));
}

}  // namespace
}  // namespace orvo::testpanels
