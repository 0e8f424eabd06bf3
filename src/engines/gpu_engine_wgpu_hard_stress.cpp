/*
 * Does the bookkeeping of a long GPU load run: it turns options into a bounded plan, merges sensor
 * readings, holds video memory and builds the final record with its Portuguese message. A
 * TelemetrySampler thread keeps probing and stores its newest reading under a mutex. The frame
 * loop picks that reading up through telemetry_due_and_hot, which folds it into HardStressState by
 * way of track_peaks. After the loop, finalize_result turns the state into the record, and
 * mark_fallback may then amend it. HardStressState has no lock, so the sampler thread must not
 * touch it.
 */
#include "engines/gpu_engine_wgpu_hard_stress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/numbers.h"
#include "engines/gpu_hard_stress_scenes.h"

namespace orvo::engines {
namespace {

using common::format_fixed;
using common::round_half_even;

// An absent value becomes an explicit null, so the record keeps the same keys whatever the sensors
// gave.
HardStressResult rounded_or_null(const std::optional<double>& v, int digits) {
  return v ? HardStressResult(round_half_even(*v, digits)) : HardStressResult(nullptr);
}

// The first source to give a value wins. NaN and infinity are refused, which leaves the key open
// for a later source.
void fill_absent(std::optional<double>& key, const std::optional<double>& value) {
  if (!key && value && std::isfinite(*value)) key = value;
}

// An absent reading leaves both values alone, so the last value can be older than the newest
// reading. Readings of 70, absent and 65 leave last at 65 and peak at 70.
void note(std::optional<double>& last, std::optional<double>& peak,
          const std::optional<double>& v) {
  if (!v) return;
  last = v;
  peak = peak ? std::max(*peak, *v) : *v;
}

}  // namespace

HardStressTelemetry probe_hard_stress_telemetry() {
  return detail::probe_hard_stress_telemetry(
      inventory::nvidia_metrics,
      [] { return sensors::read_snapshot(sensors::SnapshotOptions{.start_bridge = false}); },
      sensors::read_gpu_sensors);
}

namespace detail {

HardStressPlan plan_hard_stress(const HardStressOptions& o) {
  const HardStressLimits& k = HARD_STRESS;
  HardStressPlan p;
  p.scene = normalize_hard_stress_scene(o.scene);
  p.scene_label = scene_label_pt(p.scene);
  // The finite test comes first because std::clamp would pass NaN straight through. Infinity also
  // falls to the minimum of 15 s, not to the maximum.
  p.seconds = std::isfinite(o.seconds) ? std::clamp(o.seconds, k.min_seconds, k.max_seconds)
                                       : k.min_seconds;
  int width = std::clamp(o.width, k.min_width, k.max_width);
  int height = std::clamp(o.height, k.min_height, k.max_height);
  double burn = std::isfinite(o.burn_loops) ? o.burn_loops : k.min_burn;
  // These floors only raise values and lie within the limits already applied to the size. An
  // offscreen request for 1280 x 720 at burn 64 becomes 1920 x 1080 at 144, and the tess scene
  // then lifts the burn to 150.
  if (!o.present) {
    burn = std::max(burn, k.offscreen_min_burn);
    width = std::max(width, k.offscreen_min_width);
    height = std::max(height, k.offscreen_min_height);
  }
  if (p.scene == "pixel") burn = std::max(burn, k.pixel_min_burn);
  if (p.scene == "tess") burn = std::max(burn, k.tess_min_burn);
  // The burn is clamped last, after every floor, so a request of 500 ends at 180 in any scene.
  p.burn = std::clamp(burn, k.min_burn, k.max_burn);
  p.width = static_cast<std::uint32_t>(width);
  p.height = static_cast<std::uint32_t>(height);
  return p;
}

HardStressTelemetry probe_hard_stress_telemetry(
    const std::function<inventory::GpuMetrics()>& nvidia,
    const std::function<sensors::Snapshot()>& snapshot,
    const std::function<sensors::GpuSensorReading()>& card) {
  HardStressTelemetry t;
  // Each source has its own try block, so one that throws costs only its own figures and the next
  // is still asked. The values in one reading may therefore come from different sources.
  try {
    const inventory::GpuMetrics m = nvidia();
    fill_absent(t.temp_c, m.temperature);
    fill_absent(t.power_w, m.power);
    fill_absent(t.vram_percent, m.memory);
    fill_absent(t.vram_used_gb, m.memory_used_gb);
    fill_absent(t.vram_total_gb, m.memory_total_gb);
    fill_absent(t.util_percent, m.load);
  } catch (const std::exception&) {
    // No NVIDIA figures: the snapshot may still have them.
  }
  // Any other maker's card: without this, an AMD or Intel card would run its whole length at
  // full load with no temperature and so no thermal stop.
  if (card && !(t.temp_c && t.power_w)) {
    try {
      const sensors::GpuSensorReading r = card();
      fill_absent(t.temp_c, r.temperature_c);
      fill_absent(t.power_w, r.power_w);
    } catch (const std::exception&) {
      // The snapshot below may still tell.
    }
  }
  // Temperature, power and memory percentage decide whether the snapshot is needed. Missing
  // gigabyte or load figures alone do not cause one.
  if (t.temp_c && t.power_w && t.vram_percent) return t;
  try {
    const sensors::Snapshot s = snapshot();
    fill_absent(t.temp_c, s.gpu_temperature_c);
    fill_absent(t.power_w, s.gpu_power_w);
    fill_absent(t.vram_percent, s.gpu_memory_percent);
    fill_absent(t.vram_used_gb, s.gpu_memory_used_gb);
    fill_absent(t.vram_total_gb, s.gpu_memory_total_gb);
    fill_absent(t.util_percent, s.gpu_percent);
  } catch (const std::exception&) {
    // Absent values: the title shows "telem N/D" and no thermal stop can happen.
  }
  return t;
}

void HardStressState::keep_frame_time(double ms) {
  frame_ms.push_back(ms);
  if (frame_ms.size() > HARD_STRESS.frame_times_max) {
    // Entry 241 triggers the cut: the oldest 121 go and 120 stay. Cutting in bulk means the vector
    // is not shifted on every frame.
    frame_ms.erase(frame_ms.begin(),
                   frame_ms.end() - static_cast<std::ptrdiff_t>(HARD_STRESS.frame_times_kept));
  }
}

// The rate comes from the mean time, not from a mean of rates: frames of 16 ms each give 62.5.
// Both zero returns guard a division.
double HardStressState::title_fps() const {
  const std::size_t n = std::min(frame_ms.size(), HARD_STRESS.title_rate_frames);
  if (n == 0) return 0;
  const double mean =
      std::accumulate(frame_ms.end() - static_cast<std::ptrdiff_t>(n), frame_ms.end(), 0.0) /
      static_cast<double>(n);
  return mean > 0 ? 1000.0 / mean : 0;
}

void track_peaks(HardStressState& s, const HardStressTelemetry& r) {
  note(s.last_temp_c, s.peak_temp_c, r.temp_c);
  note(s.last_power_w, s.peak_power_w, r.power_w);
  note(s.last_vram_percent, s.peak_vram_percent, r.vram_percent);
  note(s.last_vram_used_gb, s.peak_vram_used_gb, r.vram_used_gb);
  note(s.last_util_percent, s.peak_util_percent, r.util_percent);
  // The total is a capacity, so it has no peak; a reading without it keeps the last one known.
  if (r.vram_total_gb) s.vram_total_gb = r.vram_total_gb;
}

std::string fmt_metrics(const HardStressState& s) {
  std::vector<std::string> parts;
  if (s.last_temp_c) parts.push_back(format_fixed(*s.last_temp_c, 0) + "°C");
  if (s.last_power_w) parts.push_back(format_fixed(*s.last_power_w, 0) + " W");
  // Gigabytes are preferred, but only with a positive total; otherwise the percentage stands in. A
  // full line reads like "72°C · 250 W · VRAM 10.5/24.0 GB".
  if (s.last_vram_used_gb && s.vram_total_gb && *s.vram_total_gb > 0) {
    parts.push_back("VRAM " + format_fixed(*s.last_vram_used_gb, 1) + "/" +
                    format_fixed(*s.vram_total_gb, 1) + " GB");
  } else if (s.last_vram_percent) {
    parts.push_back("VRAM " + format_fixed(*s.last_vram_percent, 0) + "%");
  }
  return parts.empty() ? "telem N/D" : fmt::format("{}", fmt::join(parts, " · "));
}

std::string fmt_remain(double seconds_left) {
  // NaN and infinity are replaced before the cast, which would be undefined for them. Fractions
  // are cut, so 59.9 gives "0:59", and minutes do not roll into hours: 3600 gives "60:00".
  const auto left = static_cast<std::int64_t>(
      std::isfinite(seconds_left) ? std::max(0.0, std::trunc(seconds_left)) : 0.0);
  return fmt::format("{}:{:02d}", left / 60, left % 60);
}

std::vector<BufferHandle> alloc_vram_pressure(const BufferFactory& make_buffer, int target_mb) {
  const HardStressLimits& k = HARD_STRESS;
  std::vector<BufferHandle> held;
  // Widened before the multiplication, since 2048 MiB in bytes no longer fits a 32-bit int. A
  // negative target counts as zero and allocates nothing.
  std::int64_t remaining = static_cast<std::int64_t>(std::max(target_mb, 0)) * 1048576;
  std::int64_t chunk = k.pressure_chunk_bytes;
  // Each pass either lowers what remains or halves the chunk, so the loop ends. A target of 800
  // MiB takes three buffers of 256 and leaves the last 32 MiB unallocated, as that is below the
  // minimum.
  while (remaining >= k.pressure_min_bytes) {
    const std::int64_t size = std::min(chunk, remaining) / 256 * 256;
    if (size < k.pressure_min_bytes) break;
    BufferAttempt attempt = make_buffer(size);
    if (attempt.handle) {
      held.push_back(std::move(attempt.handle));
      // The chunk keeps its size after a success, so once halved it is not raised again.
      remaining -= size;
      continue;
    }
    // The last size tried is 64 MiB itself.
    if (chunk <= k.pressure_min_bytes) break;
    chunk = std::max(chunk / 2, k.pressure_min_bytes);
  }
  return held;
}

std::string result_message(const std::string& display_mode, const HardStressState& s,
                           double elapsed, double seconds, bool stopped, bool window_closed,
                           std::optional<double> temp_limit_c) {
  const std::string tag = display_mode == "aberto" ? "ABERTO" : "FECHADO";
  std::vector<std::string> peaks;
  if (s.peak_temp_c) peaks.push_back("pico " + format_fixed(*s.peak_temp_c, 0) + "°C");
  if (s.peak_power_w) peaks.push_back(format_fixed(*s.peak_power_w, 0) + " W");
  if (s.peak_vram_percent) peaks.push_back("VRAM " + format_fixed(*s.peak_vram_percent, 0) + "%");
  // Without any of the three peaks, the latest values are shown, or "telem N/D" when there are
  // none.
  const std::string peak_txt =
      peaks.empty() ? fmt_metrics(s) : fmt::format("{}", fmt::join(peaks, " · "));
  const double fps = elapsed > 0 ? static_cast<double>(s.frames) / elapsed : 0.0;
  const std::string scene_bit = " · " + s.scene_label;
  const std::string head = "Hard Stress GPU [" + tag + "]: ";
  // The order of these tests sets which reason is reported: the thermal limit outranks an
  // operator's stop, which outranks a closed window. Only a run with none of them gets the plain
  // line with its frame rate.
  if (s.thermal_stop && temp_limit_c) {
    return head + "limite térmico (" + format_fixed(*temp_limit_c, 0) + "°C) — parado" + scene_bit +
           " · " + peak_txt;
  }
  if (stopped) return head + "cancelado pelo operador" + scene_bit + " · " + peak_txt;
  if (window_closed) {
    return head + "janela fechada (" + format_fixed(elapsed, 0) + "s/" + format_fixed(seconds, 0) +
           "s)" + scene_bit + " · " + std::to_string(s.frames) + " frames · " + peak_txt;
  }
  return head + std::to_string(s.frames) + " frames · " + format_fixed(fps, 0) + " FPS" +
         scene_bit + " · " + peak_txt;
}

HardStressResult finalize_result(const HardStressState& s, const HardStressEnd& e) {
  const HardStressLimits& k = HARD_STRESS;
  const double elapsed = std::max(0.0, e.now - s.start);
  // The run counts as complete at 85% of its planned length, but not below 10 s: 600 s needs 510,
  // and 15 s needs 12.75.
  const double threshold = std::max(k.completion_min_s, k.completion_fraction * e.seconds);
  bool closed = e.window_closed;
  if (e.display_mode == "aberto" && !e.stopped && !s.thermal_stop && elapsed < threshold &&
      s.frames > 0) {
    closed = true;  // the event loop ended early: the operator closed the window
  }
  const double duration = round_half_even(elapsed, 3);
  const auto& times = s.frame_ms;
  // keep_frame_time trims the list, so the average and the maximum describe the most recent
  // frames, at most 240, and not the whole run.
  const double avg = times.empty() ? 0.0
                                   : std::accumulate(times.begin(), times.end(), 0.0) /
                                         static_cast<double>(times.size());
  const std::string n = std::to_string(s.vram_pressure_buffers);
  HardStressResult r;
  r["mode"] = "hard_stress_gpu";
  r["label"] = "Hard Stress GPU";
  r["hard_stress"] = true;
  r["display_mode"] = e.display_mode;
  r["scene"] = s.scene;
  r["scene_label"] = s.scene_label;
  r["backend"] = e.backend;
  r["gpu_name"] = e.gpu_name.empty() ? "GPU" : e.gpu_name;
  r["frames"] = s.frames;
  r["frames_completed"] = s.frames;
  r["resolution"] = fmt::format("{}x{}", s.width, s.height);
  r["duration_s"] = duration;
  r["planned_s"] = round_half_even(e.seconds, 1);
  // The rate divides by the rounded duration, so a run under half a millisecond has duration 0 and
  // a null rate.
  r["fps"] = duration > 0 ? HardStressResult(round_half_even(s.frames / duration, 1))
                          : HardStressResult(nullptr);
  r["frame_time_avg_ms"] = round_half_even(avg, 2);
  r["frame_time_max_ms"] =
      times.empty()
          ? HardStressResult(nullptr)
          : HardStressResult(round_half_even(*std::max_element(times.begin(), times.end()), 2));
  r["frames_dropped"] = s.dropped;
  r["peak_temp_c"] = rounded_or_null(s.peak_temp_c, 1);
  r["last_temp_c"] = rounded_or_null(s.last_temp_c, 1);
  r["peak_power_w"] = rounded_or_null(s.peak_power_w, 1);
  r["last_power_w"] = rounded_or_null(s.last_power_w, 1);
  r["peak_vram_percent"] = rounded_or_null(s.peak_vram_percent, 1);
  r["last_vram_percent"] = rounded_or_null(s.last_vram_percent, 1);
  r["peak_vram_used_gb"] = rounded_or_null(s.peak_vram_used_gb, 2);
  r["last_vram_used_gb"] = rounded_or_null(s.last_vram_used_gb, 2);
  r["vram_total_gb"] = rounded_or_null(s.vram_total_gb, 2);
  r["peak_util_percent"] = rounded_or_null(s.peak_util_percent, 1);
  r["thermal_stop"] = s.thermal_stop;
  r["stopped"] = e.stopped;
  r["window_closed"] = closed;
  // Stricter than "passed" below: a run the operator stops after some frames, with no thermal
  // stop, still passes but has not completed its plan.
  r["completed_planned"] =
      s.frames > 0 && !s.thermal_stop && !e.stopped && !closed && duration >= threshold;
  r["present"] = e.present;
  r["vsync"] = e.vsync;
  r["burn_loops"] = e.burn;
  r["vram_pressure_buffers"] = s.vram_pressure_buffers;
  if (e.present) {
    r["paths"] = {"Hard Stress GPU ABERTO · " + s.scene_label, "VRAM pressure buffers x" + n,
                  "title overlay FPS/temp/W/VRAM"};
  } else {
    r["paths"] = {"Hard Stress GPU FECHADO · " + s.scene_label, "offscreen dual-RT",
                  "VRAM pressure buffers x" + n, "telemetry power/VRAM"};
  }
  r["passed"] = s.frames > 0 && !s.thermal_stop;
  // Takes the inferred closed flag, not the one handed in, so the message agrees with
  // "window_closed".
  r["message"] =
      result_message(e.display_mode, s, elapsed, e.seconds, e.stopped, closed, e.temp_limit_c);
  return r;
}

void mark_fallback(HardStressResult& r, const std::string& error) {
  r["display_mode"] = "fechado";
  r["present_fallback"] = "sem janela GLFW: " + error;
  // Needs a record from finalize_result: the message must already be a string, or get would throw.
  r["message"] = r["message"].get<std::string>() + " · fallback FECHADO (sem GLFW)";
}

// Members are built in the order they are declared, and thread_ is declared last, so the mutex,
// the probe and the counters exist before loop() can use them. Moving thread_ up in the class
// would break this.
TelemetrySampler::TelemetrySampler(TelemetryProbe probe, double period_s)
    : probe_(std::move(probe)), period_s_(period_s), thread_([this] { loop(); }) {}

TelemetrySampler::~TelemetrySampler() {
  {
    // The flag is set under the mutex so that loop() cannot miss it between testing quit_ and
    // going to sleep. The lock is released before the join, because loop() needs it to finish. A
    // probe under way is waited for.
    const std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

std::pair<HardStressTelemetry, std::uint64_t> TelemetrySampler::latest() const {
  // Both values are copied under one lock, so the count belongs to the reading returned with it.
  const std::lock_guard lock(mu_);
  return {latest_, count_};
}

void TelemetrySampler::loop() {
  std::unique_lock lock(mu_);
  while (!quit_) {
    // The probe runs unlocked, so a slow sensor does not block latest().
    lock.unlock();
    HardStressTelemetry reading;
    try {
      reading = probe_();
    } catch (const std::exception&) {
      // Nothing read this time: the reading stays absent.
    }
    lock.lock();
    // A failed probe also lands here: it replaces the older values with absent ones and still
    // counts as a reading.
    latest_ = reading;
    ++count_;
    // The wait starts after the probe ends, so readings are spaced by the period plus the probe's
    // own time. Setting quit_ ends the wait early.
    cv_.wait_for(lock, std::chrono::duration<double>(period_s_), [this] { return quit_; });
  }
}

bool telemetry_due_and_hot(HardStressState& s, double now, const TelemetrySampler& sampler,
                           std::optional<double> temp_limit_c) {
  if (s.last_probe && now - *s.last_probe < HARD_STRESS.telemetry_period_s) return false;
  // Recorded even when no reading has arrived yet, so the next look is still a full period away.
  s.last_probe = now;
  const auto [reading, count] = sampler.latest();
  if (count == 0) return false;
  track_peaks(s, reading);
  // Tests this reading and not the stored last temperature, so a stale value cannot trigger a
  // stop. Reaching the limit is enough: with a limit of 85, 85.0 is hot and 84.9 is not.
  return temp_limit_c && *temp_limit_c > 0 && reading.temp_c && *reading.temp_c >= *temp_limit_c;
}

}  // namespace detail
}  // namespace orvo::engines
