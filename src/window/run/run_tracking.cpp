/*
 * Turns one tick's readings of a run into decisions and display values. The rules are tried in a
 * fixed order and the first that applies decides: a stop under way, heat, the duration, then the
 * end of the workers, where a GPU run with no worker left is judged by its scan evidence. The
 * thermal streak belongs to the caller and is the one value carried from tick to tick. The other
 * functions shape the same run for its readers, as a JSON sample, clock texts, loop pauses and a
 * restart entry.
 */
#include "window/run/run_tracking.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/numbers.h"
#include "common/regex.h"

namespace orvo::window {

namespace {

using common::Json;

template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

double tenth(double v) { return std::round(v * 10.0) / 10.0; }

// The end of a GPU run whose only worker is gone, before its duration.
TrackOutcome gpu_run_ended(const TrackInput& in) {
  const double share = in.duration_s > 0 ? in.elapsed_s / in.duration_s : 1.0;
  auto fail = [](std::string_view text) {
    return TrackOutcome{std::string(text), std::string(text), false};
  };
  // From 90% on the run counts as done whatever the evidence says, even a confirmed reset: 540 s
  // of 600 s is enough.
  if (share >= 0.9) return {std::nullopt, std::string(DURATION_DONE), false};
  const bool clean = in.scan_recorded && in.scan_clean;
  const bool allocated = in.allocated_mb > 0;
  // Tested before the half-way rule below, so a confirmed reset is an error at 60% of the run too,
  // where a clean scan alone would end it as done.
  if (clean && allocated && in.driver_reset_confirmed) {
    return fail("processo GPU encerrado sob carga após MATS (TDR/Xid/reset Windows confirmado)");
  }
  if (clean && allocated) {
    // With a clean scan half the duration is enough: at 300 s of 600 s the stop carries no error,
    // at 180 s the same end is recorded as incomplete.
    if (share >= 0.5) return {std::nullopt, std::string(DURATION_DONE), false};
    return fail(
        "GPU: worker encerrou após MATS limpo antes do tempo — sem evento TDR Windows "
        "(incompleto, não prova falha)");
  }
  if (allocated && !in.scan_recorded) {
    return fail(
        "GPU: stress OpenCL iniciou mas MATS não concluiu (incompleto — não prova falha de "
        "VRAM)");
  }
  return fail("GPU: teste incompleto (não chegou ao OpenCL/MATS) — não prova falha de VRAM");
}

}  // namespace

std::string mmss(double seconds) {
  // Truncates instead of rounding, so 59.9 s is still 00:59, and a negative time shows as 00:00.
  const auto whole = static_cast<long long>(std::max(0.0, seconds));
  return fmt::format("{:02d}:{:02d}", whole / 60, whole % 60);
}

TrackOutcome apply_run_rules(const TrackInput& in, int& streak) {
  // Returns before the streak is touched, so it keeps its value through such ticks.
  if (in.stopping || in.completo) return {};

  const bool cpu_over = in.cpu_temp_c && *in.cpu_temp_c >= in.temp_limit_c;
  const bool gpu_over =
      in.gpu_test_active && in.gpu_temp_c && *in.gpu_temp_c >= in.gpu_temp_limit_c;
  // One streak serves both sensors: CPU over, GPU over, CPU over on consecutive ticks reaches
  // three. A missing reading is not over and can reset it.
  streak = cpu_over || gpu_over ? streak + 1 : 0;
  if (streak >= 3) {
    // With both over, the GPU is the one named.
    const double value = gpu_over ? *in.gpu_temp_c : *in.cpu_temp_c;
    std::string text = fmt::format("limite térmico {}: {} °C", gpu_over ? "GPU" : "CPU",
                                   static_cast<long long>(std::lround(value)));
    return {text, text, false};
  }

  // Checked before the worker rules, so workers that end at or after the set time are a normal
  // finish, not an unexpected end.
  if (in.elapsed_s >= in.duration_s) {
    // The hold phases keep the run past its duration only while a GPU worker is there to leave
    // them; a dead worker would hold the stop for ever.
    const bool held =
        in.gpu_test_active && in.gpu_worker_alive && (in.hard_stress_phase || in.hold_phase);
    if (held) return {};
    return {std::nullopt, std::string(DURATION_DONE), false};
  }

  if (in.workers == 0 || !in.workers_ready || in.elapsed_s < kEarlyEndGraceS) return {};
  if (in.gpu_test_active && !in.gpu_worker_alive) {
    // Other workers keep the run going, so only the restart is asked for; with none left the
    // evidence decides how the run ends.
    if (in.workers_alive > 0) return {std::nullopt, std::nullopt, true};
    return gpu_run_ended(in);
  }
  if (in.workers_alive > 0) return {};
  // Memory workers that reached their pass limit finished their job.
  if (in.ram_passes_done) return {std::nullopt, std::string(RAM_PASSES_DONE), false};
  return {std::string(UNEXPECTED_END), std::string(UNEXPECTED_END), false};
}

Json run_sample(const SampleInput& in) {
  static const sensors::Snapshot none{};
  const sensors::Snapshot& s = in.snapshot ? *in.snapshot : none;
  // Keys come out in the order they are assigned here, so moving a line changes the record.
  Json j = Json::object();
  j["second"] = tenth(in.elapsed_s);
  j["cpu_percent"] = s.cpu_percent;
  j["cpu_frequency_mhz"] = s.cpu_frequency_mhz;
  j["cpu_temperature_c"] = opt(s.cpu_temperature_c);
  j["cpu_package_power_w"] = opt(s.cpu_package_power_w);
  j["cpu_fan_rpm"] = opt(s.cpu_fan_rpm);
  j["memory_percent"] = s.memory_percent;
  j["gpu_percent"] = opt(s.gpu_percent);
  j["gpu_temperature_c"] = opt(s.gpu_temperature_c);
  j["gpu_memory_percent"] = opt(s.gpu_memory_percent);
  j["gpu_power_w"] = opt(s.gpu_power_w);
  j["gpu_clock_mhz"] = opt(s.gpu_clock_mhz);
  j["gpu_memory_clock_mhz"] = opt(s.gpu_memory_clock_mhz);
  j["gpu_throttle_reasons"] = opt(s.gpu_throttle_reasons);
  j["gpu_perf_state"] = opt(s.gpu_perf_state);
  j["gpu_telemetry_source"] = opt(s.gpu_telemetry_source);
  // The live percentage wins; the snapshot's fills in when there is no live reading or it lacks a
  // percentage.
  j["battery_percent"] =
      in.battery && in.battery->percent ? Json(*in.battery->percent) : opt(s.battery_percent);
  j["battery_rate_w"] = in.battery ? opt(in.battery->rate_w) : Json(nullptr);
  j["throttling"] = in.throttle ? in.throttle->active : false;
  j["throttle_reason"] = std::string(
      sensors::to_text(in.throttle ? in.throttle->reason : sensors::ThrottleReason::none));
  j["adapter_warning"] = in.adapter ? opt(in.adapter->warning) : Json(nullptr);
  j["ssd_temp_c"] = in.drive ? opt(in.drive->temperature_c) : Json(nullptr);
  j["ssd_health_percent"] = in.drive ? opt(in.drive->health_remaining_percent) : Json(nullptr);
  j["ssd_iops"] = nullptr;
  static constexpr std::array<const char*, 4> kStages{"CPU", "RAM", "GPU", "DISCO"};
  j["completo_stage"] = in.completo_stage && *in.completo_stage >= 0 && *in.completo_stage < 4
                            ? Json(kStages[static_cast<std::size_t>(*in.completo_stage)])
                            : Json(nullptr);
  return j;
}

ChipClock chip_clock(double elapsed_s, double duration_s, const std::optional<ChipPhase>& phase) {
  const double left = std::max(0.0, duration_s - elapsed_s);
  if (left > 0 || !phase || phase->label.empty()) {
    return {mmss(left), fmt::format("{} resta  ·  {} decorrido", mmss(left), mmss(elapsed_s))};
  }
  // "resta 3.2 min" (or "3,2") inside the phase's detail.
  static const common::Regex minutes_left(R"(resta\s+(\d+(?:[.,]\d+)?)\s*min)",
                                          common::Regex::kIgnoreCase);
  // Stays empty when the detail has no such text or its number does not parse; the hint then names
  // the phase without a time.
  std::optional<double> phase_left;
  if (const auto m = minutes_left.find(phase->detail)) {
    std::string number = (*m)[1];
    // Makes "3,2" parse as 3.2, which becomes 192 s and shows as 03:12.
    std::replace(number.begin(), number.end(), ',', '.');
    if (const auto v = common::parse_number(number)) phase_left = *v * 60.0;
  }
  if (!phase_left) {
    return {"--:--", fmt::format("{} em andamento  ·  além da duração  ·  {} decorrido",
                                 phase->label, mmss(elapsed_s))};
  }
  return {mmss(*phase_left), fmt::format("{} resta de {}  ·  além da duração  ·  {} decorrido",
                                         mmss(*phase_left), phase->label, mmss(elapsed_s))};
}

double sampler_pause_s(const runtime::BootProfile& profile, bool running) {
  double pause = running ? profile.sampler_active_s : profile.sampler_idle_s;
  // The negated comparison also catches NaN, so it falls back like zero or a negative pause.
  if (!(pause > 0)) pause = 0.85;
  return std::max(pause, 0.4);
}

int dashboard_delay_ms(const runtime::BootProfile& profile, bool running) {
  int delay = running ? profile.dashboard_active_ms : profile.dashboard_idle_ms;
  // The fallback comes first and the floor after it, so 0 gives 750 while 100 gives 400.
  if (delay <= 0) delay = 750;
  return std::max(delay, 400);
}

verdict::TdrTimelineEntry tdr_entry(std::string local_time, std::string reason, int resume,
                                    int budget, std::optional<double> elapsed_s) {
  return {std::move(local_time), std::move(reason), resume, budget,
          elapsed_s ? tenth(*elapsed_s) : 0.0};
}

}  // namespace orvo::window
