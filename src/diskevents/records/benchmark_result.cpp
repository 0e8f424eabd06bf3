#include "diskevents/records/benchmark_result.h"

#include "common/record_fields.h"

namespace orvo::diskevents {

namespace fields = common::fields;
namespace {

using common::Json;
using fields::Field;

using Row = SmartSnapshotRow;
constexpr std::tuple kRowFields{
    Field{"model", &Row::model},
    Field{"serial", &Row::serial},
    Field{"media_errors", &Row::media_errors},
    Field{"reallocated_sectors", &Row::reallocated_sectors},
    Field{"pending_sectors", &Row::pending_sectors},
    Field{"data_integrity_errors", &Row::data_integrity_errors},
    Field{"wear_percent", &Row::wear_percent},
    Field{"temperature_c", &Row::temperature_c},
    Field{"smart_passed", &Row::smart_passed},
};

using Change = SmartCounterChange;
constexpr std::tuple kChangeFields{
    Field{"before", &Change::before},
    Field{"after", &Change::after},
    Field{"delta", &Change::delta},
};

using Changes = SmartCounterChanges;
constexpr std::tuple kChangesFields{
    Field{"media_errors", &Changes::media_errors},
    Field{"reallocated_sectors", &Changes::reallocated_sectors},
    Field{"pending_sectors", &Changes::pending_sectors},
    Field{"data_integrity_errors", &Changes::data_integrity_errors},
};

using Entry = SmartDeltaEntry;
constexpr Field kEntryModel{"model", &Entry::model};
constexpr Field kEntrySerial{"serial", &Entry::serial};
constexpr Field kEntryChanges{"changes", &Entry::changes};

using Delta = SmartDelta;
constexpr Field kWorsened{"worsened", &Delta::worsened};
constexpr Field kWarnings{"warnings", &Delta::warnings};
constexpr std::tuple kCountFields{
    Field{"hard_count", &Delta::hard_count},
    Field{"count", &Delta::count},
    Field{"warning_count", &Delta::warning_count},
};

using B = BenchmarkResult;
constexpr std::tuple kFigureFields{
    Field{"root", &B::root},
    Field{"sequential_write_mb_s", &B::sequential_write_mb_s},
    Field{"sequential_read_mb_s", &B::sequential_read_mb_s},
    Field{"random_read_iops", &B::random_read_iops},
    Field{"random_write_iops", &B::random_write_iops},
    Field{"elapsed_seconds", &B::elapsed_seconds},
    Field{"bytes_tested", &B::bytes_tested},
    Field{"stopped", &B::stopped},
    Field{"profile", &B::profile},
    Field{"verify_errors", &B::verify_errors},
    Field{"verify_ok", &B::verify_ok},
};
constexpr Field kSmartBefore{"smart_before", &B::smart_before};
constexpr Field kSmartAfter{"smart_after", &B::smart_after};
constexpr Field kSmartDelta{"smart_delta", &B::smart_delta};
constexpr Field kSelfTest{"firmware_self_test", &B::firmware_self_test};
constexpr Field kSmartDiag{"smart_diag", &B::smart_diag};

}  // namespace

Json to_json(const SmartSnapshotRow& r) {
  Json j = Json::object();
  fields::put_all(j, r, kRowFields);
  return j;
}

SmartSnapshotRow smart_snapshot_row_from_json(const Json& j) {
  SmartSnapshotRow r;
  fields::take_all(j, r, kRowFields);
  return r;
}

Json to_json(const SmartCounterChange& c) {
  Json j = Json::object();
  fields::put_all(j, c, kChangeFields);
  return j;
}

SmartCounterChange smart_counter_change_from_json(const Json& j) {
  SmartCounterChange c;
  fields::take_all(j, c, kChangeFields);
  return c;
}

Json to_json(const SmartCounterChanges& c) {
  Json j = Json::object();
  const auto put_risen = [&](const auto& f) {
    if (c.*f.member) fields::put_record(j, c, f);
  };
  std::apply([&](const auto&... f) { (put_risen(f), ...); }, kChangesFields);
  return j;
}

SmartCounterChanges smart_counter_changes_from_json(const Json& j) {
  SmartCounterChanges c;
  std::apply(
      [&](const auto&... f) {
        (fields::take_record(j, c, f, smart_counter_change_from_json), ...);
      },
      kChangesFields);
  return c;
}

Json to_json(const SmartDeltaEntry& e) {
  Json j = Json::object();
  fields::put_all(j, e, std::tuple{kEntryModel, kEntrySerial});
  fields::put_record(j, e, kEntryChanges);
  return j;
}

SmartDeltaEntry smart_delta_entry_from_json(const Json& j) {
  SmartDeltaEntry e;
  fields::take_all(j, e, std::tuple{kEntryModel, kEntrySerial});
  fields::take_record(j, e, kEntryChanges, smart_counter_changes_from_json);
  return e;
}

Json to_json(const SmartDelta& d) {
  Json j = Json::object();
  fields::put_record(j, d, kWorsened);
  fields::put_record(j, d, kWarnings);
  fields::put_all(j, d, kCountFields);
  return j;
}

SmartDelta smart_delta_from_json(const Json& j) {
  SmartDelta d;
  fields::take_record(j, d, kWorsened, smart_delta_entry_from_json);
  fields::take_record(j, d, kWarnings, smart_delta_entry_from_json);
  fields::take_all(j, d, kCountFields);
  return d;
}

Json to_json(const BenchmarkResult& b) {
  Json j = Json::object();
  fields::put_all(j, b, kFigureFields);
  fields::put_record(j, b, kSmartBefore);
  fields::put_record(j, b, kSmartAfter);
  fields::put_record(j, b, kSmartDelta);
  fields::put_record(j, b, kSelfTest);
  fields::put_record(j, b, kSmartDiag);
  return j;
}

BenchmarkResult benchmark_result_from_json(const Json& j) {
  BenchmarkResult b;
  fields::take_all(j, b, kFigureFields);
  fields::take_record(j, b, kSmartBefore, smart_snapshot_row_from_json);
  fields::take_record(j, b, kSmartAfter, smart_snapshot_row_from_json);
  fields::take_record(j, b, kSmartDelta, smart_delta_from_json);
  fields::take_record(j, b, kSelfTest, selftest_run_from_json);
  fields::take_record(j, b, kSmartDiag, smart_diag_from_json);
  return b;
}

}  // namespace orvo::diskevents
