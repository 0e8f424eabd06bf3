// The JSON forms of the SMART log records, written in the order the storage tab, the benchmark
// result and the verdicts read them.
#include "diskevents/smart_logs.h"

namespace orvo::diskevents {

using common::get_bool;
using common::get_int;
using common::get_string;
using common::Json;
using common::opt;

const std::vector<std::pair<std::string_view, std::string_view>> SELFTEST_STATUS_PT = {
    {"completed without error", "OK — sem erro"},
    {"completed without errors", "OK — sem erro"},
    {"no self-test in progress", "Nenhum teste em andamento"},
    {"short self-test in progress", "Teste Short em andamento"},
    {"extended self-test in progress", "Teste Long em andamento"},
    {"aborted by host", "Abortado pelo operador"},
    {"aborted: self-test command", "Abortado (comando)"},
    {"aborted: controller reset", "Abortado (reset do controlador)"},
    {"aborted: namespace removal", "Abortado (namespace)"},
    {"aborted: format nvm command", "Abortado (format)"},
    {"fatal or unknown error", "FALHOU — erro grave"},
    {"completed with error", "FALHOU"},
    {"failed", "FALHOU"},
};

Json to_json(const SmartErrorEntry& e) {
  Json j = Json::object();
  j["when_hours"] = opt(e.when_hours);
  j["detail"] = e.detail;
  if (e.severity) j["severity"] = *e.severity;
  if (e.protocol) j["protocol"] = *e.protocol;
  return j;
}

Json to_json(const SelfTestEntry& e) {
  Json j = Json::object();
  j["kind"] = e.kind;
  j["status"] = e.status;
  j["status_pt"] = e.status_pt;
  j["when_hours"] = opt(e.when_hours);
  j["remaining_percent"] = opt(e.remaining_percent);
  j["failed"] = e.failed;
  j["protocol"] = e.protocol;
  return j;
}

Json to_json(const CurrentSelfTest& c) {
  Json j = Json::object();
  if (c.brief) {
    j["in_progress"] = c.in_progress;
    j["status_pt"] = c.status_pt;
    return j;
  }
  j["protocol"] = opt(c.protocol);
  j["in_progress"] = c.in_progress;
  j["status"] = c.status;
  j["status_pt"] = c.status_pt;
  j["percent"] = opt(c.percent);
  if (c.protocol == "ATA") j["remaining_percent"] = opt(c.remaining_percent);
  return j;
}

Json to_json(const SmartDiag& d) {
  Json j = Json::object();
  j["ok"] = d.ok;
  j["model"] = d.model;
  j["serial"] = opt(d.serial);
  j["device"] = opt(d.device);
  if (d.form != SmartDiag::Form::no_reading) j["usb"] = d.usb;
  j["summary"] = d.summary;
  j["error_entries"] = Json::array();
  for (const auto& e : d.error_entries) j["error_entries"].push_back(to_json(e));
  j["selftest_entries"] = Json::array();
  for (const auto& e : d.selftest_entries) j["selftest_entries"].push_back(to_json(e));
  j["current"] = to_json(d.current);
  j["error_count"] = d.error_count;
  j["selftest_fail_count"] = d.selftest_fail_count;
  if (d.form == SmartDiag::Form::reading) j["smart_passed"] = opt(d.smart_passed);
  return j;
}

Json to_json(const SmartDumpResult& r) {
  Json j = Json::object();
  j["ok"] = r.ok;
  j["paths"] = r.paths;
  j["message"] = r.message;
  return j;
}

SmartErrorEntry smart_error_entry_from_json(const Json& j) {
  SmartErrorEntry e;
  if (!j.is_object()) return e;
  e.when_hours = get_int(j, "when_hours");
  e.detail = get_string(j, "detail").value_or("");
  e.severity = get_string(j, "severity");
  e.protocol = get_string(j, "protocol");
  return e;
}

SelfTestEntry selftest_entry_from_json(const Json& j) {
  SelfTestEntry e;
  if (!j.is_object()) return e;
  e.kind = get_string(j, "kind").value_or("");
  e.status = get_string(j, "status").value_or("");
  e.status_pt = get_string(j, "status_pt").value_or("");
  e.when_hours = get_int(j, "when_hours");
  e.remaining_percent = get_int(j, "remaining_percent");
  e.failed = get_bool(j, "failed").value_or(false);
  e.protocol = get_string(j, "protocol").value_or("");
  return e;
}

CurrentSelfTest current_selftest_from_dict(const Json& j) {
  CurrentSelfTest c;
  if (!j.is_object()) return c;
  c.brief = !j.contains("status") && !j.contains("protocol");
  c.protocol = get_string(j, "protocol");
  c.in_progress = get_bool(j, "in_progress").value_or(false);
  c.status = get_string(j, "status").value_or("—");
  c.status_pt = get_string(j, "status_pt").value_or("—");
  c.percent = get_int(j, "percent");
  c.remaining_percent = get_int(j, "remaining_percent");
  return c;
}

SmartDiag smart_diag_from_json(const Json& j) {
  SmartDiag d;
  if (!j.is_object()) return d;
  d.form = j.contains("smart_passed") ? SmartDiag::Form::reading
           : j.contains("usb")        ? SmartDiag::Form::usb
                                      : SmartDiag::Form::no_reading;
  d.ok = get_bool(j, "ok").value_or(false);
  d.model = get_string(j, "model").value_or("Disco");
  d.serial = get_string(j, "serial");
  d.device = get_string(j, "device");
  d.usb = get_bool(j, "usb").value_or(false);
  d.summary = get_string(j, "summary").value_or("");
  if (const Json* rows = common::get_array(j, "error_entries")) {
    for (const auto& row : *rows) d.error_entries.push_back(smart_error_entry_from_json(row));
  }
  if (const Json* rows = common::get_array(j, "selftest_entries")) {
    for (const auto& row : *rows) d.selftest_entries.push_back(selftest_entry_from_json(row));
  }
  if (const Json* cur = common::get_object(j, "current")) {
    d.current = current_selftest_from_dict(*cur);
  }
  d.error_count = get_int(j, "error_count").value_or(0);
  d.selftest_fail_count = get_int(j, "selftest_fail_count").value_or(0);
  d.smart_passed = get_bool(j, "smart_passed");
  return d;
}

}  // namespace orvo::diskevents
