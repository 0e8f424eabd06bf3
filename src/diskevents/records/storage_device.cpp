#include "diskevents/records/storage_device.h"

#include "common/record_fields.h"

namespace orvo::diskevents {

namespace fields = common::fields;
namespace {

using fields::Field;
using D = StorageDevice;

constexpr std::tuple kFields{
    Field{"device", &D::device},
    Field{"index", &D::index},
    Field{"model", &D::model},
    Field{"serial", &D::serial},
    Field{"firmware", &D::firmware},
    Field{"protocol", &D::protocol},
    Field{"interface", &D::interface_},
    Field{"device_type", &D::device_type},
    Field{"capacity_gb", &D::capacity_gb},
    Field{"smart_passed", &D::smart_passed},
    Field{"health_remaining_percent", &D::health_remaining_percent, "health_percent"},
    Field{"wear_percent", &D::wear_percent},
    Field{"available_spare_percent", &D::available_spare_percent, "available_spare"},
    Field{"temperature_c", &D::temperature_c},
    Field{"power_on_hours", &D::power_on_hours},
    Field{"power_cycles", &D::power_cycles},
    Field{"unsafe_shutdowns", &D::unsafe_shutdowns},
    Field{"media_errors", &D::media_errors},
    Field{"data_integrity_errors", &D::data_integrity_errors},
    Field{"reallocated_sectors", &D::reallocated_sectors},
    Field{"pending_sectors", &D::pending_sectors},
    Field{"bytes_read", &D::bytes_read},
    Field{"bytes_written", &D::bytes_written},
    Field{"source", &D::source},
};
constexpr Field kSmartctlType{"smartctl_type", &D::smartctl_type};

}  // namespace

common::Json to_json(const StorageDevice& d) {
  common::Json j = common::Json::object();
  fields::put_all(j, d, kFields);
  fields::put_present(j, d, kSmartctlType);
  return j;
}

StorageDevice storage_device_from_json(const common::Json& j) {
  StorageDevice d;
  fields::take_all(j, d, kFields);
  fields::take(j, d, kSmartctlType);
  return d;
}

}  // namespace orvo::diskevents
