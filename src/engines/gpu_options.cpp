/*
 * Turns a loosely typed options object into a complete one. The profile name picks a row of a
 * constant table, the row becomes a JSON object of defaults, and the caller's values are then laid
 * over it one key at a time. Most numeric values are converted and limited to a range, and one
 * that cannot be converted leaves the default in place. The input is never modified, and the
 * profile must be settled first because the rest builds on its defaults.
 */
#include "engines/gpu_options.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/numbers.h"
#include "common/text.h"
#include "engines/gpu_hard_stress_scenes.h"

namespace orvo::engines {
namespace {

using common::Json;

// Keeps the order given. Nothing here checks the keys against ALL_PATTERN_KEYS, so a misspelt
// table entry would reach the defaults unnoticed.
Json patterns(std::initializer_list<const char*> keys) {
  Json a = Json::array();
  for (const char* k : keys) a.push_back(k);
  return a;
}

// One profile's defaults. The table fills it by position, so a field added or moved here needs the
// same change in each row; neighbouring numbers would otherwise swap meaning without a compile
// error.
struct Row {
  const char* name;
  int interval;
  Json patterns;
  bool pulse;
  double pulse_on, pulse_off;
  bool cont;
  int temp_limit, thermal_target;
  bool soak;
  double soak_rewrite;
  bool realloc, bit_fade;
  double hold_s;
  int hold_patterns;
  double hs_seconds;
  bool skip_compute;
};

const std::vector<Row>& rows() {
  // Built once on first use and never changed, so the pointers find_row hands out stay valid for
  // the rest of the run.
  static const std::vector<Row> r = [] {
    // Nine of the ten known patterns: "block" is left out and appears only in the hunt row.
    const Json full = patterns(
        {"solid", "checker", "address", "march", "walk", "random", "mod20", "memstress", "fade"});
    return std::vector<Row>{
        {"quick", 0, patterns({"solid", "checker", "address"}), false, 0, 0, false, 0, 0, false, 0,
         false, false, 0.0, 1, 120.0, false},
        {"complete", 300, full, false, 0, 0, false, 0, 0, false, 0, false, true, 300.0, 1, 600.0,
         false},
        {"vram", 0, full, false, 0, 0, false, 0, 0, false, 0, false, true, 0.0, 1, 120.0, true},
        {"hunt", 60,
         patterns({"solid", "checker", "address", "march", "walk", "random", "mod20", "block",
                   "memstress", "fade"}),
         true, 10.0, 2.0, true, 90, 0, false, 0, true, true, 300.0, 2, 900.0, false},
        {"burn", 600,
         patterns({"solid", "checker", "address", "march", "random", "memstress", "fade"}), true,
         45.0, 8.0, true, 90, 87, true, 30.0, false, true, 300.0, 2, 600.0, false},
    };
  }();
  return r;
}

// The match is exact and case-sensitive, so callers trim and lower-case user text first. Returns
// null for an unknown name.
const Row* find_row(std::string_view name) {
  for (const auto& r : rows()) {
    if (name == r.name) return &r;
  }
  return nullptr;
}

// A number from a JSON number or numeric text; nullopt for anything else (the default stays).
std::optional<double> as_number(const Json& v) {
  // Booleans count as numbers here: true for mats_interval_s gives 1.0.
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) {
    const double d = v.get<double>();
    // Infinity and NaN are refused, so they never reach the clamps and integer casts in
    // resolve_options.
    return std::isfinite(d) ? std::optional(d) : std::nullopt;
  }
  if (v.is_string()) return common::parse_number(v.get<std::string>());
  return std::nullopt;
}

// Treats an explicit null like a missing key, which is how a null option keeps its default. The
// pointer refers into opts and is valid only while that object lives unchanged.
const Json* given(const Json& opts, const char* key) {
  if (!opts.is_object()) return nullptr;
  const auto it = opts.find(key);
  if (it == opts.end() || it->is_null()) return nullptr;
  return &*it;
}

// Accepts an array or one separated string and returns known keys, lower-cased, without repeats,
// in order of first appearance. "Solid; checker,,SOLID,foo" gives solid, checker. Array items that
// are not strings are dropped, and any other type gives an empty array.
Json normalise_patterns(const Json& v) {
  std::vector<std::string> items;
  if (v.is_array()) {
    for (const auto& x : v) {
      if (x.is_string()) items.push_back(x.get<std::string>());
    }
  } else if (v.is_string()) {
    // Semicolons become commas first, so both separators work, even mixed in one string.
    items = common::split(common::replace_all(v.get<std::string>(), ";", ","), ',');
  }
  Json out = Json::array();
  for (const auto& raw : items) {
    const auto key = common::to_lower(common::trim(raw));
    if (key.empty()) continue;
    const bool known =
        std::find(ALL_PATTERN_KEYS.begin(), ALL_PATTERN_KEYS.end(), key) != ALL_PATTERN_KEYS.end();
    if (known && std::find(out.begin(), out.end(), Json(key)) == out.end()) out.push_back(key);
  }
  return out;
}

}  // namespace

Json profile_defaults(std::string_view profile) {
  const Row* r = find_row(profile);
  // The table must keep its "complete" row: the result of this second lookup is used without a
  // null check.
  if (!r) r = find_row("complete");
  Json d;
  // Stored as a double to match the type an override gets from as_number.
  d["mats_interval_s"] = static_cast<double>(r->interval);
  d["mats_coverage_percent"] = 100.0;
  d["mats_patterns"] = r->patterns;
  d["pulse_enabled"] = r->pulse;
  d["pulse_on_s"] = r->pulse_on;
  d["pulse_off_s"] = r->pulse_off;
  d["continue_on_error"] = r->cont;
  d["gpu_temp_limit_c"] = r->temp_limit;
  d["thermal_target_c"] = r->thermal_target;
  d["soak_enabled"] = r->soak;
  d["soak_rewrite_s"] = r->soak_rewrite;
  d["adaptive_vram"] = true;
  d["manual_vram_percent"] = nullptr;
  d["realloc_each_cycle"] = r->realloc;
  d["bit_fade"] = r->bit_fade;
  d["vram_clear_hold_s"] = r->hold_s;
  d["vram_clear_hold_patterns"] = r->hold_patterns;
  d["graphics_present"] = false;
  d["hard_stress_gpu"] = false;
  d["hard_stress_seconds"] = r->hs_seconds;
  d["hard_stress_present"] = true;
  d["hard_stress_scene"] = "donut";
  // Present only when set. resolve_options adds the false value, so a direct caller must allow for
  // the key being absent.
  if (r->skip_compute) d["skip_compute"] = true;
  return d;
}

Json resolve_options(const Json& options, std::int64_t now_epoch_s) {
  // Anything but an object becomes an empty one, which makes the direct key lookups further down
  // valid for null input as well.
  const Json opts = options.is_object() ? options : Json::object();
  std::string profile;
  if (const Json* p = given(opts, "profile"); p && p->is_string()) {
    profile = common::to_lower(common::trim(p->get<std::string>()));
  }
  // Covers a missing, blank, non-string or unknown profile. Replacing the name here keeps
  // out["profile"] in step with the row the defaults came from.
  if (!find_row(profile)) profile = "complete";

  Json out = profile_defaults(profile);
  out["profile"] = profile;

  if (const Json* v = given(opts, "mats_interval_s")) {
    if (auto n = as_number(*v)) out["mats_interval_s"] = std::max(0.0, *n);
  }
  if (const Json* v = given(opts, "mats_coverage_percent")) {
    if (auto n = as_number(*v)) out["mats_coverage_percent"] = std::clamp(*n, 1.0, 100.0);
  }
  if (const Json* v = given(opts, "mats_patterns")) {
    auto list = normalise_patterns(*v);
    // A list with no known key is ignored, so the profile's patterns stay rather than leaving
    // nothing to run.
    if (!list.empty()) out["mats_patterns"] = std::move(list);
  }
  // Unlike the numbers, a flag has no failed conversion: any value that is not null replaces the
  // default with its truth value.
  for (const char* key : {"pulse_enabled", "continue_on_error", "adaptive_vram",
                          "realloc_each_cycle", "bit_fade", "soak_enabled", "graphics_present",
                          "hard_stress_gpu", "hard_stress_present", "skip_compute"}) {
    if (const Json* v = given(opts, key)) out[key] = common::truthy(*v);
  }
  // Runs after the flag loop, so it touches neither a caller's value nor the true from the vram
  // profile.
  if (!out.contains("skip_compute")) out["skip_compute"] = false;

  const Json* scene = given(opts, "hard_stress_scene");
  // Text goes in as it is, another JSON type goes in as its dumped text, and a missing scene as
  // nullopt. The normaliser always has the last word over the default.
  out["hard_stress_scene"] = normalize_hard_stress_scene(
      scene && scene->is_string() ? std::optional(scene->get<std::string>())
                                  : (scene ? std::optional(common::dump(*scene)) : std::nullopt));
  if (const Json* v = given(opts, "hard_stress_seconds")) {
    if (auto n = as_number(*v)) out["hard_stress_seconds"] = std::clamp(*n, 15.0, 1200.0);
  }
  for (const char* key : {"pulse_on_s", "pulse_off_s", "soak_rewrite_s"}) {
    if (const Json* v = given(opts, key)) {
      if (auto n = as_number(*v)) out[key] = std::max(0.0, *n);
    }
  }
  for (const char* key : {"gpu_temp_limit_c", "thermal_target_c"}) {
    if (const Json* v = given(opts, key)) {
      // The cast drops the fraction before the lower limit applies: 85.9 gives 85 and -4 gives 0.
      if (auto n = as_number(*v))
        out[key] = std::max<std::int64_t>(0, static_cast<std::int64_t>(*n));
    }
  }
  if (const Json* v = given(opts, "vram_clear_hold_s")) {
    if (auto n = as_number(*v)) out["vram_clear_hold_s"] = std::clamp(*n, 0.0, 1800.0);
  }
  if (const Json* v = given(opts, "vram_clear_hold_patterns")) {
    if (auto n = as_number(*v)) {
      out["vram_clear_hold_patterns"] =
          std::clamp<std::int64_t>(static_cast<std::int64_t>(*n), 1, 2);
    }
  }
  // Copied as given, with no conversion or limit: 150 stays 150, and null stays null.
  if (opts.contains("manual_vram_percent"))
    out["manual_vram_percent"] = opts["manual_vram_percent"];

  std::optional<std::uint32_t> seed;
  if (const Json* v = given(opts, "seed")) {
    // Unsigned integers skip the double conversion, which would lose low bits above 2^53. Keeping
    // the low 32 bits turns 4294967301 into 5.
    if (v->is_number_unsigned()) {
      seed = static_cast<std::uint32_t>(v->get<std::uint64_t>() & 0xFFFFFFFFu);
    } else if (auto n = as_number(*v)) {
      // Two's-complement masking of the whole part: -1 gives 4294967295.
      const double whole = std::trunc(*n);
      // fmod keeps the sign of its input, so a negative remainder needs 2^32 added: -1 becomes
      // 4294967295. The result then always fits 32 bits.
      const double m = std::fmod(whole, 4294967296.0);
      seed = static_cast<std::uint32_t>(static_cast<std::int64_t>(m < 0 ? m + 4294967296.0 : m));
    }
  }
  // Reached when no seed was given or it could not be read as a number. Zero is a valid supplied
  // time; only a negative one means the system clock.
  if (!seed) {
    const std::int64_t now = now_epoch_s >= 0
                                 ? now_epoch_s
                                 : std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
    seed = static_cast<std::uint32_t>(now & 0xFFFFFFFF);
  }
  out["seed"] = *seed;
  out["inject_fault"] =
      opts.contains("inject_fault") ? common::truthy(opts["inject_fault"]) : false;

  std::string backend;
  if (const Json* v = given(opts, "gpu_backend"); v && v->is_string()) {
    backend = common::to_lower(common::trim(v->get<std::string>()));
  }
  static const char* kBackends[] = {"auto", "dx12", "opencl", "vulkan", "multiapi"};
  // An absent backend is still the empty string here, matches no entry and becomes "opencl", not
  // "auto".
  if (std::none_of(std::begin(kBackends), std::end(kBackends),
                   [&](const char* b) { return backend == b; })) {
    backend = "opencl";
  }
  out["gpu_backend"] = backend;
  return out;
}

}  // namespace orvo::engines
