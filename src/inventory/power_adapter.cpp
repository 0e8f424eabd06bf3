#include "inventory/power_adapter.h"

#include <fmt/format.h>

#include "common/numbers.h"
#include "common/regex.h"
#include "common/text.h"
#include "inventory/battery.h"
#include "inventory/battery_detail.h"
#include "inventory/power_adapter_scripts.h"
#include "platform/files.h"

namespace orvo::inventory {
namespace {
using common::Json;

constexpr auto kBaseTimeout = std::chrono::seconds(5);
constexpr auto kDiscoveryTimeout = std::chrono::seconds(20);
constexpr auto kCctkTimeout = std::chrono::seconds(6);
constexpr std::string_view kTimedOut = "consulta demorou demais";
constexpr std::string_view kSourceBatteryStatus = "root\\wmi:BatteryStatus";
constexpr std::string_view kSourceCctk = "Dell Command Configure (cctk)";
constexpr const char* kCctkOptions[] = {"--adapterwarnings", "--acpower"};

std::vector<std::string> powershell_command(std::string_view script) {
  return {"powershell.exe",   "-NoLogo", "-NoProfile", "-NonInteractive",
          "-ExecutionPolicy", "Bypass",  "-Command",   std::string(script)};
}

const common::Regex& interesting_name() {
  static const common::Regex re("(adapter|(^|_)ac($|_)|watt|power.?supply)",
                                common::Regex::kIgnoreCase);
  return re;
}
const common::Regex& watt_property() {
  static const common::Regex re(
      "(watt|adapter.*(size|rating|capacity)|power.?supply.*(rating|capacity))",
      common::Regex::kIgnoreCase);
  return re;
}
const common::Regex& watt_value() {
  static const common::Regex re(R"((?<![\d.])(\d+(?:[.,]\d+)?)\s*(?:w|watt(?:s)?)\b)",
                                common::Regex::kIgnoreCase);
  return re;
}

std::optional<double> watts_in(std::string_view text) {
  const auto m = watt_value().find(text);
  return m ? common::parse_number((*m)[1]) : std::nullopt;
}

// A WMI value as text, the way it is shown in an identity.
std::string value_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) return common::float_repr(v.get<double>());
  return common::dump(v);
}

// WMI booleans arrive as booleans, numbers or texts; anything else is not known.
std::optional<bool> flag(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (!v.is_string()) return std::nullopt;
  const auto t = common::to_lower(common::trim(v.get<std::string>()));
  if (t == "1" || t == "on" || t == "yes" || t == "true") return true;
  if (t == "0" || t == "no" || t == "off" || t == "false") return false;
  return std::nullopt;
}

// True when any known value is true, false when all known ones are false.
std::optional<bool> any_of(const Json* entries, const char* key) {
  std::optional<bool> out;
  if (!entries) return out;
  for (const auto& e : *entries) {
    if (!e.is_object() || !e.contains(key)) continue;
    if (const auto f = flag(e[key])) out = out.value_or(false) || *f;
  }
  return out;
}

Json base_from_windows(const platform::Runner& runner) {
  const auto reply = powershell_json(runner, detail::kAdapterBaseScript, kBaseTimeout);
  if (reply.error) {
    return Json{
        {"battery_status", Json::array()},
        {"error", *reply.error == kTimedOut ? "consulta demorou demais" : "consulta falhou"}};
  }
  return reply.value && reply.value->is_object() ? *reply.value : Json::object();
}

// The same object from /sys: one entry per battery, as BatteryStatus has one per battery.
Json base_from_sysfs(const AdapterSources& src) {
  Json base = Json::object();
  const auto vendor = platform::read_file(src.dmi_root / "sys_vendor");
  const auto maker = vendor ? common::sanitize_utf8(common::trim(*vendor)) : std::string();
  base["manufacturer"] = maker.empty() ? Json(nullptr) : Json(maker);
  base["battery_status"] = Json::array();
  const auto supplies = list_power_supplies(src.power_supply_root);
  const auto online = ac_online(supplies);
  for (const auto& s : supplies) {
    if (s.get("type") != "Battery" || s.get("present") == "0") continue;
    const auto status = s.get("status").value_or("");
    const bool known = status == "Charging" || status == "Discharging" || status == "Full" ||
                       status == "Not charging";
    Json entry = Json::object();
    entry["PowerOnline"] = common::opt(online);
    entry["Charging"] = known ? Json(status == "Charging") : Json(nullptr);
    const auto power = battery_power_w(s);
    const auto mw = power ? std::optional(common::round_half_even(*power * 1000.0)) : std::nullopt;
    entry["ChargeRate"] = mw ? Json(status == "Charging" ? *mw : 0.0) : Json(nullptr);
    entry["DischargeRate"] = mw ? Json(status == "Discharging" ? *mw : 0.0) : Json(nullptr);
    entry["InstanceName"] = s.name;
    base["battery_status"].push_back(std::move(entry));
  }
  base["error"] = nullptr;
  return base;
}

Json cctk_answers(const platform::Runner& runner, const platform::CompanionPolicy& companions) {
  auto exe = platform::find_companion("cctk.exe", companions);
  if (!exe) exe = platform::find_companion("cctk", companions);
  if (!exe) return nullptr;
  const auto exe_text = detail::path_text(*exe);
  Json out = {{"executable", exe_text}};
  for (const char* option : kCctkOptions) {
    platform::RunOptions opts;
    opts.timeout = kCctkTimeout;
    const auto res = runner({exe_text, option}, opts);
    if (res.status == platform::RunResult::Status::exited) {
      out[option] = {{"returncode", res.exit_code},
                     {"stdout", common::trim(common::sanitize_utf8(res.out))},
                     {"stderr", common::trim(common::sanitize_utf8(res.err))}};
    } else {
      out[option] = {{"error", res.error}};
    }
  }
  return out;
}

Json dell_details(const AdapterSources& src) {
  Json details;
  if (src.windows) {
    const auto reply =
        powershell_json(src.runner, detail::kAdapterDiscoveryScript, kDiscoveryTimeout);
    if (reply.error) {
      details = {{"rows", Json::array()}, {"errors", Json::array({*reply.error})}};
    } else if (reply.value && reply.value->is_object()) {
      details = *reply.value;
    } else {
      details = {{"rows", Json::array()}, {"errors", Json::array()}};
    }
  } else {
    details = {{"rows", Json::array()}, {"errors", Json::array({platform::kNotWindows})}};
  }
  details["cctk"] = cctk_answers(src.runner, src.companions);
  return details;
}

}  // namespace

void to_json(Json& j, const AdapterStatus& s) {
  j = Json::object();
  j["connected"] = common::opt(s.connected);
  j["charging"] = common::opt(s.charging);
  j["identity"] = s.identity;
  j["rated_watts"] = common::opt(s.rated_watts);
  j["manufacturer"] = common::opt(s.manufacturer);
  j["source"] = s.source;
  j["warning"] = common::opt(s.warning);
  j["raw_details"] = s.raw_details;
}

void from_json(const Json& j, AdapterStatus& s) {
  s = AdapterStatus{};
  if (!j.is_object()) return;
  s.connected = common::get_bool(j, "connected");
  s.charging = common::get_bool(j, "charging");
  s.identity = common::get_string(j, "identity").value_or(s.identity);
  s.rated_watts = common::get_number(j, "rated_watts");
  s.manufacturer = common::get_string(j, "manufacturer");
  s.source = common::get_string(j, "source").value_or(s.source);
  s.warning = common::get_string(j, "warning");
  if (const auto* raw = common::get_object(j, "raw_details")) s.raw_details = *raw;
}

Json DellDetailsCache::get(const std::function<Json()>& fetch) {
  std::lock_guard lock(mu_);
  if (value_ && clock_() - stamp_ < kDellCacheSeconds) return *value_;
  value_ = fetch();
  stamp_ = clock_();
  return *value_;
}

PowerShellReply powershell_json(const platform::Runner& runner, std::string_view script,
                                std::chrono::milliseconds timeout) {
  platform::RunOptions opts;
  opts.timeout = timeout;
  const auto res = runner(powershell_command(script), opts);
  if (res.status == platform::RunResult::Status::timed_out) {
    return {std::nullopt, std::string(kTimedOut)};
  }
  if (res.status != platform::RunResult::Status::exited) {
    return {std::nullopt, res.error.empty() ? std::string("consulta falhou") : res.error};
  }
  if (res.exit_code != 0) {
    auto err = common::trim(common::sanitize_utf8(res.err));
    if (err.empty()) err = fmt::format("PowerShell exit code {}", res.exit_code);
    return {std::nullopt, std::move(err)};
  }
  const auto out = common::trim(common::sanitize_utf8(res.out));
  if (out.empty()) return {};
  if (auto whole = common::parse_json(out)) return {std::move(whole), std::nullopt};
  const auto lines = common::split_lines(out);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (auto v = common::parse_json(*it)) return {std::move(v), std::nullopt};
  }
  return {std::nullopt, std::string("PowerShell returned invalid JSON")};
}

std::optional<double> property_watts(std::string_view name, const Json& value) {
  if (const auto w = watts_in(value_text(value))) return w;
  if (!watt_property().search(name)) return std::nullopt;
  const auto n = value.is_number()   ? std::optional(value.get<double>())
                 : value.is_string() ? common::parse_number(value.get<std::string>())
                                     : std::nullopt;
  if (n && *n >= 1.0 && *n <= 2000.0) return n;
  return std::nullopt;
}

DellAdapterFacts interpret_dell_details(const Json& details) {
  DellAdapterFacts facts{std::nullopt, std::nullopt, std::string(kSourceBatteryStatus)};
  if (const auto* rows = common::get_array(details, "rows")) {
    for (const auto& row : *rows) {
      if (!row.is_object()) continue;
      const auto* props = common::get_object(row, "properties");
      if (!props) continue;
      const auto where = common::get_string(row, "namespace").value_or("Dell WMI") + ":" +
                         common::get_string(row, "class").value_or("unknown");
      for (const auto& [name, value] : props->items()) {
        if (value.is_null() || value.is_boolean()) continue;
        const auto text = common::sanitize_utf8(value_text(value));
        if (common::trim(text).empty()) continue;
        if (!facts.rated_watts) facts.rated_watts = property_watts(name, value);
        const auto lowered = common::to_lower(text);
        if (interesting_name().search(name) && lowered != "0" && lowered != "1" &&
            lowered != "true" && lowered != "false") {
          if (!facts.identity) facts.identity = name + ": " + text;
          facts.source = where;
        }
      }
    }
  }
  const auto* cctk = common::get_object(details, "cctk");
  for (const char* option : kCctkOptions) {
    if (facts.rated_watts || !cctk) break;
    const auto* answer = common::get_object(*cctk, option);
    const auto out = answer ? common::get_string(*answer, "stdout") : std::nullopt;
    if (const auto w = out ? watts_in(*out) : std::nullopt) {
      facts.rated_watts = w;
      facts.source = kSourceCctk;
    }
  }
  return facts;
}

AdapterStatus adapter_status_from(const Json& base, const std::optional<Json>& dell) {
  AdapterStatus s;
  if (auto maker = common::get_string(base, "manufacturer")) {
    *maker = common::trim(*maker);
    if (!maker->empty()) s.manufacturer = *maker;
  }
  const auto* entries = common::get_array(base, "battery_status");
  s.connected = any_of(entries, "PowerOnline");
  s.charging = any_of(entries, "Charging");
  std::optional<std::string> identity;
  s.raw_details = {{"base", base}};
  if (dell) {
    const auto facts = interpret_dell_details(*dell);
    identity = facts.identity;
    s.rated_watts = facts.rated_watts;
    s.source = facts.source;
    s.raw_details["dell"] = *dell;
  }
  s.identity = identity               ? *identity
               : s.connected == false ? "Desconectado"
               : s.connected == true  ? "Conectado"
                                      : "N/D";
  if (dell && s.connected == true && s.identity == "Conectado") {
    s.warning =
        "O Windows/firmware não expôs a identidade do adaptador Dell; verifique a identificação e "
        "a potência no BIOS.";
  }
  const auto error = common::get_string(base, "error");
  if (error && !error->empty() && !s.connected.has_value()) {
    const auto e = common::to_lower(*error);
    const bool slow = e.find("demorou") != std::string::npos ||
                      e.find("timeout") != std::string::npos ||
                      e.find("timed out") != std::string::npos;
    s.warning = slow
                    ? "Não foi possível consultar o status do carregador (consulta demorou demais)."
                    : "Não foi possível consultar o status do carregador.";
  }
  return s;
}

AdapterStatus read_adapter_status(const AdapterSources& src, DellDetailsCache& cache) {
  const Json base = src.windows ? base_from_windows(src.runner) : base_from_sysfs(src);
  const auto maker = common::get_string(base, "manufacturer");
  std::optional<Json> dell;
  if (maker && common::to_lower(*maker).find("dell") != std::string::npos) {
    dell = cache.get([&] { return dell_details(src); });
  }
  return adapter_status_from(base, dell);
}

AdapterStatus read_adapter_status() {
  static DellDetailsCache cache;
  return read_adapter_status(AdapterSources{}, cache);
}

}  // namespace orvo::inventory
