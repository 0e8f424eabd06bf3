#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "common/numbers.h"
#include "common/text.h"
#include "engines/gpu_vram_pool.h"
#include "engines/gpu_worker.h"
#include "inventory/nvidia_metrics.h"
#include "platform/process.h"

namespace orvo::engines {
namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr std::chrono::milliseconds kToolTimeout{2500};

constexpr std::string_view kMainFields =
    "clocks.current.graphics,clocks.current.memory,power.draw,temperature.gpu,"
    "pcie.link.gen.current,pcie.link.width.current,clocks_throttle_reasons.active,memory.used,"
    "memory.total,utilization.gpu";
// The drivers know the single-bit retired-page count as retired_pages.single_bit_ecc.count (or
// retired_pages.sbe); a name they do not know would void the ECC counts beside it.
constexpr std::string_view kEccFields =
    "ecc.errors.corrected.volatile.total,ecc.errors.uncorrected.volatile.total,"
    "retired_pages.single_bit_ecc.count,retired_pages.double_bit.count";

// For a driver that refuses a field of the combined query, the groups of the metrics reader
// (temperature first: the thermal pause depends on it) and the link.
const std::vector<std::string_view> kPcieGroups = {"pcie.link.gen.current,pcie.link.width.current"};

enum class Outcome {
  answered,   // a first line of cells
  refused,    // the tool ran to its end without a usable line (a field it does not know, ...)
  no_answer,  // it could not start or hung: asking again would only cost another time-out
};

struct Reply {
  Outcome outcome = Outcome::no_answer;
  std::vector<std::string> cells;
};

// The tool writes in the system's ANSI code page on Windows; UTF-8 passes unchanged.
std::string decode_tool_text(std::string_view raw) {
  if (common::is_valid_utf8(raw)) return common::strip_utf8_bom(raw);
  return common::cp1252_to_utf8(raw);
}

struct ToolRun {
  Outcome outcome = Outcome::no_answer;
  std::string text;  // the trimmed output, when answered
};

ToolRun run_tool(const fs::path& exe, std::optional<int> index, std::string_view fields) {
  std::vector<std::string> argv{exe.string()};
  if (index) argv.push_back("--id=" + std::to_string(*index));
  argv.push_back("--query-gpu=" + std::string(fields));
  argv.emplace_back("--format=csv,noheader,nounits");
  platform::RunOptions opts;
  opts.timeout = kToolTimeout;
  const auto res = platform::run_process(argv, opts);
  if (res.status != platform::RunResult::Status::exited) return {};
  std::string out = common::trim(decode_tool_text(res.out));
  if (res.exit_code != 0 || out.empty()) return {Outcome::refused, {}};
  // A refused field is reported on the output instead of values; so is a driver failure.
  const std::string lower = common::to_lower(out);
  auto has = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
  if ((has("field") && (has("invalid") || has("unknown") || has("not a valid"))) ||
      (has("error") && has("nvidia-smi"))) {
    return {Outcome::refused, {}};
  }
  return {Outcome::answered, std::move(out)};
}

// The cells of the first line (the first GPU listed, or the one asked for).
Reply ask(const fs::path& exe, std::optional<int> index, std::string_view fields) {
  const ToolRun run = run_tool(exe, index, fields);
  Reply reply{run.outcome, {}};
  if (run.outcome != Outcome::answered) return reply;
  for (const auto& cell : common::split(common::split_lines(run.text).front(), ',')) {
    reply.cells.push_back(common::trim(cell));
  }
  return reply;
}

// The tool's index of the device: same name and, when known, same bus. Absent when the tool gave
// no listing (asked again next time) and when no GPU surely is the device (not asked again).
std::optional<int> look_up_index(const fs::path& exe, const std::string& name,
                                 std::optional<unsigned> pci_bus, bool& settled) {
  const ToolRun list = run_tool(exe, std::nullopt, "index,name,pci.bus_id");
  if (list.outcome != Outcome::answered) return std::nullopt;
  const auto rows = detail::parse_nvidia_gpu_rows(list.text);
  settled = true;
  return detail::match_nvidia_gpu(rows, name, pci_bus);
}

// The first group that answers; a tool that hangs ends the search.
std::optional<std::vector<std::string>> ask_first(const fs::path& exe, std::optional<int> index,
                                                  const std::vector<std::string_view>& groups,
                                                  bool& hung) {
  for (const auto group : groups) {
    if (hung) return std::nullopt;
    Reply r = ask(exe, index, group);
    if (r.outcome == Outcome::answered) return std::move(r.cells);
    if (r.outcome == Outcome::no_answer) hung = true;
  }
  return std::nullopt;
}

Json cell_value(const std::vector<std::string>& cells, std::size_t i) {
  return i < cells.size() ? parse_telemetry_value(cells[i]) : Json(nullptr);
}

// The throttle mask is hexadecimal and stays text even when it happens to read as a number.
Json mask_value(const std::vector<std::string>& cells, std::size_t i) {
  Json v = cell_value(cells, i);
  return v.is_null() || v.is_string() ? v : Json(cells[i]);
}

bool fill_from_groups(GpuTelemetry& t, const fs::path& exe, std::optional<int> index) {
  bool hung = false;
  const auto basic = ask_first(exe, index, inventory::detail::kSmiBasicGroups, hung);
  if (!basic || basic->size() < 3) return false;
  t.util_gpu = cell_value(*basic, 1);
  t.temp_c = cell_value(*basic, 2);
  if (basic->size() >= 5) {
    t.memory_used_mb = cell_value(*basic, 3);
    t.memory_total_mb = cell_value(*basic, 4);
  }
  if (basic->size() >= 6) t.power_w = cell_value(*basic, 5);
  if (const auto clocks = ask_first(exe, index, inventory::detail::kSmiClockGroups, hung)) {
    t.clock_graphics_mhz = cell_value(*clocks, 0);
    t.clock_memory_mhz = cell_value(*clocks, 1);
  }
  if (const auto mask = ask_first(exe, index, inventory::detail::kSmiThrottleGroups, hung)) {
    t.throttle_reasons = mask_value(*mask, 0);
  }
  if (const auto link = ask_first(exe, index, kPcieGroups, hung)) {
    t.pcie_gen = cell_value(*link, 0);
    t.pcie_width = cell_value(*link, 1);
  }
  return true;
}

bool is_unavailable_marker(std::string_view v) {
  return v.empty() || v == "N/A" || v == "[N/A]" || v == "Not Supported" || v == "[Not Supported]";
}

// Whole digits with an optional sign.
std::optional<std::int64_t> whole_number(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v == "-") return std::nullopt;
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return out;
}

// A decimal number with a point (an exponent allowed); absent for anything else.
std::optional<double> fraction_number(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  for (char c : v) {
    const bool ok = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E';
    if (!ok) return std::nullopt;
  }
  double out = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

}  // namespace

TelemetryValue parse_telemetry_value(std::string_view cell) {
  const std::string v = common::trim(cell);
  if (is_unavailable_marker(v)) return nullptr;
  if (v.find('.') != std::string::npos) {
    if (const auto d = fraction_number(v)) return *d;
    return v;
  }
  if (const auto i = whole_number(v)) return *i;
  return v;
}

GpuTelemetry query_nvidia_telemetry(TelemetryDevice& device) {
  GpuTelemetry t;
  try {
    const auto exe = inventory::nvidia_smi_path();
    if (!exe) {
      t.reason = kTelemetryToolMissing;
      return t;
    }
    t.reason = kTelemetryToolFailed;
    if (!device.looked_up_) {
      device.tool_index_ = look_up_index(*exe, device.name_, device.pci_bus_, device.looked_up_);
    }
    if (!device.tool_index_) return t;

    Reply main = ask(*exe, device.tool_index_, kMainFields);
    if (main.outcome == Outcome::no_answer) return t;
    if (main.outcome == Outcome::answered && main.cells.size() >= 10) {
      const auto& c = main.cells;
      t.clock_graphics_mhz = cell_value(c, 0);
      t.clock_memory_mhz = cell_value(c, 1);
      t.power_w = cell_value(c, 2);
      t.temp_c = cell_value(c, 3);
      t.pcie_gen = cell_value(c, 4);
      t.pcie_width = cell_value(c, 5);
      t.throttle_reasons = mask_value(c, 6);
      t.memory_used_mb = cell_value(c, 7);
      t.memory_total_mb = cell_value(c, 8);
      t.util_gpu = cell_value(c, 9);
    } else if (!fill_from_groups(t, *exe, device.tool_index_)) {
      return t;
    }
    t.supported = true;
    t.reason.clear();

    const Reply ecc = ask(*exe, device.tool_index_, kEccFields);
    if (ecc.outcome == Outcome::answered && ecc.cells.size() >= 4) {
      t.ecc_corrected = cell_value(ecc.cells, 0);
      t.ecc_uncorrected = cell_value(ecc.cells, 1);
      t.retired_sbe = cell_value(ecc.cells, 2);
      t.retired_dbe = cell_value(ecc.cells, 3);
    }
    return t;
  } catch (...) {
    GpuTelemetry failed;
    failed.reason = kTelemetryToolFailed;
    return failed;
  }
}

namespace detail {

std::optional<double> read_gpu_temp_c(TelemetryDevice& device) {
  const GpuTelemetry t = query_nvidia_telemetry(device);
  if (!t.supported || !t.temp_c.is_number()) return std::nullopt;
  return t.temp_c.get<double>();
}

}  // namespace detail
}  // namespace orvo::engines
