/*
 * Rounds module capacities to whole gigabytes and gives a result when at least two modules count
 * and their rounded sizes differ. Both public overloads reduce their input to a plain list of
 * doubles for from_capacities, so typed records and report JSON follow the same rules. The banner
 * text is built from that result, and an absent result gives an empty string.
 */
#include "inventory/ram_pair.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "common/numbers.h"
#include "common/text.h"

namespace orvo::inventory {
namespace {

constexpr double kSmallestModuleGb = 0.25;
// The largest 32-bit int, so the cast after rounding stays in range.
constexpr double kLargestReadableGb = 2147483647.0;

std::optional<AsymmetricRamInfo> from_capacities(const std::vector<double>& capacities) {
  std::vector<int> rounded;
  for (double gb : capacities) {
    // A size no module has (or no number at all) is unreadable, and unreadable counts as 0.
    if (!std::isfinite(gb) || gb <= kSmallestModuleGb || gb > kLargestReadableGb) continue;
    // Sizes are compared after rounding, so 15.9 and 16.1 both become 16 and count as equal. The
    // floor of 1 keeps a 0.3 GB entry from turning into 0.
    rounded.push_back(std::max<int>(1, static_cast<int>(common::round_half_even_int(gb))));
  }
  // The set serves twice: its size tells whether the sizes differ, and its ascending order fills
  // unique_gb as it is.
  const std::set<int> unique(rounded.begin(), rounded.end());
  if (rounded.size() < 2 || unique.size() < 2) return std::nullopt;

  AsymmetricRamInfo info;
  std::sort(rounded.begin(), rounded.end(), std::greater<>());
  std::vector<std::string> parts;
  for (int gb : rounded) parts.push_back(std::to_string(gb));
  info.sizes_txt = common::join(parts, "+") + " GB";
  info.unique_gb.assign(unique.begin(), unique.end());
  info.module_count = static_cast<int>(rounded.size());
  // Moved last, because the text and the count above are still taken from this vector.
  info.capacities_gb = std::move(rounded);
  return info;
}

}  // namespace

common::Json to_json(const AsymmetricRamInfo& info) {
  return common::Json{{"sizes_txt", info.sizes_txt},
                      {"unique_gb", info.unique_gb},
                      {"module_count", info.module_count},
                      {"capacities_gb", info.capacities_gb}};
}

std::optional<AsymmetricRamInfo> asymmetric_ram_capacities(const std::vector<RamModule>& modules) {
  std::vector<double> capacities;
  for (const auto& m : modules) capacities.push_back(m.capacity_gb);
  return from_capacities(capacities);
}

std::optional<AsymmetricRamInfo> asymmetric_ram_capacities(const common::Json& modules) {
  if (!modules.is_array()) return std::nullopt;
  std::vector<double> capacities;
  for (const auto& m : modules) {
    std::optional<double> gb = common::get_number(m, "capacity_gb");
    if (!gb) {
      if (const auto s = common::get_string(m, "capacity_gb")) gb = common::parse_number(*s);
    }
    // The 0 stands for an unreadable capacity and is dropped by the size filter in
    // from_capacities.
    capacities.push_back(gb.value_or(0));
  }
  return from_capacities(capacities);
}

std::string asymmetric_pair_banner_text(const std::optional<AsymmetricRamInfo>& info) {
  if (!info) return {};
  const std::string trimmed = common::trim(info->sizes_txt);
  // The view points into `trimmed`, which must therefore stay alive until the text is formatted.
  const std::string_view sizes = trimmed.empty() ? std::string_view("?") : trimmed;
  return fmt::format(
      "⚠ Capacidades diferentes: {} — se travar com os dois e passar 1 a 1, suspeite do par/IMC "
      "(não do módulo sozinho). Não é FAIL automático.",
      sizes);
}

}  // namespace orvo::inventory
