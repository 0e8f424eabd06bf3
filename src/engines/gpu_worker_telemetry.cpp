#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"
#include "engines/gpu_vram_pool.h"
#include "engines/gpu_worker.h"
#include "inventory/nvidia_metrics.h"
#include "inventory/nvidia_smi.h"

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

using inventory::SmiOutcome;

// One query of the device, by the tool's index of it.
inventory::SmiReply ask(const fs::path& exe, std::optional<int> index, std::string_view fields) {
  return inventory::nvidia_smi_query(exe, fields, kToolTimeout, {.id = index});
}

// The tool's index of the device: same name and, when known, same bus. Absent when the tool gave
// no listing (asked again next time) and when no GPU surely is the device (not asked again).
// `lost` gets the tool's line for a GPU it cannot reach when no listed GPU is the device: the
// card went away before it was ever looked up.
std::optional<int> look_up_index(const fs::path& exe, const std::string& name,
                                 std::optional<unsigned> pci_bus, bool& settled,
                                 std::optional<std::string>& lost) {
  const auto reply = inventory::nvidia_smi_query(exe, "index,name,pci.bus_id", kToolTimeout);
  std::optional<int> index;
  if (reply.answered()) {
    settled = true;
    index = detail::match_nvidia_gpu(detail::parse_nvidia_gpu_rows(reply.rows), name, pci_bus);
  }
  if (!index && !reply.gpu_failures.empty()) lost = reply.gpu_failures.front();
  return index;
}

// The first row of the first group that answers; a tool that hangs ends every search after it.
std::optional<std::vector<std::string>> ask_first(const fs::path& exe, std::optional<int> index,
                                                  const std::vector<std::string_view>& groups,
                                                  bool& hung) {
  if (hung) return std::nullopt;
  auto reply = inventory::nvidia_smi_query_first(exe, groups, kToolTimeout, {.id = index});
  if (reply.outcome == SmiOutcome::no_answer) hung = true;
  if (!reply.answered()) return std::nullopt;
  return std::move(reply.rows.front());
}

Json cell_value(const std::vector<std::string>& cells, std::size_t i) {
  return i < cells.size() ? parse_telemetry_value(cells[i]) : Json(nullptr);
}

// The throttle mask as the reasons it stands for, as the live metrics show them; "nenhum" when it
// holds none (an idle card is not held back).
Json mask_value(const std::vector<std::string>& cells, std::size_t i) {
  const Json v = cell_value(cells, i);
  if (v.is_null()) return v;
  const auto reasons = inventory::detail::normalize_throttle_reasons(cells[i]);
  return Json(reasons.value_or("nenhum"));
}

bool fill_from_groups(GpuTelemetry& t, const fs::path& exe, std::optional<int> index) {
  bool hung = false;
  const auto basic = ask_first(exe, index, inventory::kSmiBasicGroups, hung);
  if (!basic || basic->size() < 3) return false;
  t.util_gpu = cell_value(*basic, 1);
  t.temp_c = cell_value(*basic, 2);
  if (basic->size() >= 5) {
    t.memory_used_mb = cell_value(*basic, 3);
    t.memory_total_mb = cell_value(*basic, 4);
  }
  if (basic->size() >= 6) t.power_w = cell_value(*basic, 5);
  if (const auto clocks = ask_first(exe, index, inventory::kSmiClockGroups, hung)) {
    t.clock_graphics_mhz = cell_value(*clocks, 0);
    t.clock_memory_mhz = cell_value(*clocks, 1);
  }
  if (const auto mask = ask_first(exe, index, inventory::kSmiThrottleGroups, hung)) {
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

}  // namespace

TelemetryValue parse_telemetry_value(std::string_view cell) {
  const std::string v = common::trim(cell);
  if (is_unavailable_marker(v)) return nullptr;
  if (v.find('.') != std::string::npos) {
    if (const auto d = common::parse_number(v)) return *d;
    return v;
  }
  if (const auto i = common::parse_int(v)) return *i;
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
      std::optional<std::string> lost;
      device.tool_index_ =
          look_up_index(*exe, device.name_, device.pci_bus_, device.looked_up_, lost);
      if (lost) {
        t.reason = kTelemetryGpuLost;
        t.gpu_failure = std::move(*lost);
        return t;
      }
    }
    if (!device.tool_index_) return t;

    const auto main = ask(*exe, device.tool_index_, kMainFields);
    if (main.outcome == SmiOutcome::no_answer) return t;
    if (!main.gpu_failures.empty()) {
      // Asked for this card alone: the line is about it.
      t.reason = kTelemetryGpuLost;
      t.gpu_failure = main.gpu_failures.front();
      return t;
    }
    if (main.answered() && main.rows.front().size() >= 10) {
      const auto& c = main.rows.front();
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

    const auto ecc = ask(*exe, device.tool_index_, kEccFields);
    if (ecc.answered() && ecc.rows.front().size() >= 4) {
      const auto& c = ecc.rows.front();
      t.ecc_corrected = cell_value(c, 0);
      t.ecc_uncorrected = cell_value(c, 1);
      t.retired_sbe = cell_value(c, 2);
      t.retired_dbe = cell_value(c, 3);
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
