/*
 * Picks the folder for a finished run's files, builds their names and turns plain records into
 * report values. The folder choice is the one part that touches the disk: it makes \"reports\"
 * under each place in turn and proves it with a probe file. The rest computes its result from its
 * arguments alone.
 */
#include "window/run/run_report.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/files.h"
#include "window/kit/palette.h"

namespace orvo::window {

namespace fs = std::filesystem;
using common::Json;

namespace {

// A folder of its own (no link) that takes a small file.
bool takes_files(const fs::path& dir, long pid, std::string& why) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder reports its own type and is
  // refused here, before the probe is written.
  const auto st = fs::symlink_status(dir, ec);
  if (ec || st.type() != fs::file_type::directory) {
    why = dir.string() + ": não é uma pasta";
    return false;
  }
  // The process id keeps the probes of two running instances apart.
  const fs::path probe = dir / fmt::format(".write_test_{}", pid);
  const std::string failed = platform::write_file_atomic(probe, "ok");
  if (!failed.empty()) {
    why = dir.string() + ": " + failed;
    return false;
  }
  fs::remove(probe, ec);
  return true;
}

}  // namespace

std::optional<fs::path> choose_report_dir(const ReportPlaces& places, std::string* why) {
  // Stays as the answer when both places are empty paths, since those are skipped without a reason
  // of their own.
  std::string last = "nenhuma pasta de relatórios";
  auto usable = [&](const fs::path& base, bool with_parents) -> std::optional<fs::path> {
    if (base.empty()) return std::nullopt;
    const fs::path dir = base / "reports";
    std::error_code ec;
    if (with_parents) {
      fs::create_directories(dir, ec);
    } else {
      // Fails when the base itself is missing, which passes the choice on to the next place. A
      // folder that already exists is no error.
      fs::create_directory(dir, ec);
    }
    if (ec) {
      last = dir.string() + ": " + ec.message();
      return std::nullopt;
    }
    if (!takes_files(dir, places.pid, last)) return std::nullopt;
    return dir;
  };
  if (auto dir = usable(places.app_dir, false)) return dir;
  if (auto dir = usable(places.user_dir, true)) return dir;
  // Each failure overwrites the one before, so the caller learns about the last place that failed.
  if (why) *why = last;
  return std::nullopt;
}

std::string file_stamp(const std::tm& t) {
  // std::tm counts years from 1900 and months from 0, so 126 and 0 print as 2026 and 01.
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec);
}

std::string iso_local(const std::tm& t) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

std::int64_t mats_file_cycle(const engines::MatsCycle& cycle, std::size_t kept) {
  // Zero counts as unset and falls through to the count kept; a negative number is raised to 1.
  if (cycle.cycle && *cycle.cycle != 0) return std::max<std::int64_t>(1, *cycle.cycle);
  return static_cast<std::int64_t>(kept) + 1;
}

std::pair<std::string, std::string> mats_file_names(std::string_view stamp, std::int64_t cycle) {
  return {fmt::format("mats_report_{}_c{}.txt", stamp, cycle),
          fmt::format("mats_nanoreport_{}_c{}.txt", stamp, cycle)};
}

ResultChip result_chip(std::string_view result) {
  if (result == "PASS") return {"CONCLUÍDO", GREEN};
  if (result == "FAIL") return {"FALHA", RED};
  if (result == "INCONCLUSIVE") return {"INCONCLUSIVO", YELLOW};
  if (result == "INTERRUPTED") return {"INTERROMPIDO", YELLOW};
  // Any other result, an empty one included, shares the PASS text but is blue instead of green.
  return {"CONCLUÍDO", BLUE};
}

Json battery_section(const std::optional<inventory::BatteryHealth>& health,
                     const std::optional<inventory::BatteryLive>& live) {
  if (!health) return nullptr;
  // An unset value becomes null, so its key still appears in the report.
  auto opt = [](const auto& v) { return v ? Json(*v) : Json(); };
  Json b = Json::object();
  b["name"] = opt(health->name);
  b["health_percent"] = opt(health->health_percent);
  b["wear_percent"] = opt(health->wear_percent);
  b["cycle_count"] = opt(health->cycle_count);
  b["design_mwh"] = opt(health->design_capacity_mwh);
  b["full_mwh"] = opt(health->full_charge_capacity_mwh);
  b["last_rate_w"] = live ? opt(live->rate_w) : Json();
  return b;
}

engines::RamCloseResult close_result_of(const engines::RamCloseRecord& record) {
  // The counts are taken from the lists themselves, so the two cannot disagree.
  return {record.closed, record.failed, static_cast<int>(record.closed.size()),
          static_cast<int>(record.failed.size())};
}

}  // namespace orvo::window
