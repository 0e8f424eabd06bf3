#include "verdict/run_records.h"

#include <algorithm>
#include <cmath>

namespace orvo::verdict {
namespace detail {

std::string text_or_json(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return common::dump(v);
}

std::vector<std::string> texts_of(const Json* list) {
  std::vector<std::string> out;
  if (!list || !list->is_array()) return out;
  for (const auto& v : *list) out.push_back(text_or_json(v));
  return out;
}

std::optional<std::int64_t> count_of(const Json& j, std::string_view key) {
  const auto v = common::get_number(j, key);
  if (!v) return std::nullopt;
  const double whole = std::trunc(*v);
  // Counts far beyond any real run are held at the largest value rather than overflowing.
  constexpr double kLimit = 9.0e18;
  return static_cast<std::int64_t>(std::clamp(whole, -kLimit, kLimit));
}

}  // namespace detail

namespace {

using common::get_bool;
using common::get_number;
using common::get_string;

template <typename T, typename Read>
std::vector<T> objects_of(const Json* list, Read read) {
  std::vector<T> out;
  if (!list || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (item.is_object()) out.push_back(read(item));
  }
  return out;
}

template <typename T>
Json list_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

Json list_json(const std::vector<Json>& items) { return Json(items); }

template <typename T>
Json optional_json(const std::optional<T>& v) {
  return v ? to_json(*v) : Json(nullptr);
}

// The scan cycles of a record, or of the `mats` object of a saved report when it has none.
std::vector<MatsCycle> cycles_with_fallback(const Json& j) {
  auto cycles =
      objects_of<MatsCycle>(common::get_array(j, "mats_cycles"), engines::mats_cycle_from_json);
  if (cycles.empty()) {
    if (const Json* mats = common::get_object(j, "mats")) {
      cycles =
          objects_of<MatsCycle>(common::get_array(*mats, "cycles"), engines::mats_cycle_from_json);
    }
  }
  return cycles;
}

// A benchmark object that carries none of a run's own figures (an empty object, or a self-test
// alone) is no benchmark.
bool ran(const Json& bench) {
  for (const char* key :
       {"verify_ok", "profile", "smart_delta", "verify_errors", "sequential_write_mb_s"}) {
    if (const auto it = bench.find(key); it != bench.end() && !it->is_null()) return true;
  }
  return false;
}

std::vector<Json> object_items(const Json* list) {
  return objects_of<Json>(list, [](const Json& item) { return item; });
}

}  // namespace

Json to_json(const RamStats& r) {
  Json j = Json::object();
  j["coverage_percent"] = r.coverage_percent;
  j["errors"] = r.errors;
  j["passes"] = r.passes;
  j["last_pattern"] = common::opt(r.last_pattern);
  return j;
}

RamStats ram_stats_from_json(const Json& j) {
  RamStats r;
  r.coverage_percent = get_number(j, "coverage_percent").value_or(0.0);
  r.errors = detail::count_of(j, "errors").value_or(0);
  r.passes = detail::count_of(j, "passes").value_or(0);
  r.last_pattern = get_string(j, "last_pattern");
  return r;
}

Json to_json(const TdrTimelineEntry& e) {
  Json j = Json::object();
  j["time"] = e.time;
  j["reason"] = e.reason;
  j["resume"] = e.resume;
  j["max"] = e.max;
  j["elapsed_s"] = e.elapsed_s;
  return j;
}

TdrTimelineEntry tdr_timeline_entry_from_json(const Json& j) {
  TdrTimelineEntry e;
  e.time = get_string(j, "time").value_or("");
  e.reason = get_string(j, "reason").value_or("");
  e.resume = detail::count_of(j, "resume").value_or(0);
  e.max = detail::count_of(j, "max").value_or(0);
  e.elapsed_s = get_number(j, "elapsed_s").value_or(0.0);
  return e;
}

Json to_json(const StageResult& s) { return Json{{"status", s.status}, {"detail", s.detail}}; }

StageResult stage_result_from_json(const Json& j) {
  return {get_string(j, "status").value_or(""), get_string(j, "detail").value_or("")};
}

Json to_json(const StageResults& stages) {
  Json j = Json::object();
  for (const auto& [name, result] : stages) j[name] = to_json(result);
  return j;
}

StageResults stage_results_from_json(const Json& j) {
  StageResults out;
  if (!j.is_object()) return out;
  for (const auto& [name, value] : j.items()) {
    if (value.is_object()) out.emplace_back(name, stage_result_from_json(value));
  }
  return out;
}

Json to_json(const GpuOptions& o) {
  Json j = Json::object();
  if (o.profile) j["profile"] = *o.profile;
  return j;
}

GpuOptions gpu_options_from_json(const Json& j) { return {get_string(j, "profile")}; }

Json to_json(const RunEvidence& e) {
  Json j = Json::object();
  j["errors"] = e.errors;
  j["ram_stress"] = to_json(e.ram_stress);
  j["ram_consumers"] = optional_json(e.ram_consumers);
  j["ram_consumers_closed"] = optional_json(e.ram_consumers_closed);
  j["mats_cycles"] = list_json(e.mats_cycles);
  j["mats_summary"] = e.mats_summary;
  j["gpu_allocation"] = engines::to_json(e.gpu_allocation);
  j["gpu_telemetry"] = list_json(e.gpu_telemetry);
  j["gpu_engine_reports"] = list_json(e.gpu_engine_reports);
  j["gpu_graphics"] = list_json(e.gpu_graphics);
  j["gpu_alerts"] = list_json(e.gpu_alerts);
  j["gpu_windows_events"] = list_json(e.gpu_windows_events);
  j["whea_events"] = list_json(e.whea_events);
  j["gpu_tdr_timeline"] = list_json(e.gpu_tdr_timeline);
  j["storage"] = list_json(e.storage);
  j["storage_benchmark"] = optional_json(e.storage_benchmark);
  j["bitlocker"] = list_json(e.bitlocker);
  j["storage_queue"] = optional_json(e.storage_queue);
  j["stage_results"] = to_json(e.stage_results);
  if (e.completo_overall) j["completo_overall"] = *e.completo_overall;
  return j;
}

RunEvidence run_evidence_from_json(const Json& j) {
  RunEvidence e;
  e.errors = detail::texts_of(common::get_array(j, "errors"));
  if (const Json* ram = common::get_object(j, "ram_stress")) {
    e.ram_stress = ram_stats_from_json(*ram);
  }
  if (const Json* consumers = common::get_object(j, "ram_consumers")) {
    e.ram_consumers = engines::ram_consumer_snapshot_from_json(*consumers);
  }
  if (const Json* closed = common::get_object(j, "ram_consumers_closed")) {
    e.ram_consumers_closed = engines::ram_close_result_from_json(*closed);
  }
  e.mats_cycles = cycles_with_fallback(j);
  e.mats_summary = get_string(j, "mats_summary").value_or("");
  if (const Json* alloc = common::get_object(j, "gpu_allocation")) {
    e.gpu_allocation = engines::vram_allocation_from_json(*alloc);
  }
  e.gpu_telemetry = objects_of<GpuTelemetry>(common::get_array(j, "gpu_telemetry"),
                                             engines::gpu_telemetry_from_json);
  e.gpu_engine_reports = object_items(common::get_array(j, "gpu_engine_reports"));
  e.gpu_graphics = object_items(common::get_array(j, "gpu_graphics"));
  e.gpu_alerts =
      objects_of<GpuAlert>(common::get_array(j, "gpu_alerts"), engines::gpu_alert_from_json);
  e.gpu_windows_events = objects_of<GpuWindowsEvent>(common::get_array(j, "gpu_windows_events"),
                                                     diskevents::gpu_windows_event_from_json);
  e.whea_events =
      objects_of<WheaEvent>(common::get_array(j, "whea_events"), diskevents::whea_event_from_json);
  e.gpu_tdr_timeline = objects_of<TdrTimelineEntry>(common::get_array(j, "gpu_tdr_timeline"),
                                                    tdr_timeline_entry_from_json);
  if (const Json* one = common::get_object(j, "storage")) {
    e.storage.push_back(diskevents::storage_device_from_json(*one));
  } else {
    e.storage = objects_of<StorageDevice>(common::get_array(j, "storage"),
                                          diskevents::storage_device_from_json);
  }
  if (const Json* bench = common::get_object(j, "storage_benchmark"); bench && ran(*bench)) {
    e.storage_benchmark = diskevents::benchmark_result_from_json(*bench);
  }
  e.bitlocker = objects_of<BitLockerVolume>(common::get_array(j, "bitlocker"),
                                            diskevents::bitlocker_volume_from_json);
  if (const Json* queue = common::get_object(j, "storage_queue")) {
    e.storage_queue = diskevents::nvme_queue_report_from_json(*queue);
  }
  if (const Json* stages = common::get_object(j, "stage_results")) {
    e.stage_results = stage_results_from_json(*stages);
  }
  e.completo_overall = get_string(j, "completo_overall");
  return e;
}

std::string alert_text(const GpuAlert& alert) {
  return alert.message.empty() ? std::string(alert.kind_text()) : alert.message;
}

GpuVerdictInput gpu_verdict_input_of(const RunEvidence& ev, bool stopped, bool run_mats,
                                     const GpuOptions& options) {
  GpuVerdictInput in;
  in.interrupted = stopped;
  in.operator_stop = stopped;
  in.errors = ev.errors;
  in.mats_cycles = ev.mats_cycles;
  in.gpu_alerts = ev.gpu_alerts;
  in.gpu_windows_events = ev.gpu_windows_events;
  in.gpu_allocation = ev.gpu_allocation;
  in.gpu_profile = options;
  in.run_mats = run_mats;
  return in;
}

Json to_json(const GpuVerdictInput& in) {
  Json j = Json::object();
  j["interrupted"] = in.interrupted;
  j["operator_stop"] = in.operator_stop;
  j["errors"] = in.errors;
  j["mats_cycles"] = list_json(in.mats_cycles);
  j["gpu_alerts"] = list_json(in.gpu_alerts);
  j["gpu_windows_events"] = list_json(in.gpu_windows_events);
  j["gpu_allocation"] = engines::to_json(in.gpu_allocation);
  j["gpu_profile"] = to_json(in.gpu_profile);
  j["run_mats"] = in.run_mats;
  if (in.profile) j["profile"] = *in.profile;  // only a saved record carries it
  return j;
}

GpuVerdictInput gpu_verdict_input_from_json(const Json& j) {
  GpuVerdictInput in;
  in.interrupted = get_bool(j, "interrupted").value_or(false);
  in.operator_stop = get_bool(j, "operator_stop").value_or(false);
  in.errors = detail::texts_of(common::get_array(j, "errors"));
  in.mats_cycles = cycles_with_fallback(j);
  in.gpu_alerts =
      objects_of<GpuAlert>(common::get_array(j, "gpu_alerts"), engines::gpu_alert_from_json);
  in.gpu_windows_events = objects_of<GpuWindowsEvent>(common::get_array(j, "gpu_windows_events"),
                                                      diskevents::gpu_windows_event_from_json);
  const Json* alloc = common::get_object(j, "gpu_allocation");
  if (!alloc || alloc->empty()) {
    const Json* mats = common::get_object(j, "mats");
    const Json* fallback = mats ? common::get_object(*mats, "allocation") : nullptr;
    if (fallback) alloc = fallback;
  }
  if (alloc) in.gpu_allocation = engines::vram_allocation_from_json(*alloc);
  if (const Json* opts = common::get_object(j, "gpu_profile")) {
    in.gpu_profile = gpu_options_from_json(*opts);
  }
  in.run_mats = get_bool(j, "run_mats").value_or(true);
  in.profile = get_string(j, "profile");
  return in;
}

}  // namespace orvo::verdict
