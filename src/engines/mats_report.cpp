/*
 * Turns the result of a video memory scan cycle into a readable report, a compact KEY=value
 * report, a record for the run's history and a pair of files on disk. Both texts are built from
 * the same report and allocation figures, with substitutes where a figure is missing. The record
 * and the files first fix one finish time in a copy, then hand that copy to both text builders.
 * The error total may be set explicitly or summed from the partitions; building the record drops
 * the set value, so there the partitions decide.
 */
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

// A fault may lack its expected or read value; it then prints as None instead of as a number that
// could be taken for real data.
std::string optional_word(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : "None";
}

// Allocation figures as the reports print them: whole numbers bare, fractions in their shortest
// form with at least one decimal ("100.0"), text as it is; a missing figure gives the fallback.
std::string alloc_text(const std::optional<std::int64_t>& v, const std::string& fallback) {
  return v ? std::to_string(*v) : fallback;
}

std::string alloc_text(const std::optional<double>& v, const std::string& fallback) {
  return v ? common::float_repr(*v) : fallback;
}

// There are two ways to have no text: the field is absent, or it is present and null. Both give
// the fallback, so the outer level is tested before the inner one.
std::string alloc_text(const common::Nullable<std::string>& v, const std::string& fallback) {
  return v && *v ? **v : fallback;
}

// Returns a reference either into the report or to the caller's now, so no copy is made. Both must
// stay alive as long as the result is used, which is why the callers declare now beside it.
const std::tm& stamp_time(const MatsReport& r, std::tm& now) {
  if (r.finished_at) return *r.finished_at;
  now = common::local_now();
  return now;
}

// The texts and file names made together must carry one time, also when the cycle has no
// finish time and the clock moves on between them.
MatsReport with_finish_time(const MatsReport& r) {
  MatsReport copy = r;
  // Only the copy is stamped; the caller's report keeps its missing finish time.
  if (!copy.finished_at) copy.finished_at = common::local_now();
  return copy;
}

// Takes the counter as a member pointer, so one loop serves the read, write and unknown totals.
std::int64_t sum(const MatsReport& r, std::int64_t MatsPartitionResult::*field) {
  std::int64_t total = 0;
  for (const auto& p : r.partitions) total += p.*field;
  return total;
}

}  // namespace

std::int64_t MatsReport::total_errors() const {
  // An explicitly set total wins over the partitions, even when the two differ.
  if (total_errors_set_) return *total_errors_set_;
  std::int64_t total = 0;
  for (const auto& p : partitions) total += p.total();
  return total;
}

// Forgets the set total, so this call and later ones count the partitions again. Call it when the
// partitions have changed after a total was set.
std::int64_t MatsReport::sync_total_errors() {
  total_errors_set_.reset();
  return total_errors();
}

std::string to_report_txt(const MatsReport& r) {
  std::tm now{};
  const std::tm& when = stamp_time(r, now);
  const VramAllocation& alloc = r.allocation;
  const bool passed = r.passed();
  std::vector<std::string> lines;
  lines.push_back(
      fmt::format("{} — Varredura VRAM  —  {:%Y-%m-%d %H:%M:%S}", runtime::APP_NAME, when));
  lines.push_back("GPU: " + r.gpu_name);
  lines.push_back(fmt::format("Perfil: {}  ·  ciclo: {}  ·  cobertura janela: {}%", r.profile,
                              r.cycle, common::format_fixed(r.coverage_percent, 1)));
  lines.push_back(fmt::format("Bus estimado: {}-bit  ·  {} faixas lógicas (não chips físicos)",
                              r.bus_width, r.chip_count));
  // Reports without allocation details still get a full line: the allocated size falls back to the
  // report's own memory size, the buffer count to 1, and the target figures to a question mark.
  lines.push_back(fmt::format("Pool: {} MB alocados em {} buffer(s) · meta {} MB ({}% da meta)",
                              alloc_text(alloc.allocated_mb, std::to_string(r.vram_mb)),
                              alloc_text(alloc.buffer_count, "1"), alloc_text(alloc.target_mb, "?"),
                              alloc_text(alloc.coverage_of_target_pct, "?")));
  lines.push_back(fmt::format("Varredura deste ciclo: {} MB", r.tested_mb));
  // A cycle cut short states both the coverage reached and the coverage planned, so its figures
  // are not read as those of a full cycle.
  if (!r.complete) {
    lines.push_back(fmt::format(
        "Ciclo interrompido (duração ou parada): cobertura real {}% de {}% planejados — não "
        "conta como ciclo completo",
        common::format_fixed(r.coverage_percent, 1), common::format_fixed(r.window_percent, 1)));
  }
  lines.push_back(fmt::format("Duração: {}s", common::format_fixed(r.duration_s, 1)));
  lines.emplace_back();
  // The first three counts are summed from the partitions, while Total comes from total_errors()
  // and so follows a set value. The lines add up only when no differing total has been set.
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
    // The widths 6, 3, 9, 4, 5 and 3 with two spaces between them match the header and the dashes
    // above; change them together.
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
  if (r.total_errors() > 0) {
    // The code is the error total in hexadecimal, padded to eight digits: 26 errors print as
    // 0000001A.
    lines.push_back(fmt::format("Error Code = {:08X} (FAIL)", r.total_errors()));
  } else {
    // Zero errors is not enough for OK. A report that did not pass is marked PARTIAL, though the
    // code is still zero.
    lines.push_back(passed ? std::string("Error Code = 00000000 (OK)")
                           : std::string("Error Code = 00000000 (PARTIAL)"));
  }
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
  // A missing or null reason becomes an empty string, and then no note is written.
  const std::string reason = alloc_text(alloc.reduction_reason, "");
  if (!reason.empty()) lines.push_back("Nota: " + reason);
  for (const auto& note : r.notes) lines.push_back("Nota: " + note);
  return common::join(lines, "\n");
}

std::string to_nanoreport_txt(const MatsReport& r) {
  std::tm now{};
  const std::tm& when = stamp_time(r, now);
  const VramAllocation& alloc = r.allocation;
  const bool passed = r.passed();
  std::vector<std::string> lines;
  lines.push_back(fmt::format("NANOREPORT {:%Y%m%d_%H%M%S}", when));
  const bool failed = r.total_errors() > 0;
  // Errors are tested first, so a cut-short cycle that found errors is a FAIL; PARTIAL is left for
  // one without errors that did not pass.
  lines.push_back(std::string("STATUS=") + (failed ? "FAIL" : passed ? "PASS" : "PARTIAL"));
  if (!r.complete) lines.emplace_back("COMPLETE=0");
  lines.push_back("GPU=" + r.gpu_name);
  lines.push_back("PROFILE=" + r.profile);
  lines.push_back(fmt::format("CYCLE={}", r.cycle));
  lines.push_back("COVERAGE_PCT=" + common::format_fixed(r.coverage_percent, 1));
  lines.push_back(fmt::format("VRAM_MB={}", r.vram_mb));
  lines.push_back("ALLOC_MB=" + alloc_text(alloc.allocated_mb, std::to_string(r.vram_mb)));
  // Here a missing figure leaves the value empty, where the readable report prints a question
  // mark; the key itself is written either way.
  lines.push_back("TARGET_MB=" + alloc_text(alloc.target_mb, ""));
  lines.push_back("BUFFER_COUNT=" + alloc_text(alloc.buffer_count, "1"));
  lines.push_back("COVERAGE_TARGET_PCT=" + alloc_text(alloc.coverage_of_target_pct, ""));
  lines.push_back(fmt::format("BUS={}", r.bus_width));
  lines.push_back(fmt::format("LOGICAL_REGIONS={}", r.chip_count));
  lines.push_back(fmt::format("TESTED_MB={}", r.tested_mb));
  lines.push_back("DURATION_S=" + common::format_fixed(r.duration_s, 1));
  lines.push_back(fmt::format("TOTAL_ERRORS={}", r.total_errors()));
  lines.push_back("SEED=" + (r.seed ? std::to_string(*r.seed) : std::string()));
  lines.emplace_back();
  std::vector<std::string> failing;
  std::vector<std::string> untested;
  for (const auto& p : r.partitions) {
    if (p.total() > 0) {
      lines.push_back(fmt::format("ERR {} R={} W={} U={}", p.label, p.read_errors, p.write_errors,
                                  p.unknown_errors));
      failing.push_back(p.label);
    } else if (p.tested_bytes > 0 || r.complete) {
      lines.push_back("OK  " + p.label);
    } else {
      lines.push_back("NT  " + p.label);
      untested.push_back(p.label);
    }
  }
  // Failing regions take precedence over untested ones, so a cut-short cycle with errors does not
  // name its untested regions in the summary, only in the NT lines.
  if (failed) {
    lines.push_back("SUMMARY=FAILING:" + common::join(failing, ","));
  } else if (!r.complete) {
    lines.push_back("SUMMARY=PARTIAL_UNTESTED:" + common::join(untested, ","));
  } else {
    lines.push_back("SUMMARY=ALL_REGIONS_OK");
  }
  lines.emplace_back("NOTE=LOGICAL_REGIONS_NOT_PHYSICAL_CHIPS");
  lines.emplace_back("NOTE=MULTI_BUFFER_OPENCL_POOL");
  return common::join(lines, "\n");
}

// Changes its argument: a set error total is dropped before anything is read, so the record, its
// texts and its partitions agree on the count.
MatsCycle to_payload(MatsReport& r, double elapsed_s) {
  r.sync_total_errors();
  MatsCycle c;
  c.cycle = r.cycle;
  c.elapsed_s = common::round_half_even(elapsed_s, 3);
  c.duration_s = common::round_half_even(r.duration_s, 3);
  c.profile = r.profile;
  // Two decimals here against three for the times. Ties go to the even digit, so 12.125 becomes
  // 12.12.
  c.coverage_percent = common::round_half_even(r.coverage_percent, 2);
  c.tested_mb = r.tested_mb;
  c.patterns = r.patterns_run;
  c.passed = r.passed();
  // Written only for a cycle cut short: a record without it is complete.
  if (!r.complete) c.complete = false;
  c.total_errors = r.total_errors();
  c.seed = r.seed;
  c.allocation = r.allocation;
  // Only fills a gap: a tested size already present in the allocation is kept.
  if (!c.allocation.tested_mb) c.allocation.tested_mb = r.tested_mb;
  c.faults = r.faults;
  c.partitions = r.partitions;
  // Made after the recount, so both texts carry the new total as well as the same time.
  const MatsReport stamped = with_finish_time(r);
  c.report_txt = to_report_txt(stamped);
  c.nanoreport_txt = to_nanoreport_txt(stamped);
  return c;
}

// Writes both texts into the folder and reports failure through out.error instead of throwing on a
// file system error. An empty error means both files were written.
MatsSaveResult save(const MatsReport& r, const std::filesystem::path& folder,
                    const std::string& prefix) {
  MatsSaveResult out;
  std::error_code ec;
  // Creates missing parent folders too, and a folder that already exists is no error. If this
  // fails, the result holds the error and two empty paths.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    out.error = "não foi possível criar a pasta " + folder.string() + ": " + ec.message();
    return out;
  }
  const MatsReport stamped = with_finish_time(r);
  const std::string stamp = fmt::format("{:%Y%m%d_%H%M%S}", *stamped.finished_at);
  // The names combine prefix, time to the second and cycle, so two saves that share all three get
  // the same names. Both paths are filled in before writing, so a path in the result does not
  // prove that its file exists.
  out.report = folder / fmt::format("{}_report_{}_c{}.txt", prefix, stamp, r.cycle);
  out.nanoreport = folder / fmt::format("{}_nanoreport_{}_c{}.txt", prefix, stamp, r.cycle);
  // The second file is tried only if the first was written, so error holds the first failure. If
  // the second write fails, the first file stays on disk.
  if (auto err = platform::write_file_atomic(out.report, to_report_txt(stamped)); !err.empty()) {
    out.error = std::move(err);
  } else if (auto err2 = platform::write_file_atomic(out.nanoreport, to_nanoreport_txt(stamped));
             !err2.empty()) {
    out.error = std::move(err2);
  }
  return out;
}

}  // namespace orvo::engines
