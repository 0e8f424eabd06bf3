#include "verdict/run_records.h"

#include <algorithm>
#include <cmath>

namespace orvo::verdict {
namespace detail {

std::string text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return common::dump(v);
}

std::vector<std::string> texts_of(const Json* list) {
  std::vector<std::string> out;
  if (!list || !list->is_array()) return out;
  for (const auto& v : *list) out.push_back(text_of(v));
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

template <typename T>
void put(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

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

// The scan cycles of a record, or of the `mats` object of a saved report when it has none.
std::vector<MatsCycle> cycles_with_fallback(const Json& j) {
  auto cycles = objects_of<MatsCycle>(common::get_array(j, "mats_cycles"), mats_cycle_from_json);
  if (cycles.empty()) {
    if (const Json* mats = common::get_object(j, "mats")) {
      cycles = objects_of<MatsCycle>(common::get_array(*mats, "cycles"), mats_cycle_from_json);
    }
  }
  return cycles;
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

Json to_json(const VramAllocation& a) {
  Json j = Json::object();
  put(j, "allocated_mb", a.allocated_mb);
  put(j, "coverage_of_target_pct", a.coverage_of_target_pct);
  put(j, "profile", a.profile);
  put(j, "tested_mb", a.tested_mb);
  if (!a.skipped_patterns.empty()) j["skipped_patterns"] = a.skipped_patterns;
  return j;
}

VramAllocation vram_allocation_from_json(const Json& j) {
  VramAllocation a;
  a.allocated_mb = get_number(j, "allocated_mb");
  a.coverage_of_target_pct = get_number(j, "coverage_of_target_pct");
  a.profile = get_string(j, "profile");
  a.tested_mb = get_number(j, "tested_mb");
  for (auto& text : detail::texts_of(common::get_array(j, "skipped_patterns"))) {
    if (!text.empty()) a.skipped_patterns.push_back(std::move(text));
  }
  return a;
}

Json to_json(const MatsCycle& c) {
  Json j = Json::object();
  put(j, "tested_mb", c.tested_mb);
  j["total_errors"] = c.total_errors;
  j["allocation"] = to_json(c.allocation);
  return j;
}

MatsCycle mats_cycle_from_json(const Json& j) {
  MatsCycle c;
  c.tested_mb = get_number(j, "tested_mb");
  c.total_errors = detail::count_of(j, "total_errors").value_or(0);
  if (const Json* alloc = common::get_object(j, "allocation")) {
    c.allocation = vram_allocation_from_json(*alloc);
  }
  return c;
}

Json to_json(const GpuAlert& a) { return Json{{"kind", a.kind}, {"message", a.message}}; }

GpuAlert gpu_alert_from_json(const Json& j) {
  return {get_string(j, "kind").value_or(""), get_string(j, "message").value_or("")};
}

Json to_json(const GpuWindowsEvent& e) { return Json{{"kind", e.kind}}; }

GpuWindowsEvent gpu_windows_event_from_json(const Json& j) {
  return {get_string(j, "kind").value_or("")};
}

Json to_json(const WheaEvent& e) {
  Json j = Json::object();
  put(j, "id", e.id);
  j["kind"] = e.kind;
  return j;
}

WheaEvent whea_event_from_json(const Json& j) {
  return {common::get_int(j, "id"), get_string(j, "kind").value_or("")};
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

Json to_json(const StorageDevice& d) {
  Json j = Json::object();
  put(j, "model", d.model);
  put(j, "name", d.name);
  put(j, "smart_passed", d.smart_passed);
  put(j, "available_spare_percent", d.available_spare_percent);
  return j;
}

StorageDevice storage_device_from_json(const Json& j) {
  StorageDevice d;
  d.model = get_string(j, "model");
  d.name = get_string(j, "name");
  d.smart_passed = get_bool(j, "smart_passed");
  d.available_spare_percent = get_number(j, "available_spare_percent");
  if (!d.available_spare_percent) d.available_spare_percent = get_number(j, "available_spare");
  return d;
}

Json to_json(const BenchmarkResult& b) {
  Json j = Json::object();
  put(j, "sequential_write_mb_s", b.sequential_write_mb_s);
  put(j, "profile", b.profile);
  put(j, "verify_errors", b.verify_errors);
  put(j, "verify_ok", b.verify_ok);
  if (b.smart_delta) {
    Json d = Json::object();
    put(d, "hard_count", b.smart_delta->hard_count);
    put(d, "count", b.smart_delta->count);
    put(d, "warning_count", b.smart_delta->warning_count);
    j["smart_delta"] = std::move(d);
  }
  if (b.firmware_self_test) {
    const auto& t = *b.firmware_self_test;
    Json s = Json::object();
    put(s, "this_run", t.this_run);
    put(s, "failed", t.failed);
    put(s, "stopped", t.stopped);
    put(s, "timeout", t.timeout);
    put(s, "message", t.message);
    j["firmware_self_test"] = std::move(s);
  }
  if (b.smart_diag) {
    Json s = Json::object();
    put(s, "selftest_fail_count", b.smart_diag->selftest_fail_count);
    j["smart_diag"] = std::move(s);
  }
  return j;
}

std::optional<BenchmarkResult> benchmark_result_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  BenchmarkResult b;
  b.sequential_write_mb_s = get_number(j, "sequential_write_mb_s");
  b.profile = get_string(j, "profile");
  b.verify_errors = common::get_int(j, "verify_errors");
  b.verify_ok = get_bool(j, "verify_ok");
  if (const Json* d = common::get_object(j, "smart_delta")) {
    b.smart_delta = SmartDelta{detail::count_of(*d, "hard_count"), detail::count_of(*d, "count"),
                               detail::count_of(*d, "warning_count")};
  }
  if (const Json* t = common::get_object(j, "firmware_self_test")) {
    b.firmware_self_test =
        SelfTestRunResult{get_bool(*t, "this_run"), get_bool(*t, "failed"), get_bool(*t, "stopped"),
                          get_bool(*t, "timeout"), get_string(*t, "message")};
  }
  if (const Json* s = common::get_object(j, "smart_diag")) {
    b.smart_diag = SmartDiag{detail::count_of(*s, "selftest_fail_count")};
  }
  return b;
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
  put(j, "profile", o.profile);
  return j;
}

GpuOptions gpu_options_from_json(const Json& j) { return {get_string(j, "profile")}; }

Json to_json(const RunEvidence& e) {
  Json j = Json::object();
  j["errors"] = e.errors;
  j["ram_stress"] = to_json(e.ram_stress);
  j["mats_cycles"] = list_json(e.mats_cycles);
  j["mats_summary"] = e.mats_summary;
  j["gpu_allocation"] = to_json(e.gpu_allocation);
  j["gpu_alerts"] = list_json(e.gpu_alerts);
  j["gpu_windows_events"] = list_json(e.gpu_windows_events);
  j["whea_events"] = list_json(e.whea_events);
  j["gpu_tdr_timeline"] = list_json(e.gpu_tdr_timeline);
  j["storage"] = list_json(e.storage);
  j["storage_benchmark"] = e.storage_benchmark ? to_json(*e.storage_benchmark) : Json(nullptr);
  j["stage_results"] = to_json(e.stage_results);
  return j;
}

RunEvidence run_evidence_from_json(const Json& j) {
  RunEvidence e;
  e.errors = detail::texts_of(common::get_array(j, "errors"));
  if (const Json* ram = common::get_object(j, "ram_stress"))
    e.ram_stress = ram_stats_from_json(*ram);
  e.mats_cycles = cycles_with_fallback(j);
  e.mats_summary = get_string(j, "mats_summary").value_or("");
  if (const Json* alloc = common::get_object(j, "gpu_allocation")) {
    e.gpu_allocation = vram_allocation_from_json(*alloc);
  }
  e.gpu_alerts = objects_of<GpuAlert>(common::get_array(j, "gpu_alerts"), gpu_alert_from_json);
  e.gpu_windows_events = objects_of<GpuWindowsEvent>(common::get_array(j, "gpu_windows_events"),
                                                     gpu_windows_event_from_json);
  e.whea_events = objects_of<WheaEvent>(common::get_array(j, "whea_events"), whea_event_from_json);
  e.gpu_tdr_timeline = objects_of<TdrTimelineEntry>(common::get_array(j, "gpu_tdr_timeline"),
                                                    tdr_timeline_entry_from_json);
  if (const Json* one = common::get_object(j, "storage")) {
    e.storage.push_back(storage_device_from_json(*one));
  } else {
    e.storage =
        objects_of<StorageDevice>(common::get_array(j, "storage"), storage_device_from_json);
  }
  if (const Json* bench = common::get_object(j, "storage_benchmark")) {
    e.storage_benchmark = benchmark_result_from_json(*bench);
  }
  if (const Json* stages = common::get_object(j, "stage_results")) {
    e.stage_results = stage_results_from_json(*stages);
  }
  return e;
}

Json to_json(const GpuVerdictInput& in) {
  Json j = Json::object();
  j["interrupted"] = in.interrupted;
  j["operator_stop"] = in.operator_stop;
  j["errors"] = in.errors;
  j["mats_cycles"] = list_json(in.mats_cycles);
  j["gpu_alerts"] = list_json(in.gpu_alerts);
  j["gpu_windows_events"] = list_json(in.gpu_windows_events);
  j["gpu_allocation"] = to_json(in.gpu_allocation);
  j["gpu_profile"] = to_json(in.gpu_profile);
  j["run_mats"] = in.run_mats;
  put(j, "profile", in.profile);  // only a saved record carries it
  return j;
}

GpuVerdictInput gpu_verdict_input_from_json(const Json& j) {
  GpuVerdictInput in;
  in.interrupted = get_bool(j, "interrupted").value_or(false);
  in.operator_stop = get_bool(j, "operator_stop").value_or(false);
  in.errors = detail::texts_of(common::get_array(j, "errors"));
  in.mats_cycles = cycles_with_fallback(j);
  in.gpu_alerts = objects_of<GpuAlert>(common::get_array(j, "gpu_alerts"), gpu_alert_from_json);
  in.gpu_windows_events = objects_of<GpuWindowsEvent>(common::get_array(j, "gpu_windows_events"),
                                                      gpu_windows_event_from_json);
  const Json* alloc = common::get_object(j, "gpu_allocation");
  if (!alloc || alloc->empty()) {
    const Json* mats = common::get_object(j, "mats");
    const Json* fallback = mats ? common::get_object(*mats, "allocation") : nullptr;
    if (fallback) alloc = fallback;
  }
  if (alloc) in.gpu_allocation = vram_allocation_from_json(*alloc);
  if (const Json* opts = common::get_object(j, "gpu_profile")) {
    in.gpu_profile = gpu_options_from_json(*opts);
  }
  in.run_mats = get_bool(j, "run_mats").value_or(true);
  in.profile = get_string(j, "profile");
  return in;
}

}  // namespace orvo::verdict
