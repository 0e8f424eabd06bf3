// The parts of one smartctl JSON report that tell a drive's own logs: the ATA error log, the
// ATA and NVMe self-test logs, the test running now, and the Portuguese labels of their states.
#include "common/text.h"
#include "diskevents/smart_logs.h"
#include "diskevents/smart_logs_json.h"

namespace orvo::diskevents::detail {

using common::Json;
using namespace smartjson;

namespace {

// Hours and remaining percentages of zero mean "not recorded" in these logs.
std::optional<std::int64_t> nonzero(std::optional<std::int64_t> v) {
  return v && *v != 0 ? v : std::nullopt;
}

// The name smartctl gives a coded value: an object's `string`, or a bare text.
std::optional<std::string> named_text(const Json& object, std::string_view key) {
  const Json* v = nested(object, {key});
  if (v && v->is_object()) v = nested(*v, {"string"});
  if (!nonblank(v) || v->is_object() || v->is_array()) return std::nullopt;
  return scalar_text(*v);
}

// The rows of the first table that has any, at most `limit` objects.
std::vector<const Json*> first_table_rows(
    const Json& report, std::initializer_list<std::initializer_list<std::string_view>> paths,
    std::size_t limit = kMaxLogRows) {
  for (const auto& path : paths) {
    const Json* table = nested(report, path);
    if (!table || !table->is_array()) continue;
    std::vector<const Json*> rows;
    for (const auto& item : *table) {
      if (!item.is_object()) continue;
      rows.push_back(&item);
      if (rows.size() == limit) break;
    }
    if (!rows.empty()) return rows;
  }
  return {};
}

}  // namespace

std::optional<std::string> string_field(const Json& object,
                                        std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return std::nullopt;
  for (const auto key : keys) {
    const Json* v = nested(object, {key});
    if (v && v->is_object()) {
      const Json* s = nested(*v, {"string"});
      v = nonblank(s) ? s : nested(*v, {"value"});
    }
    // Lists and objects are no text a label or a serial could be made of.
    if (nonblank(v) && !v->is_object() && !v->is_array()) return scalar_text(*v);
  }
  return std::nullopt;
}

std::vector<SmartErrorEntry> parse_ata_error_entries(const Json& report) {
  std::vector<SmartErrorEntry> out;
  for (const Json* item :
       first_table_rows(report, {{"ata_smart_error_log", "summary", "table"},
                                 {"ata_smart_error_log_extended", "table"},
                                 {"ata_smart_error_log", "extended", "table"}})) {
    SmartErrorEntry e;
    e.when_hours = nonzero(integer(nested(*item, {"lifetime_hours"})));
    if (!e.when_hours) e.when_hours = nonzero(integer(nested(*item, {"power_on_time", "hours"})));
    auto detail = string_field(*item, {"error_description", "description"});
    if (!detail) {
      const Json* s = nested(*item, {"error", "string"});
      if (nonblank(s)) detail = scalar_text(*s);
    }
    e.detail = detail.value_or("Erro SMART");
    e.severity = "ATA";
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::int64_t> ata_error_total(const Json& report) {
  for (const auto& path :
       {std::initializer_list<std::string_view>{"ata_smart_error_log", "summary"},
        {"ata_smart_error_log_extended"},
        {"ata_smart_error_log", "extended"}}) {
    const Json* log = nested(report, path);
    if (!log || !log->is_object()) continue;
    if (const auto count = json_integer(nested(*log, {"count"})); count && *count >= 0)
      return count;
  }
  return std::nullopt;
}

std::vector<SelfTestEntry> parse_ata_selftest_entries(const Json& report, std::size_t limit) {
  std::vector<SelfTestEntry> out;
  for (const Json* item : first_table_rows(report,
                                           {{"ata_smart_self_test_log", "standard", "table"},
                                            {"ata_smart_self_test_log", "extended", "table"},
                                            {"ata_smart_selective_self_test_log", "table"}},
                                           limit)) {
    SelfTestEntry e;
    e.kind = string_field(*item, {"type", "self_test_code"}).value_or("Self-test");
    e.status = string_field(*item, {"status", "self_test_result"}).value_or("—");
    e.when_hours = nonzero(integer(nested(*item, {"lifetime_hours"})));
    if (!e.when_hours) e.when_hours = nonzero(integer(nested(*item, {"power_on_hours"})));
    e.remaining_percent = nonzero(integer(nested(*item, {"remaining_percent"})));
    if (!e.remaining_percent) e.remaining_percent = nonzero(integer(nested(*item, {"remaining"})));
    if (!e.remaining_percent) {
      e.remaining_percent = nonzero(integer(nested(*item, {"status", "remaining_percent"})));
    }
    e.status_pt = pt_status(e.status);
    e.failed = selftest_entry_failed(e.status);
    e.protocol = "ATA";
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<SelfTestEntry> parse_nvme_selftest_entries(const Json& report, std::size_t limit) {
  std::vector<SelfTestEntry> out;
  for (const Json* item : first_table_rows(report, {{"nvme_self_test_log", "table"}}, limit)) {
    SelfTestEntry e;
    e.kind = named_text(*item, "self_test_code").value_or("Self-test");
    e.status = named_text(*item, "self_test_result").value_or("—");
    e.when_hours = integer(nested(*item, {"power_on_hours"}));
    e.status_pt = pt_status(e.status);
    e.failed = selftest_entry_failed(e.status);
    e.protocol = "NVMe";
    out.push_back(std::move(e));
  }
  return out;
}

CurrentSelfTest current_selftest_from_smartctl(const Json& report) {
  CurrentSelfTest c;
  if (const Json* log = nested(report, {"nvme_self_test_log"}); log && log->is_object()) {
    const Json* op = nested(*log, {"current_self_test_operation"});
    const Json* value = op && op->is_object() ? nested(*op, {"value"}) : op;
    const auto code = json_integer(value);
    c.protocol = "NVMe";
    c.in_progress = code && *code != 0;
    c.status = named_text(*log, "current_self_test_operation").value_or("—");
    c.percent = integer(nested(*log, {"current_self_test_completion_percent"}));
  } else if (const Json* st = nested(report, {"ata_smart_data", "self_test", "status"});
             st && st->is_object()) {
    const auto text = common::get_string(*st, "string").value_or("");
    const auto lower = common::to_lower(text);
    const auto code = json_integer(nested(*st, {"value"}));
    const Json* passed = nested(*st, {"passed"});
    const bool passed_absent = !passed || passed->is_null();
    const auto remaining = integer(nested(*st, {"remaining_percent"}));
    c.protocol = "ATA";
    c.in_progress = has(lower, "in progress") ||
                    (code && *code != 0 && passed_absent && !has(lower, "complet")) ||
                    (remaining && has(lower, "progress"));
    if (remaining) c.percent = 100 - *remaining;
    c.remaining_percent = remaining;
    c.status = text.empty() ? "—" : text;
  } else {
    return c;
  }
  c.status_pt = pt_status(c.status);
  return c;
}

bool selftest_entry_failed(std::string_view status) {
  const auto s = common::to_lower(status);
  if (s.empty()) return false;
  if (has(s, "without error") || has(s, "completed without")) return false;
  if (has(s, "in progress") || has(s, "no self-test")) return false;
  if (has(s, "abort")) return false;
  for (const char* word : {"fail", "error", "unknown", "fatal", "segment"}) {
    if (has(s, word)) return true;
  }
  return false;
}

std::string pt_status(std::string_view text) {
  const auto trimmed = common::trim(text);
  if (trimmed.empty()) return "—";
  const auto lower = common::to_lower(trimmed);
  for (const auto& [status, label] : SELFTEST_STATUS_PT) {
    if (lower == status) return std::string(label);
  }
  if (has(lower, "without error") || has(lower, "completed without")) return "OK — sem erro";
  if (has(lower, "in progress")) return "Em andamento";
  if (has(lower, "abort")) return "Abortado";
  if (has(lower, "fail") || has(lower, "error")) return "FALHOU";
  return trimmed;
}

}  // namespace orvo::diskevents::detail
