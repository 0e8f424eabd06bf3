/*
 * Checks the settings rules by writing values into a SettingsVars, calling one rule and comparing
 * what it wrote or returned with literal numbers. The first tests cover the Observable beneath
 * each setting and the ranges applied on reading. The profile tests then switch profiles and
 * follow the writes, including the duration that the Hard Stress raises and later returns. The
 * worker tests read the finished option records. Table loops build fresh settings for each row,
 * while the two worker tests keep changing one object, so their later expectations depend on the
 * earlier writes.
 */
#include "window/kit/settings_profiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::window {
namespace {

using Strings = std::vector<std::string>;

// Starting from 5, setting 5 is an equal value and reaches nobody, 7 reaches the watcher, and 9
// comes after the subscription has ended. The list therefore holds just 7 although the stored
// value is 9.
TEST(Observable, NotifiesOnlyOnAChangeAndStopsWhenUnwatched) {
  Observable<int> v(5);
  std::vector<int> seen;
  const auto id = v.watch([&](int x) { seen.push_back(x); });
  v.set(5);
  v.set(7);
  v.unwatch(id);
  v.set(9);
  EXPECT_EQ(seen, (std::vector<int>{7}));
  EXPECT_EQ(v.get(), 9);
}

// Setting 300 tells both watchers 300. The second one sets 100 while that walk is running, which
// only stores the value and marks another round, so both hear 100 after the walk ends. Direct
// recursion would have delivered 100 inside the second watcher's call and pushed the depth to 2.
TEST(Observable, AWatcherThatSetsTheValueDoesNotRecurse) {
  // Two controls bound to one setting: the second clamps what the first wrote.
  Observable<int> v(50);
  // Both watchers share this counter: it rises on entry and falls on exit, so a maximum of 1
  // proves that no watcher ran inside another.
  int depth = 0, max_depth = 0;
  std::vector<int> first, second;
  v.watch([&](int x) {
    max_depth = std::max(max_depth, ++depth);
    first.push_back(x);
    --depth;
  });
  v.watch([&](int x) {
    max_depth = std::max(max_depth, ++depth);
    second.push_back(x);
    if (x > 100) v.set(100);
    // The new watcher gets a higher id than those present, so the walk reaches it in the same
    // round. It has to do nothing here, as this line runs once for 300 and again for 100 and adds
    // a watcher both times.
    v.watch([](int) {});  // a watcher added while notifying does not break the walk
    --depth;
  });
  v.set(300);
  EXPECT_EQ(max_depth, 1);
  EXPECT_EQ(v.get(), 100);
  EXPECT_EQ(first, (std::vector<int>{300, 100}));
  EXPECT_EQ(second, (std::vector<int>{300, 100}));
}

// The range is applied on reading and never written back. A typed temperature limit of 300 reads
// as 105 while the setting still holds 300, so code that calls get() instead of bounded() sees the
// raw number.
TEST(SettingsVars, TypedValuesAreHeldToTheirControlsRangesWhenRead) {
  struct Case {
    // A pointer to member lets one table name different settings. bounded() finds the range by
    // comparing this same pointer, so a setting that is missing from SETTING_BOUNDS comes back
    // unchanged.
    Observable<int> SettingsVars::*var;
    int typed, read;
  };
  const std::vector<Case> cases = {
      {&SettingsVars::temp_limit_var, 200, 105},
      {&SettingsVars::temp_limit_var, 300, 105},
      {&SettingsVars::temp_limit_var, 20, 70},
      {&SettingsVars::temp_limit_var, 90, 90},
      {&SettingsVars::gpu_temp_limit_var, 120, 105},
      {&SettingsVars::duration_var, 0, 1},
      {&SettingsVars::duration_var, 999, 240},
      {&SettingsVars::cpu_workers_var, 64, 16},
      {&SettingsVars::cpu_workers_var, 0, 1},
      {&SettingsVars::ram_var, 99, 95},
      {&SettingsVars::ram_bitfade_var, -5, 0},
      {&SettingsVars::mats_interval_var, -3, 0},
      {&SettingsVars::tdr_resume_max_var, 9, 5},
      {&SettingsVars::storage_size_var, 1, 64},
      {&SettingsVars::vram_var, 95, 95},  // no range of its own: the GPU options clamp it
  };
  for (const auto& c : cases) {
    // The 16 is the upper bound for the CPU workers, whose table entry has 0 as its high end: 64
    // typed workers read as 16. The other ranges do not depend on it.
    SettingsVars vars(16);
    (vars.*c.var).set(c.typed);
    EXPECT_EQ(vars.bounded(c.var), c.read) << c.typed;
    EXPECT_EQ((vars.*c.var).get(), c.typed);  // the setting itself keeps what was typed
  }
}

// A profile brings a minimum duration and never shortens a longer one: "thermal" lifts 5 minutes
// to 10 but leaves 30 alone. Unknown keys end as "stability" with its 15 minutes.
TEST(Profiles, CpuProfilesSetTheirKeyAndRaiseAShorterDuration) {
  struct Case {
    std::string key;
    int duration_before;
    std::string kept;
    int duration_after;
  };
  const std::vector<Case> cases = {
      {"thermal", 5, "thermal", 10},  {"stability", 5, "stability", 15},
      {"termico", 5, "thermal", 10},  {"hunt", 5, "stability", 15},
      {"thermal", 30, "thermal", 30}, {"nonsense", 5, "stability", 15},
  };
  for (const auto& c : cases) {
    SettingsVars vars(4);
    // The default is already "stability", so without this marker the rows expecting that key would
    // pass even if nothing had been written.
    vars.cpu_profile_var.set("x");
    vars.duration_var.set(c.duration_before);
    EXPECT_EQ(apply_cpu_profile(vars, c.key), c.kept) << c.key;
    EXPECT_EQ(vars.cpu_profile_var.get(), c.kept) << c.key;
    EXPECT_EQ(vars.duration_var.get(), c.duration_after) << c.key;
  }
  SettingsVars vars(4);
  // apply_cpu_profile takes "termico" as another spelling of "thermal", but set_cpu_profile does
  // not and falls back to "stability". The two entry points are therefore not interchangeable for
  // stored or typed keys.
  EXPECT_EQ(set_cpu_profile(vars, "termico"), "stability");  // the chips pass only their two keys
}

// An unknown key such as "turbo" takes the whole "complete" row and is stored under that name, so
// the settings never keep a key without a row. The durations start from the default 5, which
// "quick" leaves as it is and "hunt" raises to 30.
TEST(Profiles, RamProfilesSetEveryVariableTheyName) {
  struct Case {
    std::string key, stored;
    int ram, bitfade;
    bool cont, imc;
    int duration;
  };
  const std::vector<Case> cases = {
      {"quick", "quick", 70, 1, false, false, 5},
      {"complete", "complete", 88, 60, false, true, 15},
      {"hunt", "hunt", 93, 120, true, true, 30},
      {"turbo", "complete", 88, 60, false, true, 15},
  };
  for (const auto& c : cases) {
    SettingsVars vars(4);
    // Both switches start opposite to the expected result, so a profile that forgot to write one
    // of them would fail whatever its default is.
    vars.ram_continue_var.set(!c.cont);
    vars.ram_imc_stress_var.set(!c.imc);
    EXPECT_EQ(set_ram_profile(vars, c.key), c.stored);
    EXPECT_EQ(vars.ram_profile_var.get(), c.stored);
    EXPECT_EQ(vars.ram_var.get(), c.ram) << c.key;
    EXPECT_EQ(vars.ram_bitfade_var.get(), c.bitfade) << c.key;
    EXPECT_EQ(vars.ram_continue_var.get(), c.cont) << c.key;
    EXPECT_EQ(vars.ram_imc_stress_var.get(), c.imc) << c.key;
    EXPECT_EQ(vars.duration_var.get(), c.duration) << c.key;
  }
}

// Unlisted keys end on a known row: "burn" on "hunt", "quick" and "other" on "complete". The Hard
// Stress length is 600 s for "complete" and 900 s for "hunt", while "vram" leaves the 123 s that
// was set before.
TEST(Profiles, GpuProfileSwitchWritesEveryVariable) {
  // The nine-token list is also the default of the pattern setting and differs from the ten-token
  // one by leaving out "block". Both are compared as plain text, so the order and the absence of
  // spaces matter.
  const std::string all9 = "solid,checker,address,march,walk,random,mod20,memstress,fade";
  const std::string hunt10 = "solid,checker,address,march,walk,random,mod20,block,memstress,fade";
  struct Case {
    std::string key, stored;
    int interval;
    std::string patterns;
    bool pulse, cont;
    int gpu_limit, vram;
    double hard_seconds;
  };
  const std::vector<Case> cases = {
      {"complete", "complete", 5, all9, false, false, 95, 70, 600.0},
      {"quick", "complete", 5, all9, false, false, 95, 70, 600.0},
      {"hunt", "hunt", 1, hunt10, true, true, 90, 80, 900.0},
      {"burn", "hunt", 1, hunt10, true, true, 90, 80, 900.0},
      {"vram", "vram", 0, all9, false, false, 95, 80, 123.0},
      {"other", "complete", 5, all9, false, false, 95, 70, 600.0},
  };
  for (const auto& c : cases) {
    SettingsVars vars(4);
    // These values differ from what the switch is expected to leave, apart from the Hard Stress
    // switch, which is on so that "vram" can be seen turning it off while the other profiles keep
    // it.
    vars.gpu_backend_var.set("dx12");
    vars.mats_var.set(false);
    vars.graphics_present_var.set(true);
    vars.hard_stress_gpu_var.set(true);
    vars.hard_stress_seconds_var.set(123.0);
    vars.mats_coverage_var.set(40);
    vars.adaptive_vram_var.set(false);
    std::optional<int> bump;
    EXPECT_EQ(set_gpu_profile(vars, bump, c.key), c.stored);
    EXPECT_EQ(vars.gpu_profile_var.get(), c.stored);
    EXPECT_EQ(vars.gpu_backend_var.get(), "opencl");
    EXPECT_TRUE(vars.mats_var.get());
    EXPECT_FALSE(vars.graphics_present_var.get());
    EXPECT_EQ(vars.hard_stress_gpu_var.get(), c.stored != "vram") << c.key;  // others keep it
    EXPECT_EQ(vars.hard_stress_seconds_var.get(), c.hard_seconds) << c.key;
    EXPECT_EQ(vars.mats_coverage_var.get(), 100);
    EXPECT_EQ(vars.mats_interval_var.get(), c.interval) << c.key;
    EXPECT_EQ(vars.mats_patterns_var.get(), c.patterns) << c.key;
    EXPECT_EQ(vars.gpu_pulse_var.get(), c.pulse) << c.key;
    EXPECT_EQ(vars.mats_continue_var.get(), c.cont) << c.key;
    EXPECT_TRUE(vars.adaptive_vram_var.get());
    EXPECT_EQ(vars.gpu_temp_limit_var.get(), c.gpu_limit) << c.key;
    EXPECT_EQ(vars.vram_var.get(), c.vram) << c.key;
  }
  // "complete" after "hunt" keeps the hunt's GPU limit.
  SettingsVars vars(4);
  // The order is the point here. "hunt" lowers the limit from 95 to 90 and "complete" does not
  // write it, so the 95 in the table rows for "complete" is only the default of fresh settings.
  std::optional<int> bump;
  set_gpu_profile(vars, bump, "hunt");
  set_gpu_profile(vars, bump, "complete");
  EXPECT_EQ(vars.gpu_temp_limit_var.get(), 90);
}

// The needed duration is the Hard Stress in minutes plus the reserve: 600 s gives 10 + 8 = 18, and
// 1200 s gives 20 + 8 = 28. The caller holds the remembered value between calls, so the same
// optional must be passed each time.
TEST(Profiles, HardStressRaisesTheDurationAndGivesTheOperatorsBack) {
  SettingsVars vars(4);
  std::optional<int> bump;
  vars.hard_stress_gpu_var.set(true);
  EXPECT_EQ(ensure_gpu_duration_for_hard_stress(vars, bump),
            "Duração ajustada: 5→18 min (Hard Stress 10m + 8m Hold/Varredura)");
  EXPECT_EQ(vars.duration_var.get(), 18);
  EXPECT_EQ(bump, 5);
  vars.hard_stress_seconds_var.set(1200.0);  // a second raise keeps the first remembered value
  EXPECT_TRUE(ensure_gpu_duration_for_hard_stress(vars, bump));
  EXPECT_EQ(vars.duration_var.get(), 28);
  // Had the second raise stored the current duration, this would be 18 and the operator's 5
  // minutes would be lost.
  EXPECT_EQ(bump, 5);
  vars.hard_stress_gpu_var.set(false);
  // With the Hard Stress off there is no event line to report, even though the duration drops from
  // 28 to 5. The remembered value is emptied as well, so that it cannot be given back a second
  // time over a newer choice.
  EXPECT_FALSE(ensure_gpu_duration_for_hard_stress(vars, bump));
  EXPECT_EQ(vars.duration_var.get(), 5);
  EXPECT_FALSE(bump);

  struct Case {
    double seconds;
    bool scan;
    int duration, after;
  };
  // Without the scan the reserve is 2 minutes, so 10 + 2 = 12. Seconds round up to whole minutes,
  // 61 s giving 2 + 8 = 10, and zero still counts as one minute, 1 + 8 = 9. A duration of 30
  // already covers 18 and stays, with nothing remembered.
  const std::vector<Case> cases = {
      {600.0, false, 5, 12}, {61.0, true, 5, 10}, {0.0, true, 5, 9}, {600.0, true, 30, 30}};
  for (const auto& c : cases) {
    SettingsVars v(4);
    std::optional<int> b;
    v.hard_stress_gpu_var.set(true);
    v.hard_stress_seconds_var.set(c.seconds);
    v.mats_var.set(c.scan);
    v.duration_var.set(c.duration);
    ensure_gpu_duration_for_hard_stress(v, b);
    EXPECT_EQ(v.duration_var.get(), c.after) << c.seconds;
    EXPECT_EQ(b.has_value(), c.after != c.duration) << c.seconds;
  }

  // The "vram" profile switches the Hard Stress off and gives the duration back.
  SettingsVars v(4);
  std::optional<int> b;
  v.hard_stress_gpu_var.set(true);
  // This raises 5 to 18 and fills the optional, so the profile switch below has a value to return.
  ensure_gpu_duration_for_hard_stress(v, b);
  set_gpu_profile(v, b, "vram");
  EXPECT_EQ(v.duration_var.get(), 5);
  EXPECT_FALSE(b);
}

// Tokens are trimmed and lowercased before they are matched, unknown and blank ones are dropped,
// and repeats stay, so "fade,fade" runs that pattern twice. When no known token is left, as with
// "nothing", the scan falls back to "solid" and "checker" instead of running without patterns.
TEST(Profiles, ScanPatternsKeepKnownTokensInOrder) {
  const std::vector<std::pair<std::string, Strings>> cases = {
      {"  MARCH ,bogus,,fade", {"march", "fade"}},
      {"", {"solid", "checker"}},
      {"fade,fade", {"fade", "fade"}},
      {"nothing", {"solid", "checker"}},
  };
  for (const auto& [text, want] : cases) {
    SettingsVars vars(4);
    vars.mats_patterns_var.set(text);
    EXPECT_EQ(gpu_patterns(vars), want) << text;
  }
}

TEST(WorkerOptions, CpuAndRamRecordsFollowTheVariables) {
  SettingsVars vars(4);
  // The record is filled by position: mode, matrix size, FFT size, label, profile. The profile key
  // appears both first and last, and the defaulted comparison covers every field.
  vars.cpu_profile_var.set("thermal");
  EXPECT_EQ(cpu_worker_options(vars),
            (CpuWorkerOptions{"thermal", 384, 65536, "Térmico", "thermal"}));
  vars.cpu_profile_var.set("");
  EXPECT_EQ(cpu_worker_options(vars),
            (CpuWorkerOptions{"stability", 512, 16384, "Estabilidade", "stability"}));

  vars.ram_profile_var.set("hunt");
  // The bit-fade time passes through its 0 to 300 range on the way into the record, so 999 arrives
  // as 300 seconds while the setting keeps 999.
  vars.ram_bitfade_var.set(999);
  vars.ram_continue_var.set(false);  // the variable wins over the row
  vars.ram_imc_stress_var.set(false);
  RamWorkerOptions r = ram_worker_options(vars);
  EXPECT_EQ(r.bitfade_s, 300.0);
  EXPECT_FALSE(r.max_passes);
  EXPECT_FALSE(r.continue_on_error);
  EXPECT_FALSE(r.imc_stress);
  EXPECT_TRUE(r.pin_pages);
  EXPECT_TRUE(r.patterns && !r.patterns->empty());
  EXPECT_EQ(r.profile, "hunt");

  vars.ram_profile_var.set("quick");
  // A record is a snapshot, so it has to be built again after each change. The pass limit follows
  // the profile: one for "quick", two for "complete", and none for "hunt", which runs until
  // stopped.
  r = ram_worker_options(vars);
  EXPECT_EQ(r.max_passes, 1);
  EXPECT_FALSE(r.pin_pages);
  vars.ram_profile_var.set("");
  EXPECT_EQ(ram_worker_options(vars).profile, "complete");
  EXPECT_EQ(ram_worker_options(vars).max_passes, 2);
}

TEST(WorkerOptions, GpuOptionsInOrderWithTheirClamps) {
  SettingsVars vars(4);
  const common::Json o = gpu_options(vars);
  std::vector<std::string> keys;
  // Collecting the keys in iteration order makes the comparison fail on a moved key as well as on
  // a missing or extra one.
  for (const auto& [k, v] : o.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Strings{"profile",
                           "mats_interval_s",
                           "mats_coverage_percent",
                           "mats_patterns",
                           "pulse_enabled",
                           "pulse_on_s",
                           "pulse_off_s",
                           "continue_on_error",
                           "gpu_temp_limit_c",
                           "thermal_target_c",
                           "soak_enabled",
                           "soak_rewrite_s",
                           "adaptive_vram",
                           "manual_vram_percent",
                           "realloc_each_cycle",
                           "bit_fade",
                           "vram_clear_hold_s",
                           "vram_clear_hold_patterns",
                           "gpu_backend",
                           "graphics_present",
                           "hard_stress_gpu",
                           "hard_stress_seconds",
                           "hard_stress_present",
                           "hard_stress_scene",
                           "skip_compute"}));
  // The setting is in minutes and the option in seconds: 5 × 60 = 300. The manual VRAM share below
  // is null because adaptive VRAM is on by default.
  EXPECT_EQ(o["mats_interval_s"], 300);
  EXPECT_TRUE(o["manual_vram_percent"].is_null());
  EXPECT_EQ(o["vram_clear_hold_s"], 300.0);
  EXPECT_EQ(o["skip_compute"], false);

  // These values lie outside what the worker may get. The limit of 120 becomes 105, coverage 0
  // becomes 1, and an interval of -2 becomes 0. The VRAM share of 95 is cut to 85 by the options
  // themselves, since the setting has no range, and it appears only once adaptive VRAM is off.
  vars.gpu_temp_limit_var.set(120);
  vars.vram_var.set(95);
  vars.adaptive_vram_var.set(false);
  vars.mats_coverage_var.set(0);
  vars.mats_interval_var.set(-2);
  vars.gpu_pulse_var.set(true);
  vars.hard_stress_scene_var.set("");
  common::Json c = gpu_options(vars);
  EXPECT_EQ(c["gpu_temp_limit_c"], 105);
  EXPECT_EQ(c["manual_vram_percent"], 85);
  EXPECT_EQ(c["mats_coverage_percent"], 1);
  EXPECT_EQ(c["mats_interval_s"], 0);
  EXPECT_EQ(c["pulse_on_s"], 10.0);
  EXPECT_EQ(c["pulse_off_s"], 2.0);
  EXPECT_EQ(c["hard_stress_scene"], "donut");

  // Only the key changes here, without the profile switch, so the other settings keep their
  // earlier values. Reallocating each cycle and the two hold patterns therefore come from the key
  // itself.
  vars.gpu_profile_var.set("hunt");
  c = gpu_options(vars);
  EXPECT_EQ(c["realloc_each_cycle"], true);
  EXPECT_EQ(c["vram_clear_hold_patterns"], 2);

  vars.gpu_profile_var.set("vram");
  // The profile wins over this switch: under "vram" the record reports the Hard Stress as off even
  // though the setting is on. It also skips compute and sets the clear hold to zero seconds.
  vars.hard_stress_gpu_var.set(true);
  c = gpu_options(vars);
  EXPECT_EQ(c["hard_stress_gpu"], false);
  EXPECT_EQ(c["skip_compute"], true);
  EXPECT_EQ(c["vram_clear_hold_s"], 0.0);
  EXPECT_EQ(c["vram_clear_hold_patterns"], 1);
}

}  // namespace
}  // namespace orvo::window
