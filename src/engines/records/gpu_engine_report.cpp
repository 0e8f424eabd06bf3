#include "engines/records/gpu_engine_report.h"

#include <tuple>

#include "common/record_fields.h"

namespace orvo::engines {

namespace fields = common::fields;
namespace {

using common::Json;
using fields::field;

constexpr auto kHeadFields = std::make_tuple(field("engine", &GpuEngineReport::engine),
                                             field("backend", &GpuEngineReport::backend),
                                             field("gpu_name", &GpuEngineReport::gpu_name),
                                             field("allocated_mb", &GpuEngineReport::allocated_mb),
                                             field("buffer_count", &GpuEngineReport::buffer_count),
                                             field("hold_errors", &GpuEngineReport::hold_errors));
constexpr const char* kGraphics = "graphics";
constexpr auto kTailFields = std::make_tuple(field("duration_s", &GpuEngineReport::duration_s),
                                             field("passed", &GpuEngineReport::passed));

}  // namespace

Json to_json(const GpuEngineReport& r) {
  Json j = Json::object();
  fields::put_all(j, r, kHeadFields);
  j[kGraphics] = r.graphics.is_object() ? r.graphics : Json::object();
  fields::put_all(j, r, kTailFields);
  return j;
}

GpuEngineReport gpu_engine_report_from_json(const Json& j) {
  GpuEngineReport r;
  r.passed = false;
  fields::take_all(j, r, kHeadFields);
  if (const Json* g = fields::find(j, kGraphics); g && g->is_object()) r.graphics = *g;
  fields::take_all(j, r, kTailFields);
  return r;
}

}  // namespace orvo::engines
