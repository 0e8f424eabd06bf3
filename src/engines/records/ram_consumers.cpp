#include "engines/records/ram_consumers.h"

#include <tuple>

#include "common/record_fields.h"

namespace orvo::engines {

namespace fields = common::fields;
namespace {

using common::Json;
using fields::field;

using G = ConsumerGroup;
constexpr auto kGroupFields =
    std::make_tuple(field("name", &G::name), field("mb", &G::mb), field("pids", &G::pids),
                    field("safe", &G::safe), field("count", &G::count));

using S = RamConsumerSnapshot;
constexpr auto kSnapshotFields =
    std::make_tuple(field("free_gb", &S::free_gb), field("used_percent", &S::used_percent),
                    field("total_gb", &S::total_gb));
constexpr const char* kTop = "top";

using C = RamCloseResult;
constexpr auto kCloseFields =
    std::make_tuple(field("closed", &C::closed), field("failed", &C::failed),
                    field("closed_n", &C::closed_n), field("failed_n", &C::failed_n));

using R = RamCloseRecord;
constexpr auto kRecordLists =
    std::make_tuple(field("closed", &R::closed), field("failed", &R::failed));
constexpr const char* kBefore = "before";

}  // namespace

Json to_json(const ConsumerGroup& g) {
  Json j = Json::object();
  fields::put_all(j, g, kGroupFields);
  return j;
}

ConsumerGroup consumer_group_from_json(const Json& j) {
  ConsumerGroup g;
  fields::take_all(j, g, kGroupFields);
  return g;
}

Json to_json(const RamConsumerSnapshot& s) {
  Json j = Json::object();
  fields::put_all(j, s, kSnapshotFields);
  Json groups = Json::array();
  for (const auto& g : s.top) groups.push_back(to_json(g));
  j[kTop] = std::move(groups);
  return j;
}

RamConsumerSnapshot ram_consumer_snapshot_from_json(const Json& j) {
  RamConsumerSnapshot s;
  fields::take_all(j, s, kSnapshotFields);
  s.top = fields::records_of<ConsumerGroup>(j, kTop, consumer_group_from_json);
  return s;
}

Json to_json(const RamCloseResult& r) {
  Json j = Json::object();
  fields::put_all(j, r, kCloseFields);
  return j;
}

RamCloseResult ram_close_result_from_json(const Json& j) {
  RamCloseResult r;
  fields::take_all(j, r, kCloseFields);
  return r;
}

Json to_json(const RamCloseRecord& r) {
  Json j = Json::object();
  j[kBefore] = to_json(r.before);
  fields::put_all(j, r, kRecordLists);
  return j;
}

RamCloseRecord ram_close_record_from_json(const Json& j) {
  RamCloseRecord r;
  if (const Json* before = common::get_object(j, kBefore)) {
    r.before = ram_consumer_snapshot_from_json(*before);
  }
  fields::take_all(j, r, kRecordLists);
  return r;
}

}  // namespace orvo::engines
