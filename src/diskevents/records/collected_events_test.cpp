#include "diskevents/records/collected_events.h"

#include <gtest/gtest.h>

#include "diskevents/records/round_trip_test_util.h"

namespace orvo::diskevents {
namespace {

using common::Json;
using records_test::expect_round_trip;

CollectedEvent bugcheck() {
  return {"2025-03-14T09:12:44.1234567-03:00",
          1001,
          "Erro",
          2,
          "Microsoft-Windows-WER-SystemErrorReporting",
          "System",
          "O computador foi reinicializado após uma verificação de erros."};
}

TEST(CollectedEventRecords, TheWholeCollectionReadsBack) {
  EventCollection c;
  c.machine.computer = "BANCADA-07";
  c.machine.total_ram_gb = 15.9;
  c.machine.days_lookback = 45;
  c.system_critical_error = {bugcheck()};
  CollectedEvent journal;
  journal.level = "Aviso";
  journal.level_num = 3;
  journal.provider = "kernel";
  journal.log = "journal";
  c.kernel_power = {journal, bugcheck()};
  c.minidumps = {{"031425-9875-01.dmp", 812.0, "2025-03-14T09:13:02"}, {"x.dmp", {}, {}}};
  c.memory_dmp = MemoryDump{"MEMORY.DMP", 812.4, std::nullopt};
  c.measured_boot = {{"0000000012-0000000000.log", "2025-03-14T09:10:00", 64.0,
                      Json::parse(R"({"events": [1, 2]})")},
                     {"empty.log", std::nullopt, std::nullopt, nullptr}};
  expect_round_trip(c, event_collection_from_json);
  expect_round_trip(EventCollection{}, event_collection_from_json);
  EXPECT_TRUE(to_json(EventCollection{})["memory_dmp"].is_null());

  TranslatedEvent t{bugcheck(), "BugCheck / tela azul registrada", "O Windows gravou um bugcheck.",
                    "Anote o código.", true};
  const Json j = to_json(t);
  EXPECT_EQ(j.begin().key(), "time");  // the event's own keys come first
  EXPECT_EQ(std::prev(j.end()).key(), "translated");
  expect_round_trip(t, translated_event_from_json);
}

TEST(CollectedEventRecords, ReadsValuesInTheShapesPowerShellGives) {
  const auto c = event_collection_from_json(Json::parse(R"({
      "machine": {"computer": 1234, "total_ram_gb": "15,9", "days_lookback": "45",
                  "os": true, "bios": ["x"]},
      "whea": {"id": "19", "level_num": 2, "provider": "Microsoft-Windows-WHEA-Logger",
               "message": 7.5},
      "kernel_pnp": [1, null, {"id": 219, "level": 3}],
      "minidumps": {"name": "a.dmp", "size_kb": "12.5"},
      "memory_dmp": [],
      "measured_boot": [{"name": "m.log", "json": "texto"}]})"));
  EXPECT_EQ(c.machine.computer, "1234");
  EXPECT_EQ(c.machine.total_ram_gb, 15.9);
  EXPECT_EQ(c.machine.days_lookback, 45);
  EXPECT_EQ(c.machine.os, "true");
  EXPECT_FALSE(c.machine.bios);
  ASSERT_EQ(c.whea.size(), 1u);  // a lone object is a list of one
  EXPECT_EQ(c.whea[0].id, 19);
  EXPECT_EQ(c.whea[0].level, "Erro");  // named after level_num when missing
  EXPECT_EQ(c.whea[0].message, "7.5");
  ASSERT_EQ(c.kernel_pnp.size(), 1u);  // items that are no objects are skipped
  EXPECT_EQ(c.kernel_pnp[0].level, "3");
  ASSERT_EQ(c.minidumps.size(), 1u);
  EXPECT_EQ(c.minidumps[0].size_kb, 12.5);
  EXPECT_FALSE(c.memory_dmp);
  ASSERT_EQ(c.measured_boot.size(), 1u);
  EXPECT_EQ(c.measured_boot[0].json, "texto");
  EXPECT_EQ(level_name(9), "Nível 9");
  EXPECT_EQ(event_collection_from_json(Json::parse("[]")), EventCollection{});
}

}  // namespace
}  // namespace orvo::diskevents
