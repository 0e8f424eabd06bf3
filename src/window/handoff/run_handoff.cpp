/*
 * Builds the JSON that accompanies a run's messages and turns delivery outcomes into Portuguese
 * log lines. battery_snap supplies the start and end snapshots, and delivery_identity supplies the
 * extras; result_extras joins these with the evidence and samples. Unknown values take two forms
 * there: the fixed figures stay present as null, while optional ones are left out. The functions
 * keep no state between calls, and the outcome functions return nullopt when a skipped message
 * deserves no line.
 */
#include "window/handoff/run_handoff.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/numbers.h"
#include "common/text.h"

namespace orvo::window {

using common::Json;

namespace {

constexpr double kBytesPerGiB = 1073741824.0;

// The largest (or smallest) number under key across the samples; null without any.
Json extreme(const std::vector<Json>& samples, std::string_view key, bool largest) {
  std::optional<double> best;
  for (const Json& s : samples) {
    // A sample with no number under the key, such as a missing field, a flag or a text, is passed
    // over rather than counted as 0.
    const std::optional<double> v = common::as_number(common::member_or_null(s, key));
    if (!v) continue;
    // Starting from an empty optional instead of 0 lets the first reading set the mark, so
    // temperatures below zero still give a correct maximum.
    if (!best || (largest ? *v > *best : *v < *best)) best = v;
  }
  return best ? Json(*best) : Json();
}

// An error that is present but empty also takes the fallback, so the log line does not end at its
// dash.
std::string error_or(const std::optional<std::string>& error, std::string_view fallback) {
  return error && !error->empty() ? *error : std::string(fallback);
}

}  // namespace

// The checks ask whether a value is present, not whether it is non-zero, so 0 percent or an
// unplugged state is still written. With nothing known the result is an empty object, not null.
Json battery_snap(const std::optional<inventory::BatteryLive>& live,
                  const std::optional<inventory::BatteryHealth>& health) {
  Json snap = Json::object();
  if (live) {
    if (live->percent) snap["percent"] = *live->percent;
    if (live->plugged) snap["plugged"] = *live->plugged;
    if (live->rate_w) snap["rate_w"] = *live->rate_w;
  }
  if (health && health->health_percent) snap["health_percent"] = *health->health_percent;
  return snap;
}

DeliveryIdentity delivery_identity(const IdentitySources& s) {
  DeliveryIdentity out;
  // The keyed writes below need an object, so an identity of another kind is replaced by an empty
  // one.
  out.identity = s.identity.is_object() ? s.identity : Json::object();
  const std::string email = common::trim(s.operator_email);
  const std::string name = common::trim(s.operator_name);
  if (!email.empty()) {
    out.extras["operator_email"] = email;
    // A non-blank operator replaces what the identity held under this key; a blank one leaves that
    // value alone.
    out.identity["operator_email"] = email;
  }
  if (!name.empty()) {
    out.extras["operator_name"] = name;
    out.identity["operator_name"] = name;
  }
  if (const std::string cpu = common::trim(s.cpu_name); !cpu.empty()) {
    // Trimming first keeps outer spaces from using up the limit, and cutting by code points avoids
    // splitting a multi-byte letter.
    out.extras["cpu_name"] = common::cut_codepoints(cpu, kNameMaxChars);
  }
  if (s.total_memory_bytes && *s.total_memory_bytes > 0) {
    // 16,642,998,272 bytes divided by 1,073,741,824 is 15.5, written as "15.5 GB".
    out.extras["ram_gb"] =
        fmt::format("{:.1f} GB", static_cast<double>(*s.total_memory_bytes) / kBytesPerGiB);
  }
  // The first detected GPU wins; the configured name is used when the list is empty.
  const std::string gpu = !s.gpus.empty() ? s.gpus.front() : s.gpu_setting;
  if (!gpu.empty()) out.extras["gpu_name"] = common::cut_codepoints(gpu, kNameMaxChars);
  if (!s.storage.empty()) out.extras["storage"] = s.storage;
  return out;
}

// Key order is part of the result, so moving an assignment changes what keys_of sees in the tests.
Json result_extras(const ResultFigures& f, const DeliveryIdentity& identity,
                   const Json& battery_start, const Json& battery_end) {
  const Json& ev = f.evidence;
  Json x = Json::object();
  x["cpu_temp_max"] = extreme(f.samples, "cpu_temperature_c", true);
  x["cpu_temp_min"] = extreme(f.samples, "cpu_temperature_c", false);
  x["gpu_temp_max"] = extreme(f.samples, "gpu_temperature_c", true);
  x["ssd_temp_max"] = extreme(f.samples, "ssd_temp_c", true);
  x["ram"] = common::member_or_null(ev, "ram_stress");
  // A snapshot whose list is empty is reported as null, the same as no snapshot.
  x["ram_consumers"] = f.ram_consumers && !f.ram_consumers->top.empty()
                           ? engines::to_json(*f.ram_consumers)
                           : Json();
  x["verify_errors"] = nullptr;
  const Json& bench = common::member_or_null(ev, "storage_benchmark");
  // A passed check keeps the null set above, even when its record holds a count of 0.
  if (common::get_bool(bench, "verify_ok") == false) {
    x["verify_errors"] = common::member_or_null(bench, "verify_errors");
  }
  x["battery_run"] = delivery::to_json(delivery::battery_stats_from_samples(
      Json(f.samples), battery_start.is_object() ? battery_start : Json(),
      battery_end.is_object() ? battery_end : Json()));
  x["stage_results"] = common::member_or_null(ev, "stage_results");
  // Merging here places the identity fields after the stage results; an extra sharing a key with
  // an earlier figure would replace its value.
  for (const auto& [key, value] : identity.extras.items()) x[key] = value;
  if (const auto health = common::get_number(battery_end, "health_percent")) {
    x["battery_health"] = *health;
  }
  // The text "não testada" means the test was not run, so it leaves the key out just as an empty
  // summary does.
  const std::string mats = common::get_string(ev, "mats_summary").value_or("");
  if (!mats.empty() && mats != "não testada") x["mats"] = mats;
  if (const auto pct = common::get_number(common::member_or_null(ev, "gpu_allocation"),
                                          "coverage_of_target_pct")) {
    x["vram_coverage_pct"] = *pct;
  }
  return x;
}

std::optional<std::string> start_outcome_line(const delivery::StartMessageStatus& status,
                                              std::string_view run_id) {
  if (status.ok) return "Telegram: INÍCIO OK · id=" + std::string(run_id);
  if (status.skipped) return std::nullopt;
  return "Telegram: INÍCIO falhou — " + error_or(status.error, "?");
}

std::string end_sending_line(const std::optional<std::string>& run_id) {
  return "Resultado: enviando FIM ao Telegram" + (run_id ? " · id=" + *run_id : std::string()) +
         "…";
}

std::optional<std::string> end_outcome_line(const delivery::EndMessageStatus& status,
                                            bool picture_wanted) {
  if (status.skipped) return std::nullopt;
  if (status.ok) {
    // A picture that was sent decides first. Without one, picture_wanted separates a failed
    // capture from a message meant to be text.
    const char* mode = status.screenshot ? "com print"
                       : picture_wanted  ? "só texto — print indisponível"
                                         : "só texto";
    return std::string("Resultado: Telegram FIM OK (") + mode + ")";
  }
  return "Resultado: Telegram falhou — " + error_or(status.error, "?");
}

std::string consumers_text_with_note(std::string text, std::string_view note) {
  if (note.empty()) return text;
  const std::size_t at = text.find("</i>");
  if (at == std::string::npos) return text;
  // The 4 is the length of the closing tag. "<i>Lista.</i>" with the note "nota" becomes
  // "<i>Lista. · nota.</i>"; later tags stay untouched.
  text.replace(at, 4, " · " + std::string(note) + ".</i>");
  return text;
}

std::string consumers_sent_status(const delivery::BotApiResult& sent) {
  if (sent.ok) return "Telegram: lista enviada";
  return "Telegram: " + (sent.error.empty() ? std::string("falhou") : sent.error);
}

std::string ram_capture_line(const engines::RamConsumerSnapshot& snapshot) {
  return "RAM: snapshot apps em memória (" + std::to_string(snapshot.top.size()) + ") · livre ~" +
         common::float_repr(snapshot.free_gb) + " GB";
}

}  // namespace orvo::window
