/*
 * Checks the lookup order, the fallback, the table itself and the JSON forms of translated events.
 * Nearly all cases build their input with event(), which fixes every field except id and provider,
 * the two that the lookup depends on. One test walks the table, so new rows are covered without
 * being listed here, while others pin exact texts and have to change along with them.
 */
#include "diskevents/event_translate.h"

#include <gtest/gtest.h>

#include <set>

#include "diskevents/records/round_trip_test_util.h"

namespace orvo::diskevents {
namespace {

using common::Json;

// The fixed time, level and message reappear literally in the JSON expected further down, so a
// change here must be repeated there.
CollectedEvent event(std::optional<std::int64_t> id, std::string provider) {
  CollectedEvent e;
  e.time = "2025-03-19T08:11:58.4460000-03:00";
  e.id = id;
  e.level = "Crítico";
  e.level_num = 1;
  e.provider = std::move(provider);
  e.log = "System";
  e.message = "msg";
  return e;
}

// Pairs the same id with different providers to show which row wins. Id 11 gives the disk row for
// "disk" and for "Microsoft-Windows-DISK-Foo", but the any-provider row for "stornvme". Ids 18,
// 1000 and 161 have provider rows only, so a foreign provider leads to the fallback.
TEST(EventTranslate, ProviderRowsWinOverTheGenericRowOfTheSameId) {
  struct Case {
    std::optional<std::int64_t> id;
    const char* provider;
    const char* title;
    bool translated;
  };
  const Case cases[] = {
      {41, "Microsoft-Windows-Kernel-Power", "Reinício sujo (Kernel-Power)", true},
      {41, "EventLog", "Reinício sujo (sem desligar direito)", true},
      {41, "", "Reinício sujo (sem desligar direito)", true},
      {11, "disk", "Erro de controlador (disk)", true},
      {11, "Microsoft-Windows-DISK-Foo", "Erro de controlador (disk)", true},
      {11, "stornvme", "Erro de controlador de disco", true},
      {18, "Microsoft-Windows-WHEA-Logger", "WHEA: erro de máquina corrigido (ECC)", true},
      {18, "Microsoft-Windows-Kernel-Power", "Evento 18", false},
      {55, "Ntfs", "Corrupção NTFS", true},
      {55, "Microsoft-Windows-Ntfs", "Corrupção NTFS", true},
      {55, "volsnap", "Corrupção NTFS detectada", true},
      {1000, "Application Error", "Aplicativo falhou (crash)", true},
      {1000, "Application Hang", "Evento 1000", false},
      {162, "volmgr", "Memory dump gerado com sucesso", true},
      {161, "disk", "Evento 161", false},
      {std::nullopt, "Microsoft-Windows-Kernel-Power", "Evento 0", false},
      {0, "EventLog", "Evento 0", false},
  };
  for (const auto& c : cases) {
    const auto t = translate_event(event(c.id, c.provider));
    // A missing id is printed as -1 on failure, which keeps it apart from the case whose id is 0.
    EXPECT_EQ(t.translated_title, c.title) << c.provider << " " << c.id.value_or(-1);
    EXPECT_EQ(t.translated, c.translated) << c.provider;
  }
}

TEST(EventTranslate, CollectedIdsWithoutARowGetTheFallbackTexts) {
  // These ids are named in the collection query but have no table row. Giving one of them an
  // any-provider row means taking it out of this list.
  for (const std::int64_t id : {7023, 7026, 7031, 7034, 1041, 12, 13, 6009, 6013}) {
    const auto t = translate_event(event(id, "Service Control Manager"));
    EXPECT_FALSE(t.translated) << id;
    EXPECT_EQ(t.translated_title, "Evento " + std::to_string(id));
    EXPECT_EQ(t.translated_meaning, "Sem tradução específica — ver mensagem original.");
    EXPECT_EQ(t.translated_action, "Avaliar contexto (boot, stress, disco, GPU).");
  }
}

// Looks up each row by its own key and expects its own texts back, which fails if another row
// hides it.
TEST(EventTranslate, EveryRowIsReachedByItsIdAndProvider) {
  std::set<std::pair<std::string, long long>> keys;
  for (const auto& row : detail::EXACT) {
    // Two rows with the same provider and id would leave the second unreachable, since the lookup
    // keeps the first match.
    EXPECT_TRUE(keys.emplace(std::string(row.provider), row.id).second) << row.title;
    // "Some-Other-Source" contains none of the table's fragments, so any-provider rows are
    // reached. For the others the prefix shows that a fragment is enough and the full name need
    // not match.
    const std::string provider = row.provider.empty()
                                     ? "Some-Other-Source"
                                     : "Microsoft-Windows-" + std::string(row.provider);
    const auto t = translate_event(event(row.id, provider));
    EXPECT_TRUE(t.translated);
    EXPECT_EQ(t.translated_title, row.title);
    EXPECT_EQ(t.translated_meaning, row.meaning);
    EXPECT_EQ(t.translated_action, row.action);
  }
}

TEST(EventTranslate, TextsOfTheTableAreKeptAsWritten) {
  const auto t = translate_event(event(1000, "Application Error"));
  EXPECT_EQ(t.translated_meaning,
            "Processo encerrou com exceção (ACCESS_VIOLATION, IN_PAGE_ERROR, etc.).");
  EXPECT_EQ(t.translated_action,
            "Se for OrvoVantrex + 0xc0000006: disco/pendrive ilegível — rode do C:\\.");
  // "atapi" does not contain "disk", so this reads the any-provider row for id 11.
  const auto disk = translate_event(event(11, "atapi"));
  EXPECT_EQ(
      disk.translated_action,
      "Abrir aba Armazenamento no Orvo Vantrex (SMART embutido); trocar cabo/porta; não rodar "
      "EXE de volume suspeito.");
}

// The translated form writes the event's own fields first and the added texts after them, in this
// order. The expected JSON is several raw literals joined together, so the space that ends each
// piece belongs to the text.
TEST(EventTranslate, CopyKeepsTheEventAndAddsTheTexts) {
  const CollectedEvent original = event(6008, "EventLog");
  const auto t = translate_event(original);
  EXPECT_EQ(common::dump(to_json(t.event)), common::dump(to_json(original)));
  EXPECT_EQ(
      common::dump(to_json(t)),
      R"({"time": "2025-03-19T08:11:58.4460000-03:00", "id": 6008, "level": "Crítico", )"
      R"("level_num": 1, "provider": "EventLog", "log": "System", "message": "msg", )"
      R"("translated_title": "Desligamento inesperado", )"
      R"("translated_meaning": "O Event Log marca que o desligamento anterior não foi ordenado.", )"
      R"("translated_action": "Correlacionar com Id 41 e horário do stress.", "translated": true})");
  records_test::expect_round_trip(t, translated_event_from_json);
  // Repeats the round trip with no id and the fallback texts, so an absent id has to survive as
  // well.
  records_test::expect_round_trip(translate_event(event(std::nullopt, "kernel")),
                                  translated_event_from_json);
}

TEST(EventTranslate, ListFromJsonReadsIdsAsWholeNumbersAndDropsNonObjects) {
  const Json list = Json::parse(R"([
    {"id": "1001", "provider": "Microsoft-Windows-WER-SystemErrorReporting"},
    "não é evento", 42, null,
    {"id": " 41 ", "provider": "microsoft-windows-kernel-power"},
    {"id": "", "provider": "disk"},
    {"id": "abc"},
    {"id": 7.0, "provider": "x"},
    {"provider": "volmgr", "id": 162.5}
  ])");
  std::vector<std::string> titles;
  for (const auto& t : translate_event_list(list)) titles.push_back(t.translated_title);
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "BugCheck / tela azul registrada", "Reinício sujo (Kernel-Power)",
                        "Evento 0", "Evento 0", "Erro de dispositivo / disco", "Evento 0"}));
  EXPECT_TRUE(translate_event_list(Json::object()).empty());
  // at(0) throws on an empty result, so a dropped event fails the test cleanly instead of reading
  // past the end.
  EXPECT_EQ(translate_event_list(std::vector<CollectedEvent>{event(6005, "EventLog")})
                .at(0)
                .translated_title,
            "Event Log iniciado (boot)");
}

}  // namespace
}  // namespace orvo::diskevents
