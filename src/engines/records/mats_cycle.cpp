#include "engines/records/mats_cycle.h"

#include <tuple>

namespace orvo::engines {

namespace fields = common::fields;
namespace {

using common::Json;
using fields::field;
using fields::field_or_null;

constexpr auto kFaultFields = std::make_tuple(
    field("region", &MatsFault::region), field("buffer_index", &MatsFault::buffer_index),
    field("offset_bytes", &MatsFault::offset_bytes), field("pattern", &MatsFault::pattern),
    field_or_null("expected", &MatsFault::expected), field_or_null("actual", &MatsFault::actual),
    field("reproductions", &MatsFault::reproductions),
    field("intermittent", &MatsFault::intermittent));

using P = MatsPartitionResult;
constexpr auto kPartitionFields = std::make_tuple(
    field("label", &P::label), field("read", &P::read_errors), field("write", &P::write_errors),
    field("unknown", &P::unknown_errors), field("buffer_index", &P::buffer_index),
    field("offset_bytes", &P::offset_bytes), field("size_bytes", &P::size_bytes),
    field("tested_bytes", &P::tested_bytes));

// The cycle's keys before its nested records, and after them.
constexpr auto kCycleHead = std::make_tuple(
    field("cycle", &MatsCycle::cycle), field("elapsed_s", &MatsCycle::elapsed_s),
    field("duration_s", &MatsCycle::duration_s), field("profile", &MatsCycle::profile),
    field("coverage_percent", &MatsCycle::coverage_percent),
    field("tested_mb", &MatsCycle::tested_mb), field("patterns", &MatsCycle::patterns),
    field("passed", &MatsCycle::passed), field("complete", &MatsCycle::complete),
    field("total_errors", &MatsCycle::total_errors), field_or_null("seed", &MatsCycle::seed));
constexpr auto kCycleTail = std::make_tuple(field("report_txt", &MatsCycle::report_txt),
                                            field("nanoreport_txt", &MatsCycle::nanoreport_txt));
constexpr const char* kAllocation = "allocation";
constexpr const char* kFaults = "faults";
constexpr const char* kPartitions = "partitions";

template <typename R>
Json list_of(const std::vector<R>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace

Json to_json(const MatsFault& f) {
  Json j = Json::object();
  fields::put_all(j, f, kFaultFields);
  return j;
}

MatsFault mats_fault_from_json(const Json& j) {
  MatsFault f;
  fields::take_all(j, f, kFaultFields);
  return f;
}

Json to_json(const MatsPartitionResult& p) {
  Json j = Json::object();
  fields::put_all(j, p, kPartitionFields);
  return j;
}

MatsPartitionResult mats_partition_from_json(const Json& j) {
  MatsPartitionResult p;
  fields::take_all(j, p, kPartitionFields);
  return p;
}

Json to_json(const MatsCycle& c) {
  Json j = Json::object();
  fields::put_all(j, c, kCycleHead);
  j[kAllocation] = to_json(c.allocation);
  j[kFaults] = list_of(c.faults);
  j[kPartitions] = list_of(c.partitions);
  fields::put_all(j, c, kCycleTail);
  return j;
}

MatsCycle mats_cycle_from_json(const Json& j) {
  MatsCycle c;
  fields::take_all(j, c, kCycleHead);
  if (const Json* a = fields::find(j, kAllocation)) c.allocation = vram_allocation_from_json(*a);
  c.faults = fields::records_of<MatsFault>(j, kFaults, mats_fault_from_json);
  c.partitions = fields::records_of<MatsPartitionResult>(j, kPartitions, mats_partition_from_json);
  fields::take_all(j, c, kCycleTail);
  return c;
}

}  // namespace orvo::engines
