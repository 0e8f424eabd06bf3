#include "diskevents/records/hw_events.h"

#include <gtest/gtest.h>

#include "diskevents/records/round_trip_test_util.h"

namespace orvo::diskevents {
namespace {

using common::Json;
using records_test::expect_round_trip;

TEST(HwEventRecords, KindsTravelByName) {
  for (const auto kind :
       {GpuEventKind::tdr, GpuEventKind::xid, GpuEventKind::reset, GpuEventKind::other}) {
    EXPECT_EQ(gpu_event_kind_from_name(kind_name(kind)), kind);
  }
  for (const auto kind : {WheaEventKind::corrected, WheaEventKind::uncorrectable,
                          WheaEventKind::fatal, WheaEventKind::other}) {
    EXPECT_EQ(whea_event_kind_from_name(kind_name(kind)), kind);
  }
  EXPECT_EQ(kind_name(GpuEventKind::tdr), "tdr");
  EXPECT_EQ(kind_name(WheaEventKind::uncorrectable), "uncorrectable");
  EXPECT_EQ(gpu_event_kind_from_name("TDR"), GpuEventKind::other);
  EXPECT_EQ(whea_event_kind_from_name("corrected "), WheaEventKind::other);
}

TEST(HwEventRecords, EventsReadBackAndLeaveOutWhatIsAbsent) {
  GpuWindowsEvent tdr;
  tdr.time = "2026-12-17T10:00:00.0000000-03:00";
  tdr.provider = "Display";
  tdr.id = 4101;
  tdr.level = "Aviso";
  tdr.message = "Display driver nvlddmkm stopped responding";
  tdr.kind = GpuEventKind::tdr;
  EXPECT_EQ(common::dump(to_json(tdr)),
            R"({"time": "2026-12-17T10:00:00.0000000-03:00", "provider": "Display", "id": 4101, )"
            R"("level": "Aviso", "message": "Display driver nvlddmkm stopped responding", )"
            R"("kind": "tdr"})");
  expect_round_trip(tdr, gpu_windows_event_from_json);
  WheaEvent mce;
  mce.provider = "mce";
  mce.level = "kernel";
  mce.kind = WheaEventKind::fatal;
  EXPECT_FALSE(to_json(mce).contains("id"));
  expect_round_trip(mce, whea_event_from_json);

  // The record number is the watcher's own and never travels.
  tdr.record_id = 7;
  EXPECT_FALSE(to_json(tdr).contains("record_id"));
  const auto odd = whea_event_from_json(
      Json::parse(R"({"id": "19", "kind": "severe", "message": 5, "record_id": 3})"));
  EXPECT_EQ(odd, WheaEvent{});
}

}  // namespace
}  // namespace orvo::diskevents
