// The figures of a saved run report that the verdict wording reads.
#include <string_view>

#include "verdict/result_wording.h"

namespace orvo::verdict {

Json to_json(const ResultExtras& x) {
  Json j = Json::object();
  j["cpu_temp_max"] = common::opt(x.cpu_temp_max);
  j["gpu_temp_max"] = common::opt(x.gpu_temp_max);
  j["ssd_temp_max"] = common::opt(x.ssd_temp_max);
  j["verify_errors"] = common::opt(x.verify_errors);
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
  return build_result_extras(report, run_evidence_from_json(report));
}

ResultExtras build_result_extras(const Json& report, const RunEvidence& ev) {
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
  if (const auto& bench = ev.storage_benchmark;
      bench && bench->verify_ok == false && bench->verify_errors > 0) {
    x.verify_errors = bench->verify_errors;
  }
  for (const StorageDevice& d : ev.storage) {
    if (d.media_errors) x.media_errors = x.media_errors.value_or(0) + *d.media_errors;
  }
  if (!ev.mats_summary.empty()) x.mats = ev.mats_summary;
  x.vram_coverage_pct = ev.gpu_allocation.coverage_of_target_pct;
  if (const Json* battery = common::get_object(report, "battery")) {
    x.battery_health = common::get_number(*battery, "health_percent");
  }
  if (const Json* ram = common::get_object(report, "ram_stress")) x.ram = *ram;
  if (const Json* consumers = common::get_object(report, "ram_consumers")) {
    x.ram_consumers = *consumers;
  }
  x.errors = ev.errors;
  if (const Json* locus = common::get_object(report, "fault_locus")) {
    x.fault_locus = fault_locus_from_json(*locus);
  }
  x.stage_results = ev.stage_results;
  return x;
}

}  // namespace orvo::verdict
