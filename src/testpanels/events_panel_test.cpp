/*
 * Checks the tagging rules directly and the tab through a real panel whose collector is replaced
 * by a lambda. Fixture ties the panel to a temporary save folder, and its collect() starts a job
 * and spins until the panel reports it finished, so the checks after it see the final widgets. The
 * recorded collection supplies the exact counts, while the last test uses this machine's journal
 * and can assert only what holds for whatever it contains.
 */
#include "testpanels/events_panel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include "diskevents/event_translate.h"
#include "platform/process.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"
#include "testpanels/testpanels_test_util.h"

namespace orvo::testpanels {
namespace {

using common::Json;
using diskevents::CollectedEvent;
using diskevents::CollectOutcome;
using diskevents::EventCollection;

using orvo::testing::spin_until;

// Parsed anew on each call, so a test can compare a result with a copy that the panel has not
// touched.
EventCollection recorded_collection() {
  return diskevents::event_collection_from_json(test::fixture_json("events/orvoscoop.json"));
}

// The defaults give an event a time and no message, so a tagging case names only the fields it is
// about.
CollectedEvent event(std::optional<std::int64_t> id, std::string level, std::string provider,
                     std::string message = "", std::string time = "2025-03-19T08:00:00") {
  CollectedEvent e;
  e.id = id;
  e.level = std::move(level);
  e.provider = std::move(provider);
  e.message = std::move(message);
  e.time = std::move(time);
  return e;
}

std::string text(const QLabel* l) { return l->text().toStdString(); }

// Sends a press without a release, which is enough for the cards here. sendEvent delivers it
// before returning, so the effect can be checked on the next line.
void click(QWidget* w) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
}

// A panel over a temporary save folder whose collection is the one given.
struct Fixture {
  // Members are initialised in declaration order, so this has to stay above host: Qt needs the
  // application object before a widget is constructed.
  bool app = (orvo::testing::test_app(), true);  // before the first widget
  orvo::testing::TempDir dir;
  QWidget host;
  // Owned by host as its child and deleted with it. As host is declared after dir, the panel is
  // gone before the temporary folder is.
  EventsTestPanel* panel = nullptr;
  explicit Fixture(std::function<CollectOutcome()> collect) {
    orvo::testing::test_app();
    host.resize(1200, 760);
    panel = new EventsTestPanel(&host, {std::move(collect), dir.path()});
  }
  // A failed ASSERT leaves only this helper, not the calling test, which goes on with its own
  // checks.
  void collect() {
    panel->start_collect();
    ASSERT_TRUE(spin_until([this] { return !panel->collecting(); }, 120000));
  }
  std::vector<std::filesystem::path> saved() const {
    std::vector<std::filesystem::path> out;
    const auto root = dir.path() / "RevadAriva";
    // Iterating over a missing folder would throw, and the folder is missing until something has
    // been saved.
    if (std::filesystem::exists(root)) {
      for (const auto& e : std::filesystem::directory_iterator(root)) out.push_back(e.path());
    }
    return out;
  }
};

TEST(EventTags, EachEventIsTaggedByItsIdLevelProviderAndText) {
  struct Case {
    CollectedEvent e;
    std::string title;
    std::vector<std::string> tags;
  };
  // Neighbouring cases differ in one respect where they can: id 41 appears with two levels to show
  // that crit comes from the level and bsod from the id. The "NÃO corrigido" case has its only
  // hint in the title and must come out grave although "corrigid" is in it too.
  const Case cases[] = {
      {event(41, "Crítico", "Microsoft-Windows-Kernel-Power"), "", {"all", "crit", "bsod"}},
      {event(41, "Informação", "Microsoft-Windows-Kernel-Power"), "", {"all", "bsod"}},
      {event(109, "Erro", "Microsoft-Windows-Kernel-Power"), "", {"all", "crit"}},
      {event(5, "Aviso", "BugCheck"), "", {"all", "bsod"}},
      {event(5, "Aviso", "bugcheck"), "", {"all"}},  // the provider's exact case
      {event(153, "Aviso", "stornvme"), "", {"all", "disk"}},
      {event(9, "Nível 3", "Disk"), "", {"all", "disk"}},
      {event(19, "Aviso", "Microsoft-Windows-WHEA-Logger"), "", {"all", "whea", "whea_grave"}},
      {event(17, "Aviso", "Microsoft-Windows-WHEA-Logger"), "", {"all", "whea", "whea_ok"}},
      {event(3, "Aviso", "EDAC", "ECC error corrected on DIMM A1"), "", {"all", "whea", "whea_ok"}},
      {event(3, "Aviso", "x"), "WHEA: erro NÃO corrigido", {"all", "whea", "whea_grave"}},
      {event(3, "Aviso", "kernel", "Machine check events logged"), "", {"all", "whea"}},
      {event(std::nullopt, "Error", "kernel"), "", {"all", "crit"}},
  };
  for (const auto& c : cases) {
    diskevents::TranslatedEvent t;
    // The event is placed in the translation by hand, so the tags are tested without depending on
    // the translator's texts.
    t.event = c.e;
    t.translated_title = c.title;
    // Compares whole vectors, so the order of the tags is checked as well as their presence.
    EXPECT_EQ(event_tags(t), c.tags) << c.e.provider << " " << c.e.id.value_or(-1);
  }
}

// Follows one recorded collection through the list, the cards, the saved files and then the
// filters. The later steps build on the earlier ones: the filters work on the 24 rows checked
// first.
TEST(EventsPanel, ARecordedCollectionIsListedOnceEachCountedFilteredAndSaved) {
  Fixture f([] { return CollectOutcome{recorded_collection(), ""}; });
  {
    // Must cover the whole collect call, because the folder is named while the result is being
    // handled. The name holds "/" and ":", which a folder name can't use on Windows, and it
    // differs from the recording's BANCADA-07, so the checks below can tell the two sources apart.
    const orvo::testing::ScopedEnv host_name("COMPUTERNAME", "BANCADA/07:a");
    f.collect();
  }
  EventsTestPanel& p = *f.panel;

  // 31 listed, 7 of them twice (6008 and 41 even three times): 24 events, newest first.
  ASSERT_EQ(p.rows().size(), 24u);
  EXPECT_EQ(p.rows().front().event.event.time, "2025-03-19T08:12:31.9020000-03:00");
  // Dereferencing the times is sound only because each recorded event has one; equal times are
  // allowed.
  for (std::size_t i = 1; i < p.rows().size(); ++i)
    EXPECT_GE(*p.rows()[i - 1].event.event.time, *p.rows()[i].event.event.time);
  EXPECT_EQ(p.card("Eventos")->value(), "24");
  EXPECT_EQ(p.card("Críticos / Erro")->value(), "10");
  EXPECT_EQ(p.card("BSOD / sujo")->value(), "3");
  EXPECT_EQ(p.card("Disco")->value(), "4");
  EXPECT_EQ(p.card("HW corrigido")->value(), "1");
  EXPECT_EQ(p.card("HW grave")->value(), "0");
  EXPECT_EQ(p.card("Último HW")->value(), "2025-03-15 16:20:00");
  EXPECT_EQ(p.table()->topLevelItemCount(), 24);
  EXPECT_EQ(p.table()->topLevelItem(0)->text(0).toStdString(), "2025-03-19 08:12:31");
  EXPECT_EQ(p.table()->topLevelItem(0)->text(1).toStdString(), "1001");

  const auto saved = f.saved();
  ASSERT_EQ(saved.size(), 1u);
  const std::string folder = saved.front().filename().string();
  EXPECT_TRUE(folder.starts_with("BANCADA_07_a_")) << folder;  // the collector's safe name
  EXPECT_EQ(text(p.status()),
            "OK · BANCADA-07 · TUF Gaming FX505DT · 24 eventos · salvo " + folder);
  const Json written =
      common::parse_json(orvo::testing::slurp(saved.front() / "events.json")).value();
  // The order of the keys is part of the file's format, so first and last are checked by iterator
  // and not just by lookup.
  EXPECT_EQ(written.items().begin().key(), "machine");
  EXPECT_EQ((--written.end()).key(), "_translated");
  EXPECT_EQ(written["system_key_ids"].size(), 8u);  // as received, repeats included
  ASSERT_EQ(written["_translated"].size(), 24u);
  EXPECT_EQ(written["_translated"][0]["translated_title"], p.rows().front().event.translated_title);
  // The same newest event as in the table's first line, id 1001: bsod comes from that id, crit
  // from its level.
  EXPECT_EQ(written["_translated"][0]["_tags"], (Json{"all", "crit", "bsod"}));
  EXPECT_EQ(orvo::testing::slurp(saved.front() / "RESUMO.txt"),
            diskevents::resumo_text(recorded_collection()));

  // Filters: a card narrows the list, a second click returns to all, a plain card does nothing.
  click(p.card("Disco"));
  EXPECT_EQ(p.filter(), "disk");
  EXPECT_TRUE(p.card("Disco")->active());
  EXPECT_FALSE(p.card("Eventos")->active());
  EXPECT_EQ(p.table()->topLevelItemCount(), 4);
  EXPECT_EQ(text(p.status()), "Filtro: disco · mostrando 4 de 24");
  p.select_line(1);
  const std::string detail = p.detail()->toPlainText().toStdString();
  // The vector of pointers is a temporary, but the row it points to belongs to the panel and stays
  // put while no new collection arrives.
  const EventRow& second_disk = *filtered_rows(p.rows(), "disk")[1];
  EXPECT_TRUE(detail.starts_with(second_disk.event.translated_title + "\n" + std::string("─")));
  EXPECT_NE(detail.find("\nId: " + std::to_string(*second_disk.event.event.id) + "   Nível: "),
            std::string::npos);
  EXPECT_NE(detail.find("Mensagem original:\n" + second_disk.event.event.message),
            std::string::npos);
  click(p.card("Disco"));
  EXPECT_EQ(p.filter(), "all");
  EXPECT_EQ(text(p.status()), "Filtro: todos · mostrando 24 de 24");
  // This card has no filter, so the press must leave the selection as it is.
  click(p.card("Último HW"));
  EXPECT_EQ(p.filter(), "all");
  p.set_filter("whea_ok");
  EXPECT_EQ(p.table()->topLevelItemCount(), 1);
  // An unknown key has to fall back to "all" and light that card, not leave an empty table.
  p.set_filter("não existe");
  EXPECT_EQ(p.filter(), "all");
  EXPECT_TRUE(p.card("Eventos")->active());
}

// The four answers come in order from one counter: a full recording, an error, a blank record, and
// a record with a computer name but no events. The first three must leave 24 rows on screen and
// the fourth must clear them.
TEST(EventsPanel, ZeroEventsIsASuccessWhileAMissingRecordOrAFailureKeepsThePreviousList) {
  // Declared before the fixture because the lambda holds a reference to it. A plain int will do,
  // since each collection is waited for before the next begins.
  int calls = 0;
  Fixture f([&calls]() -> CollectOutcome {
    ++calls;
    if (calls == 1) return {recorded_collection(), ""};
    if (calls == 2) return {std::nullopt, "PowerShell não respondeu.\nSTDERR: acesso negado"};
    // Equal to a default collection and without an error text, so the panel has to supply "sem
    // dados" itself.
    if (calls == 3) return {EventCollection{}, ""};
    EventCollection quiet;
    // This single field makes the record differ from a blank one, which turns zero events into a
    // valid result.
    quiet.machine.computer = "BANCADA-07";
    return {quiet, ""};
  });
  EventsTestPanel& p = *f.panel;
  f.collect();
  ASSERT_EQ(p.rows().size(), 24u);

  f.collect();
  EXPECT_EQ(text(p.status()), "Falha: PowerShell não respondeu.\nSTDERR: acesso negado");
  EXPECT_EQ(p.rows().size(), 24u);
  EXPECT_EQ(p.collect_button()->text().toStdString(), "▶  Coletar Revad Ariva");
  EXPECT_TRUE(p.collect_button()->isEnabled());

  f.collect();
  EXPECT_EQ(text(p.status()), "Falha: sem dados");
  EXPECT_EQ(p.card("Eventos")->value(), "24");
  // Still the folder of the first call: neither failure may save anything.
  EXPECT_EQ(f.saved().size(), 1u);

  std::filesystem::remove_all(f.dir.path() / "RevadAriva");  // one folder per second at most
  f.collect();
  EXPECT_EQ(p.card("Eventos")->value(), "0");
  EXPECT_EQ(p.table()->topLevelItemCount(), 0);
  ASSERT_EQ(f.saved().size(), 1u);
  // The model is missing, so its place between the separators stays empty and two spaces meet
  // there.
  EXPECT_EQ(text(p.status()),
            "OK · BANCADA-07 ·  · 0 eventos · salvo " + f.saved().front().filename().string());
}

// Holds the collector inside its loop so that the busy state can be examined for as long as
// needed, then releases it and counts the calls.
TEST(EventsPanel, ThePressWhileCollectingDoesNothingAndTheButtonSaysSo) {
  // Atomic because the test writes it while the job reads it. It and calls are captured by
  // reference, so the job must have finished before the test returns.
  std::atomic<bool> hold{true};
  std::atomic<int> calls{0};
  Fixture f([&]() -> CollectOutcome {
    ++calls;
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return {std::nullopt, "x"};
  });
  EventsTestPanel& p = *f.panel;
  p.start_collect();
  EXPECT_EQ(p.collect_button()->text().toStdString(), "Coletando…");
  EXPECT_FALSE(p.collect_button()->isEnabled());
  EXPECT_EQ(text(p.status()), "Lendo Event Viewer…");
  // Made while the first job is still held. Had it started another job, calls would end up at 2.
  p.start_collect();
  hold = false;
  ASSERT_TRUE(spin_until([&] { return !p.collecting(); }));
  EXPECT_EQ(calls, 1);
}

// Feeds the run's events in directly; the collector is never started, so the counts can come only
// from that list.
TEST(EventsPanel, TheRunsHardwareErrorsAreCountedByKind) {
  Fixture f([] { return CollectOutcome{}; });
  EventsTestPanel& p = *f.panel;
  EXPECT_EQ(p.card("Neste teste")->value(), "0");
  EXPECT_EQ(p.card("HW grave")->value_colour(), window::MUTED);
  // One item of each sort: a corrected error, a grave one in capitals, an unknown kind that counts
  // on neither side, and a string that must be skipped.
  p.update_session_whea(Json{
      {{"kind", "corrected"}}, {{"kind", "UNCORRECTABLE"}}, {{"kind", "other"}}, "not a record"});
  EXPECT_EQ(p.card("Neste teste")->value(), "1 ok · 1 grave");
  EXPECT_EQ(p.card("Neste teste")->value_colour(), window::RED);
  // A second list replaces the first: the result is 1 ok and 0 grave, not 2 and 1, and the colour
  // goes back with it.
  p.update_session_whea(Json{{{"kind", "corrected"}}});
  EXPECT_EQ(p.card("Neste teste")->value(), "1 ok · 0 grave");
  EXPECT_EQ(p.card("Neste teste")->value_colour(), window::PURPLE);
}

// The collector on this machine reads the system journal.
TEST(EventsPanel, ThisMachinesJournalIsCollectedExplainedAndSaved) {
  if (!platform::find_program("journalctl")) GTEST_SKIP() << "journalctl is not installed";
  Fixture f([] { return diskevents::collect(); });
  f.collect();
  const std::string status = text(f.panel->status());
  // A journal that can't be read is a property of the machine, so it skips the test instead of
  // failing it. From here on the collection must have succeeded.
  if (status.starts_with("Falha: ")) GTEST_SKIP() << "the journal cannot be read here: " << status;
  ASSERT_TRUE(status.starts_with("OK · ")) << status;
  EXPECT_NE(status.find(" · salvo "), std::string::npos) << status;
  // Only the upper limit is known, as the number of events depends on the machine.
  EXPECT_LE(f.panel->rows().size(), kTranslatedEvents);
  const auto saved = f.saved();
  ASSERT_EQ(saved.size(), 1u);
  const Json written =
      common::parse_json(orvo::testing::slurp(saved.front() / "events.json")).value();
  ASSERT_TRUE(written["_translated"].is_array());
  EXPECT_EQ(written["_translated"].size(), f.panel->rows().size());
  // "all" is the tag event_tags puts first whatever the event, so this holds for unknown content.
  for (const auto& e : written["_translated"]) EXPECT_EQ(e["_tags"][0], "all");
  EXPECT_TRUE(std::filesystem::is_regular_file(saved.front() / "RESUMO.txt"));
}

}  // namespace
}  // namespace orvo::testpanels
