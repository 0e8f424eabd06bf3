#include "engines/mats_report.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <system_error>

#include "common/numbers.h"
#include "common/text.h"
#include "platform/files.h"
#include "runtime/branding.h"

namespace orvo::engines {
namespace {

using common::Json;

std::string optional_word(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : "None";
}

// An allocation value as the reports print it: whole numbers bare, fractions in their shortest
// form with at least one decimal ("100.0"), text as it is. A missing key or a null value gives
// the fallback.
std::string alloc_text(const Json& alloc, const char* key, const std::string& fallback) {
  if (!alloc.is_object()) return fallback;
  const auto it = alloc.find(key);
  if (it == alloc.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  if (it->is_number_float()) return common::float_repr(it->get<double>());
  return common::dump(*it);
}

const std::tm& stamp_time(const MatsReport& r, std::tm& now) {
  if (r.finished_at) return *r.finished_at;
  now = local_now();
  return now;
}

// The texts and file names made together must carry one time, also when the cycle has no
// finish time and the clock moves on between them.
MatsReport with_finish_time(const MatsReport& r) {
  MatsReport copy = r;
  if (!copy.finished_at) copy.finished_at = local_now();
  return copy;
}

std::int64_t sum(const MatsReport& r, std::int64_t MatsPartitionResult::*field) {
  std::int64_t total = 0;
  for (const auto& p : r.partitions) total += p.*field;
  return total;
}

std::string json_text(const Json& j, const char* key) {
  const auto v = common::get_string(j, key);
  return v ? *v : std::string();
}

}  // namespace

Json to_json(const MatsFault& f) {
  Json j = Json::object();
  j["region"] = f.region;
  j["buffer_index"] = f.buffer_index;
  j["offset_bytes"] = f.offset_bytes;
  j["pattern"] = f.pattern;
  j["expected"] = common::opt(f.expected);
  j["actual"] = common::opt(f.actual);
  j["reproductions"] = f.reproductions;
  j["intermittent"] = f.intermittent;
  return j;
}

MatsFault mats_fault_from_json(const Json& j) {
  MatsFault f;
  f.region = json_text(j, "region");
  f.buffer_index = static_cast<int>(common::get_int(j, "buffer_index").value_or(0));
  f.offset_bytes = common::get_int(j, "offset_bytes").value_or(0);
  f.pattern = json_text(j, "pattern");
  f.expected = common::get_int(j, "expected");
  f.actual = common::get_int(j, "actual");
  f.reproductions = static_cast<int>(common::get_int(j, "reproductions").value_or(1));
  f.intermittent = common::get_bool(j, "intermittent").value_or(false);
  return f;
}

Json to_json(const MatsPartitionResult& p) {
  Json j = Json::object();
  j["label"] = p.label;
  j["read"] = p.read_errors;
  j["write"] = p.write_errors;
  j["unknown"] = p.unknown_errors;
  j["buffer_index"] = p.buffer_index;
  j["offset_bytes"] = p.offset_bytes;
  j["size_bytes"] = p.size_bytes;
  j["tested_bytes"] = p.tested_bytes;
  return j;
}

MatsPartitionResult mats_partition_from_json(const Json& j) {
  MatsPartitionResult p;
  p.label = json_text(j, "label");
  p.read_errors = common::get_int(j, "read").value_or(0);
  p.write_errors = common::get_int(j, "write").value_or(0);
  p.unknown_errors = common::get_int(j, "unknown").value_or(0);
  p.buffer_index = static_cast<int>(common::get_int(j, "buffer_index").value_or(0));
  p.offset_bytes = common::get_int(j, "offset_bytes").value_or(0);
  p.size_bytes = common::get_int(j, "size_bytes").value_or(0);
  p.tested_bytes = common::get_int(j, "tested_bytes").value_or(0);
  return p;
}

std::tm local_now() { return fmt::localtime(std::time(nullptr)); }

std::int64_t MatsReport::total_errors() const {
  if (total_errors_set_) return *total_errors_set_;
  std::int64_t total = 0;
  for (const auto& p : partitions) total += p.total();
  return total;
}

std::int64_t MatsReport::sync_total_errors() {
  total_errors_set_.reset();
  return total_errors();
}

std::string to_report_txt(const MatsReport& r) {
  std::tm now{};
  const std::tm& when = stamp_time(r, now);
  const Json& alloc = r.allocation;
  const bool passed = r.passed();
  std::vector<std::string> lines;
  lines.push_back(
      fmt::format("{} — Varredura VRAM  —  {:%Y-%m-%d %H:%M:%S}", runtime::APP_NAME, when));
  lines.push_back("GPU: " + r.gpu_name);
  lines.push_back(fmt::format("Perfil: {}  ·  ciclo: {}  ·  cobertura janela: {}%", r.profile,
                              r.cycle, common::format_fixed(r.coverage_percent, 1)));
  lines.push_back(fmt::format("Bus estimado: {}-bit  ·  {} faixas lógicas (não chips físicos)",
                              r.bus_width, r.chip_count));
  lines.push_back(fmt::format("Pool: {} MB alocados em {} buffer(s) · meta {} MB ({}% da meta)",
                              alloc_text(alloc, "allocated_mb", std::to_string(r.vram_mb)),
                              alloc_text(alloc, "buffer_count", "1"),
                              alloc_text(alloc, "target_mb", "?"),
                              alloc_text(alloc, "coverage_of_target_pct", "?")));
  lines.push_back(fmt::format("Varredura deste ciclo: {} MB", r.tested_mb));
  lines.push_back(fmt::format("Duração: {}s", common::format_fixed(r.duration_s, 1)));
  lines.emplace_back();
  lines.push_back(
      fmt::format("{:<7} Error Count: {}", "Read", sum(r, &MatsPartitionResult::read_errors)));
  lines.push_back(
      fmt::format("{:<7} Error Count: {}", "Write", sum(r, &MatsPartitionResult::write_errors)));
  lines.push_back(fmt::format("{:<7} Error Count: {}", "Unknown",
                              sum(r, &MatsPartitionResult::unknown_errors)));
  lines.push_back(fmt::format("{:<7} Error Count: {}", "Total", r.total_errors()));
  lines.emplace_back();
  lines.emplace_back("=== MEMORY ERRORS BY LOGICAL REGION ===");
  lines.emplace_back("REGION  BUF  OFFSET     READ  WRITE  UNK");
  lines.emplace_back("------  ---  ---------  ----  -----  ---");
  for (const auto& p : r.partitions) {
    lines.push_back(fmt::format("{:<6}  {:>3}  {:>9}  {:>4}  {:>5}  {:>3}", p.label, p.buffer_index,
                                p.offset_bytes, p.read_errors, p.write_errors, p.unknown_errors));
  }
  lines.emplace_back();
  lines.emplace_back("Fault details:");
  if (r.faults.empty()) lines.emplace_back("   None");
  for (const auto& f : r.faults) {
    lines.push_back(fmt::format("   {} buf{}+{} pattern={} exp={} got={} x{} ({})", f.region,
                                f.buffer_index, f.offset_bytes, f.pattern,
                                optional_word(f.expected), optional_word(f.actual), f.reproductions,
                                f.intermittent ? "intermittent" : "reproducible"));
  }
  lines.emplace_back();
  lines.push_back(passed ? std::string("Error Code = 00000000 (OK)")
                         : fmt::format("Error Code = {:08X} (FAIL)", r.total_errors()));
  lines.emplace_back();
  lines.emplace_back("Patterns executed:");
  for (const auto& p : r.patterns_run) lines.push_back("  - " + p);
  if (r.seed) lines.push_back(fmt::format("Seed: {}", *r.seed));
  lines.emplace_back();
  lines.emplace_back(
      "Nota: faixas são intervalos lógicos do pool OpenCL — NÃO mapeiam chips FBIO físicos. "
      "Ferramenta bare-metal de fábrica seria necessária para isso.");
  lines.emplace_back(
      "Nota: March e padrões avançados usam tiles curtos (anti-TDR); ordem host ≠ ordem física "
      "de células.");
  const std::string reason = alloc_text(alloc, "reduction_reason", "");
  if (!reason.empty()) lines.push_back("Nota: " + reason);
  for (const auto& note : r.notes) lines.push_back("Nota: " + note);
  return common::join(lines, "\n");
}

std::string to_nanoreport_txt(const MatsReport& r) {
  std::tm now{};
  const std::tm& when = stamp_time(r, now);
  const Json& alloc = r.allocation;
  const bool passed = r.passed();
  std::vector<std::string> lines;
  lines.push_back(fmt::format("NANOREPORT {:%Y%m%d_%H%M%S}", when));
  lines.push_back(std::string("STATUS=") + (passed ? "PASS" : "FAIL"));
  lines.push_back("GPU=" + r.gpu_name);
  lines.push_back("PROFILE=" + r.profile);
  lines.push_back(fmt::format("CYCLE={}", r.cycle));
  lines.push_back("COVERAGE_PCT=" + common::format_fixed(r.coverage_percent, 1));
  lines.push_back(fmt::format("VRAM_MB={}", r.vram_mb));
  lines.push_back("ALLOC_MB=" + alloc_text(alloc, "allocated_mb", std::to_string(r.vram_mb)));
  lines.push_back("TARGET_MB=" + alloc_text(alloc, "target_mb", ""));
  lines.push_back("BUFFER_COUNT=" + alloc_text(alloc, "buffer_count", "1"));
  lines.push_back("COVERAGE_TARGET_PCT=" + alloc_text(alloc, "coverage_of_target_pct", ""));
  lines.push_back(fmt::format("BUS={}", r.bus_width));
  lines.push_back(fmt::format("LOGICAL_REGIONS={}", r.chip_count));
  lines.push_back(fmt::format("TESTED_MB={}", r.tested_mb));
  lines.push_back("DURATION_S=" + common::format_fixed(r.duration_s, 1));
  lines.push_back(fmt::format("TOTAL_ERRORS={}", r.total_errors()));
  lines.push_back("SEED=" + (r.seed ? std::to_string(*r.seed) : std::string()));
  lines.emplace_back();
  std::vector<std::string> failing;
  for (const auto& p : r.partitions) {
    if (p.total() > 0) {
      lines.push_back(fmt::format("ERR {} R={} W={} U={}", p.label, p.read_errors, p.write_errors,
                                  p.unknown_errors));
      failing.push_back(p.label);
    } else {
      lines.push_back("OK  " + p.label);
    }
  }
  lines.push_back(passed ? std::string("SUMMARY=ALL_REGIONS_OK")
                         : "SUMMARY=FAILING:" + common::join(failing, ","));
  lines.emplace_back("NOTE=LOGICAL_REGIONS_NOT_PHYSICAL_CHIPS");
  lines.emplace_back("NOTE=MULTI_BUFFER_OPENCL_POOL");
  return common::join(lines, "\n");
}

MatsCycle to_payload(MatsReport& r, double elapsed_s) {
  r.sync_total_errors();
  Json allocation = r.allocation.is_object() ? r.allocation : Json::object();
  if (!allocation.contains("tested_mb")) allocation["tested_mb"] = r.tested_mb;
  Json patterns = Json::array();
  for (const auto& p : r.patterns_run) patterns.push_back(p);
  Json faults = Json::array();
  for (const auto& f : r.faults) faults.push_back(to_json(f));
  Json partitions = Json::array();
  for (const auto& p : r.partitions) partitions.push_back(to_json(p));

  Json j = Json::object();
  j["cycle"] = r.cycle;
  j["elapsed_s"] = common::round_half_even(elapsed_s, 3);
  j["duration_s"] = common::round_half_even(r.duration_s, 3);
  j["profile"] = r.profile;
  j["coverage_percent"] = common::round_half_even(r.coverage_percent, 2);
  j["tested_mb"] = r.tested_mb;
  j["patterns"] = std::move(patterns);
  j["passed"] = r.passed();
  j["total_errors"] = r.total_errors();
  j["seed"] = common::opt(r.seed);
  j["allocation"] = std::move(allocation);
  j["faults"] = std::move(faults);
  j["partitions"] = std::move(partitions);
  const MatsReport stamped = with_finish_time(r);
  j["report_txt"] = to_report_txt(stamped);
  j["nanoreport_txt"] = to_nanoreport_txt(stamped);
  return j;
}

MatsSaveResult save(const MatsReport& r, const std::filesystem::path& folder,
                    const std::string& prefix) {
  MatsSaveResult out;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    out.error = "não foi possível criar a pasta " + folder.string() + ": " + ec.message();
    return out;
  }
  const MatsReport stamped = with_finish_time(r);
  const std::string stamp = fmt::format("{:%Y%m%d_%H%M%S}", *stamped.finished_at);
  out.report = folder / fmt::format("{}_report_{}_c{}.txt", prefix, stamp, r.cycle);
  out.nanoreport = folder / fmt::format("{}_nanoreport_{}_c{}.txt", prefix, stamp, r.cycle);
  if (auto err = platform::write_file_atomic(out.report, to_report_txt(stamped)); !err.empty()) {
    out.error = std::move(err);
  } else if (auto err2 = platform::write_file_atomic(out.nanoreport, to_nanoreport_txt(stamped));
             !err2.empty()) {
    out.error = std::move(err2);
  }
  return out;
}

}  // namespace orvo::engines
