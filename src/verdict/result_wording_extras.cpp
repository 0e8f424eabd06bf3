// The figures of a saved run report that the verdict wording reads.
#include <vector>

#include "verdict/result_wording.h"

namespace orvo::verdict {

Json to_json(const ResultExtras& x) {
  Json j = Json::object();
  j["cpu_temp_max"] = common::opt(x.cpu_temp_max);
  j["gpu_temp_max"] = common::opt(x.gpu_temp_max);
  j["ssd_temp_max"] = common::opt(x.ssd_temp_max);
  j["verify_errors"] = x.verify_errors.value_or(Json(nullptr));
  j["media_errors"] = common::opt(x.media_errors);
  j["mats"] = common::opt(x.mats);
  if (x.vram_coverage_pct) j["vram_coverage_pct"] = *x.vram_coverage_pct;
  j["battery_health"] = common::opt(x.battery_health);
  j["ram"] = x.ram;
  j["ram_consumers"] = x.ram_consumers;
  j["errors"] = x.errors;
  j["fault_locus"] = x.fault_locus ? to_json(*x.fault_locus) : Json(nullptr);
  j["stage_results"] = to_json(x.stage_results);
  return j;
}

ResultExtras build_result_extras(const Json& report) {
  ResultExtras x;
  if (const Json* samples = common::get_array(report, "samples")) {
    auto peak = [](std::optional<double>& best, const Json& sample, std::string_view key) {
      const auto v = common::get_number(sample, key);
      if (v && (!best || *v > *best)) best = v;
    };
    for (const auto& s : *samples) {
      if (!s.is_object()) continue;
      peak(x.cpu_temp_max, s, "cpu_temperature_c");
      peak(x.gpu_temp_max, s, "gpu_temperature_c");
      peak(x.ssd_temp_max, s, "ssd_temp_c");
    }
  }
  if (const Json* bench = common::get_object(report, "storage_benchmark")) {
    const auto it = bench->find("verify_errors");
    if (common::get_bool(*bench, "verify_ok") == false && it != bench->end() && !it->is_null()) {
      x.verify_errors = *it;
    }
  }
  std::vector<const Json*> drives;
  if (const Json* one = common::get_object(report, "storage")) {
    drives.push_back(one);
  } else if (const Json* list = common::get_array(report, "storage")) {
    for (const auto& d : *list) {
      if (d.is_object()) drives.push_back(&d);
    }
  }
  for (const Json* d : drives) {
    if (const auto n = common::get_int(*d, "media_errors"))
      x.media_errors = x.media_errors.value_or(0) + *n;
  }
  x.mats = common::get_string(report, "mats_summary");
  if (const Json* alloc = common::get_object(report, "gpu_allocation")) {
    x.vram_coverage_pct = common::get_number(*alloc, "coverage_of_target_pct");
  }
  if (const Json* battery = common::get_object(report, "battery")) {
    x.battery_health = common::get_number(*battery, "health_percent");
  }
  if (const Json* ram = common::get_object(report, "ram_stress")) x.ram = *ram;
  if (const Json* consumers = common::get_object(report, "ram_consumers")) {
    x.ram_consumers = *consumers;
  }
  x.errors = detail::texts_of(common::get_array(report, "errors"));
  if (const Json* locus = common::get_object(report, "fault_locus")) {
    x.fault_locus = fault_locus_from_json(*locus);
  }
  if (const Json* stages = common::get_object(report, "stage_results")) {
    x.stage_results = stage_results_from_json(*stages);
  }
  return x;
}

}  // namespace orvo::verdict
