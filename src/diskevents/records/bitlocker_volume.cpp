#include "diskevents/records/bitlocker_volume.h"

#include "common/record_fields.h"

namespace orvo::diskevents {

namespace fields = common::fields;
namespace {

using fields::Field;
using V = BitLockerVolume;

constexpr std::tuple kFields{
    Field{"mount_point", &V::mount_point},
    Field{"disk_number", &V::disk_number},
    Field{"volume_status", &V::volume_status},
    Field{"protection_status", &V::protection_status},
    Field{"lock_status", &V::lock_status},
    Field{"encryption_percent", &V::encryption_percent},
    Field{"encryption_method", &V::encryption_method},
    Field{"volume_type", &V::volume_type},
    Field{"key_protectors", &V::key_protectors},
    Field{"protected", &V::protected_},
    Field{"source", &V::source},
    Field{"query_ok", &V::query_ok},
    Field{"detail", &V::detail},
};

}  // namespace

common::Json to_json(const BitLockerVolume& v) {
  common::Json j = common::Json::object();
  fields::put_all(j, v, kFields);
  return j;
}

BitLockerVolume bitlocker_volume_from_json(const common::Json& j) {
  BitLockerVolume v;
  fields::take_all(j, v, kFields);
  return v;
}

}  // namespace orvo::diskevents
