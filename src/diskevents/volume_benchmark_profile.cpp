// The profile run of the storage test: the volume benchmark with the profile's size, samples
// and passes, and around it the drives' SMART counters before and after, the logs of the internal
// drive the volume most likely sits on and, for the longer profiles, that drive's own short
// self-test. A drive hook that fails leaves its part of the result absent; it never fails the run.
#include <map>
#include <stdexcept>

#include "common/text.h"
#include "diskevents/scratch.h"
#include "diskevents/volume_benchmark.h"

namespace orvo::diskevents {
namespace fs = std::filesystem;
using common::Json;

const std::array<StorageProfile, 3> STORAGE_PROFILES = {{
    {"quick", "R\xC3\xA1pido", 256, 1024, false, 0, false},
    {"complete", "Completo", 2048, 8192, true, 1, true},
    {"hunt",
     "Ca\xC3\xA7"
     "a falha",
     8192, 16384, true, 3, true},
}};

const StorageProfile& storage_profile(std::string_view key) {
  for (const auto& p : STORAGE_PROFILES) {
    if (p.key == key) return p;
  }
  return STORAGE_PROFILES[1];
}

Json smart_health_snapshot(const std::vector<Json>& devices) {
  static const char* kKeys[] = {"model",           "serial",
                                "media_errors",    "reallocated_sectors",
                                "pending_sectors", "data_integrity_errors",
                                "wear_percent",    "temperature_c",
                                "smart_passed"};
  Json rows = Json::array();
  for (const auto& d : devices) {
    Json row;
    for (const char* k : kKeys) row[k] = d.is_object() && d.contains(k) ? d[k] : Json(nullptr);
    rows.push_back(std::move(row));
  }
  return rows;
}

Json smart_delta(const Json& before, const Json& after) {
  const Json b = before.is_array() ? before : Json::array();
  const Json a = after.is_array() ? after : Json::array();
  auto key_of = [](const Json& row, std::size_t pos) {
    for (const char* k : {"serial", "model"}) {
      if (auto v = common::get_string(row, k); v && !v->empty()) return *v;
    }
    return std::to_string(pos);
  };
  std::map<std::string, Json> by_key;
  for (std::size_t i = 0; i < b.size(); ++i) by_key[key_of(b[i], i)] = b[i];
  Json worsened = Json::array(), warnings = Json::array();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Json& row = a[i];
    const auto it = by_key.find(key_of(row, i));
    const Json prev = it == by_key.end() ? Json::object() : it->second;
    auto changes_of = [&](std::initializer_list<const char*> fields) {
      Json changes = Json::object();
      for (const char* f : fields) {
        const auto x = common::get_number(prev, f), y = common::get_number(row, f);
        if (x && y && *y > *x) {
          const Json& bj = prev[f];
          const Json& aj = row[f];
          Json delta = (bj.is_number_integer() && aj.is_number_integer())
                           ? Json(aj.get<std::int64_t>() - bj.get<std::int64_t>())
                           : Json(*y - *x);
          changes[f] = Json{{"before", bj}, {"after", aj}, {"delta", delta}};
        }
      }
      return changes;
    };
    auto entry = [&](Json changes) {
      return Json{
          {"model", row.is_object() && row.contains("model") ? row["model"] : Json(nullptr)},
          {"serial", row.is_object() && row.contains("serial") ? row["serial"] : Json(nullptr)},
          {"changes", std::move(changes)}};
    };
    if (auto hard = changes_of({"media_errors", "reallocated_sectors", "pending_sectors"});
        !hard.empty()) {
      worsened.push_back(entry(std::move(hard)));
    }
    if (auto soft = changes_of({"data_integrity_errors"}); !soft.empty()) {
      warnings.push_back(entry(std::move(soft)));
    }
  }
  const auto n = worsened.size();
  return Json{{"worsened", worsened},
              {"warnings", warnings},
              {"hard_count", n},
              {"count", n},
              {"warning_count", warnings.size()}};
}

std::optional<Json> pick_device_for_volume(const std::vector<Json>& rows) {
  std::optional<Json> best;
  int best_score = 0;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    std::string text;
    for (const char* k : {"protocol", "interface", "device_type"}) {
      text += common::get_string(row, k).value_or("") + " ";
    }
    text = common::to_lower(text);
    int score = 0;
    if (text.find("usb") != std::string::npos) score -= 50;
    if (text.find("nvme") != std::string::npos) score += 5;
    if (row.contains("smart_passed") && !row["smart_passed"].is_null()) score += 3;
    if ((row.contains("media_errors") && !row["media_errors"].is_null()) ||
        (row.contains("temperature_c") && !row["temperature_c"].is_null())) {
      score += 2;
    }
    if (!best || score > best_score) {
      best = row;
      best_score = score;
    }
  }
  return best;
}

BenchmarkResult benchmark_volume_profile(const fs::path& root, const std::string& profile,
                                         const StopCheck& stop, const ProgressFn& progress,
                                         std::optional<std::int64_t> size_mb,
                                         const std::optional<std::vector<Json>>& devices,
                                         const DriveHooks& hooks) {
  const auto& prof = storage_profile(common::to_lower(profile));
  const std::int64_t size =
      capped_benchmark_size_mb(size_mb && *size_mb != 0 ? *size_mb : prof.size_mb, root);

  auto inventory = [&]() -> std::optional<std::vector<Json>> {
    try {
      return hooks.inventory ? std::optional(hooks.inventory()) : std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
  };
  std::optional<Json> before;
  if (auto inv = inventory()) before = smart_health_snapshot(*inv);

  BenchmarkOptions o;
  o.size_mb = size;
  o.stop = stop;
  o.progress = progress;
  o.random_samples = prof.random_samples;
  o.verify = prof.verify;
  o.sustained_passes = prof.sustained_passes;
  o.profile_name = std::string(prof.key);
  auto res = benchmark_volume(root, o);

  res.smart_before = before;
  if (auto inv = inventory()) {
    res.smart_after = smart_health_snapshot(*inv);
    res.smart_delta = smart_delta(before.value_or(Json::array()), *res.smart_after);
  }

  std::vector<Json> rows = devices.value_or(std::vector<Json>{});
  if (rows.empty()) rows = inventory().value_or(std::vector<Json>{});
  const auto target = pick_device_for_volume(rows);
  auto read_diag = [&]() -> std::optional<Json> {
    try {
      return hooks.smart_diag ? hooks.smart_diag(*target) : std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
  };
  if (target) res.smart_diag = read_diag();

  if (prof.firmware_self_test && !is_stopped(stop) && !res.stopped) {
    const auto skipped = [](const std::string& message) {
      return Json{{"ok", false},     {"skipped", true}, {"this_run", true},
                  {"failed", false}, {"kind", "short"}, {"message", message}};
    };
    if (!target) {
      res.firmware_self_test =
          skipped("Self-test Short pulado \xE2\x80\x94 nenhuma unidade interna encontrada.");
    } else {
      try {
        if (!hooks.self_test) throw std::runtime_error("indispon\xC3\xADvel");
        res.firmware_self_test = hooks.self_test(*target, stop, progress);
        if (auto fresh = read_diag()) res.smart_diag = fresh;
      } catch (const std::exception& e) {
        res.firmware_self_test =
            skipped(std::string("Self-test Short n\xC3\xA3o rodou: ") + e.what());
      }
    }
  }
  return res;
}

}  // namespace orvo::diskevents
