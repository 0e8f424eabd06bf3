#include "diskevents/records/benchmark_volume.h"

#include "common/record_fields.h"

namespace orvo::diskevents {

namespace fields = common::fields;
namespace {

using fields::Field;
using V = BenchmarkVolume;

constexpr std::tuple kFields{
    Field{"root", &V::root},
    Field{"free_bytes", &V::free_bytes},
    Field{"free_gb", &V::free_gb},
    Field{"is_app_drive", &V::is_app_drive},
};

}  // namespace

common::Json to_json(const BenchmarkVolume& v) {
  common::Json j = common::Json::object();
  fields::put_all(j, v, kFields);
  return j;
}

BenchmarkVolume benchmark_volume_from_json(const common::Json& j) {
  BenchmarkVolume v;
  fields::take_all(j, v, kFields);
  return v;
}

}  // namespace orvo::diskevents
