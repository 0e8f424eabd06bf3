/*
 * Builds the Windows health and live records out of the system's status callback, powercfg's XML
 * report and the lines PowerShell scripts print. For health, the report is parsed first, the WMI
 * line then fills or corrects what it left open, and finish_health comes last because the merge
 * has to see the report's raw chemistry text. For live state, the system status is stored first
 * and the six-value line is merged into it. A source that fails leaves its fields absent and the
 * reading goes on. Nothing is kept between calls, and the Linux reader shares finish_health and
 * the number helpers.
 */
#include "inventory/battery.h"

#include <array>
#include <cmath>
#include <pugixml.hpp>
#include <system_error>
#include <utility>

#include "common/numbers.h"
#include "common/paths.h"
#include "common/text.h"
#include "inventory/battery_detail.h"
#include "inventory/battery_scripts.h"
#include "platform/files.h"
#include "platform/powershell.h"

namespace orvo::inventory {
namespace {

using common::parse_number;
using common::trim;

// Keys have to be upper case and free of blanks, because normalize_chemistry compares them with
// text it has upper-cased and squeezed: "Li Ion" arrives here as "LIION".
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kChemistryAliases{{
    {"OTI0", "Li-ion"},
    {"OTIO", "Li-ion"},
    {"LION", "Li-ion"},
    {"LI-ION", "Li-ion"},
    {"LIION", "Li-ion"},
    {"LIP", "Li-polímero"},
    {"LIPO", "Li-polímero"},
    {"NIMH", "NiMH"},
    {"NICD", "NiCd"},
    {"PBAC", "Pb-ácida"},
}};

// CIM_Battery chemistry codes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kChemistryCodes{{
    {"1", "Outro"},
    {"2", "Desconhecida"},
    {"3", "Pb-ácida"},
    {"4", "NiCd"},
    {"5", "NiMH"},
    {"6", "Li-ion"},
    {"7", "Zn-ar"},
    {"8", "Li-polímero"},
}};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Compares text, not numbers, so "6" is found and "06" is not.
std::optional<std::string_view> known_code(std::string_view digits) {
  for (const auto& [code, label] : kChemistryCodes) {
    if (code == digits) return label;
  }
  return std::nullopt;
}

// These limits add up where programs run one after another: a health reading may wait 15 s for
// powercfg and then 6 s for PowerShell.
constexpr auto kWmiHealthTimeout = std::chrono::seconds(6);
constexpr auto kWmiLiveTimeout = std::chrono::seconds(4);
constexpr auto kPresenceTimeout = std::chrono::seconds(5);
constexpr auto kPowercfgTimeout = std::chrono::seconds(15);

// stdout and stderr joined by a line feed; nullopt when the program did not run to its end.
std::optional<std::string> run_joined(const platform::Runner& runner,
                                      const std::vector<std::string>& argv,
                                      std::chrono::milliseconds timeout) {
  platform::RunOptions opts;
  opts.timeout = timeout;
  const auto res = runner(argv, opts);
  // The exit code plays no part: what a program printed before ending with an error still goes to
  // the parsers, which look for the line they know.
  if (res.status == platform::RunResult::Status::could_not_start ||
      res.status == platform::RunResult::Status::timed_out) {
    return std::nullopt;
  }
  return common::decode_output(res.out) + "\n" + common::decode_output(res.err);
}

// Warnings printed ahead of the data are passed over as long as they do not contain the mark.
std::optional<std::string> first_line_with(std::string_view text, char mark) {
  for (auto& line : common::split_lines(text)) {
    if (line.find(mark) != std::string::npos) return line;
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

std::optional<std::int64_t> to_whole(double x) {
  // Beyond this a conversion to a 64-bit integer is undefined; no battery counts that far.
  if (!std::isfinite(x) || std::fabs(x) >= 9.0e18) return std::nullopt;
  // The cast cuts towards zero, so 12.7 becomes 12.
  return static_cast<std::int64_t>(x);
}

std::string_view local_name(const char* qualified) {
  // The view points into the node's own name, so it must not outlive the document.
  const std::string_view n(qualified);
  const auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

void for_each_element(const pugi::xml_node& node,
                      const std::function<void(const pugi::xml_node&)>& visit) {
  // pugixml walks the tree without recursion, so a deeply nested file cannot exhaust the stack.
  struct Walker : pugi::xml_tree_walker {
    const std::function<void(const pugi::xml_node&)>& visit;
    explicit Walker(const std::function<void(const pugi::xml_node&)>& v) : visit(v) {}
    bool for_each(pugi::xml_node& n) override {
      if (n.type() == pugi::node_element) visit(n);
      // Returning false would end the whole walk here.
      return true;
    }
  } walker(visit);
  // traverse is not const, so it is called on a copy of the handle, which refers to the same tree.
  // The start node itself is not passed to visit, only what lies below it.
  pugi::xml_node(node).traverse(walker);
}

pugi::xml_node first_named(const pugi::xml_node& root, std::string_view name) {
  // Without a match this is a null node, which tests false.
  return root.find_node([&](const pugi::xml_node& n) {
    return n.type() == pugi::node_element && local_name(n.name()) == name;
  });
}

std::string element_text(const pugi::xml_node& node) {
  return common::sanitize_utf8(trim(node.text().get()));
}

std::optional<std::filesystem::path> fresh_private_dir(const std::filesystem::path& parent) {
  return platform::make_private_dir(parent, "orvo_battery_");
}

}  // namespace detail

// Tries the aliases, then the CIM codes, and otherwise hands back the stripped text, so "9" stays
// "9". Its own labels pass through unchanged, which matters because a chemistry taken from WMI is
// normalised at the merge and again in finish_health.
std::optional<std::string> normalize_chemistry(std::string_view text) {
  const std::string stripped = common::sanitize_utf8(trim(text));
  if (stripped.empty()) return std::nullopt;
  std::string key;
  for (const char c : common::to_upper(stripped)) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') key += c;
  }
  for (const auto& [alias, label] : kChemistryAliases) {
    if (alias == key) return std::string(label);
  }
  if (all_digits(stripped)) {
    if (const auto label = known_code(stripped)) return std::string(*label);
  }
  return stripped;
}

void finish_health(BatteryHealth& h) {
  h.chemistry = h.chemistry ? normalize_chemistry(*h.chemistry) : std::nullopt;
  // Cleared first, so that a record without two usable capacities ends with no percentages
  // whatever it held before.
  h.wear_percent.reset();
  h.health_percent.reset();
  // A zero design capacity would be a division by zero, and a zero full charge would read as 100 %
  // wear, so both count as unknown.
  if (h.design_capacity_mwh && h.full_charge_capacity_mwh && *h.design_capacity_mwh != 0 &&
      *h.full_charge_capacity_mwh != 0) {
    // For 41998 and 26551 mWh this is (1 - 0.6322) * 100, rounded to 36.8, which leaves a health
    // of 63.2.
    const double wear = common::round_half_even(
        (1.0 - *h.full_charge_capacity_mwh / *h.design_capacity_mwh) * 100.0, 1);
    // A battery that holds more than its design, such as 51000 of 50000 mWh, gives -2.0 here and
    // is shown as 0 wear and 100 health.
    h.wear_percent = wear < 0 ? 0.0 : wear;
    h.health_percent = common::round_half_even(100.0 - *h.wear_percent, 1);
  }
  // The test uses the rounded wear: at 4.9 a count of 0 stays, at 5.0 it is dropped. An absent
  // count does not equal 0 and passes untouched.
  if (h.cycle_count == 0 && h.wear_percent && *h.wear_percent >= 5.0) h.cycle_count.reset();
}

// One walk over the document gathers name and chemistry from each Battery and BatteryInfo element
// and picks the battery to measure; the numbers are then read from that battery alone.
BatteryHealth parse_report_health(std::string_view xml) {
  BatteryHealth h;
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return h;
  using detail::element_text;
  using detail::local_name;

  pugi::xml_node battery;
  detail::for_each_element(doc, [&](const pugi::xml_node& el) {
    const auto name = local_name(el.name());
    if (!battery && name == "Battery") {
      const auto design = detail::first_named(el, "DesignCapacity");
      const auto value = design ? parse_number(element_text(design)) : std::nullopt;
      // An empty slot can be listed ahead of the real battery, so the first one with a design
      // capacity other than zero is chosen.
      if (value && *value != 0) battery = el;
    }
    if (name != "Battery" && name != "BatteryInfo") return;
    std::optional<std::string> id, maker;
    for (auto child = el.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      const auto cname = local_name(child.name());
      const auto text = element_text(child);
      if (text.empty()) continue;
      if (cname == "Id" && !id) id = text;
      if (cname == "Manufacturer" && !maker) maker = text;
      // Unlike Id and Manufacturer, which keep the first text, this is overwritten each time, so
      // the last chemistry in the report wins.
      if (cname == "Chemistry") h.chemistry = text;
    }
    // The first element that offers either text settles the name, with Id ahead of Manufacturer
    // inside that element.
    if (!h.name) h.name = id ? id : maker;
  });
  // Name and chemistry are still returned when no battery states a design capacity; a full charge
  // without one is left out.
  if (!battery) return h;

  auto number_of = [&](std::string_view name) -> std::optional<double> {
    // Elements without text are skipped in the search, so an empty nested one does not hide a
    // later value. Text that is not a number does end the search and gives nullopt.
    const auto node = battery.find_node([&](const pugi::xml_node& n) {
      return n.type() == pugi::node_element && local_name(n.name()) == name &&
             !element_text(n).empty();
    });
    return node ? parse_number(element_text(node)) : std::nullopt;
  };
  h.design_capacity_mwh = number_of("DesignCapacity");
  h.full_charge_capacity_mwh = number_of("FullChargeCapacity");
  if (const auto cycles = number_of("CycleCount")) h.cycle_count = detail::to_whole(*cycles);
  return h;
}

void apply_wmi_health(BatteryHealth& h, std::string_view output) {
  const auto line = first_line_with(output, '=');
  if (!line) return;
  std::vector<std::pair<std::string, std::string>> kv;
  for (const auto& part : common::split(*line, ';')) {
    const auto eq = part.find('=');
    if (eq == std::string::npos) continue;
    // Only the first equals sign separates, so a value may contain further ones.
    kv.emplace_back(trim(part.substr(0, eq)), common::sanitize_utf8(trim(part.substr(eq + 1))));
  }
  auto get = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& [k, v] : kv) {
      if (k == key) return v;
    }
    return std::nullopt;
  };

  if (const auto name = get("Name"); name && !name->empty() && !h.name) h.name = *name;

  if (const auto chem = get("Chemistry"); chem && !chem->empty()) {
    const auto normalized = normalize_chemistry(*chem);
    // The report's chemistry is replaced by a known CIM code, or by any text if it is absent or
    // one of the two OTI spellings. "LIP" therefore survives "LION" but gives way to "6".
    const bool known_cim_code = all_digits(*chem) && known_code(*chem).has_value();
    const std::string current = h.chemistry ? common::to_upper(*h.chemistry) : std::string();
    if (normalized && (!h.chemistry || current == "OTI0" || current == "OTIO" || known_cim_code)) {
      // Codes 1 and 2 say less than any report text, so they are taken only when there is none.
      const bool vague = *normalized == "Outro" || *normalized == "Desconhecida";
      if (!vague || !h.chemistry) h.chemistry = normalized;
    }
  }

  for (auto [key, field] : {std::pair{"Design", &h.design_capacity_mwh},
                            std::pair{"Full", &h.full_charge_capacity_mwh}}) {
    // Checked before parsing, so a bad value for a capacity the report already gave does not stop
    // the merge.
    if (*field) continue;
    const auto text = get(key);
    if (!text) continue;
    const auto value = parse_number(*text);
    // Leaving here also skips the cycles: "Name=B;Design=x;Full=45000;Cycles=7" yields the name
    // and nothing more.
    if (!value) return;  // what was taken so far stays
    *field = value;
  }

  if (const auto cycles = get("Cycles"); cycles && !cycles->empty()) {
    const auto value = parse_number(*cycles);
    if (value && (!h.cycle_count || *h.cycle_count == 0)) {
      const auto whole = detail::to_whole(*value);
      // A negative or oversized count becomes absent, even if the report had said 0.
      h.cycle_count = whole && *whole >= 0 ? whole : std::nullopt;
    }
  }
}

// Fields are stored as they are parsed, so a bad number stops the merge there and keeps the
// earlier ones: "11000;x;0;True;True;1" sets the voltage to 11.0 and nothing else.
void apply_wmi_live(BatteryLive& live, std::string_view output) {
  const auto line = first_line_with(output, ';');
  if (!line) return;
  auto parts = common::split(*line, ';');
  if (parts.size() != 6) return;
  for (auto& p : parts) p = trim(p);
  // The names are references into parts, which must stay alive and keep its size while they are
  // used.
  const auto& [voltage, charge_rate, discharge_rate, charging, power_online, remaining] =
      std::tie(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);

  if (!voltage.empty()) {
    const auto mv = parse_number(voltage);
    if (!mv) return;
    live.voltage_v = *mv / 1000.0;
  }
  // An empty rate counts as zero, so a line of five bare semicolons gives a rate of 0.0, not an
  // absent one.
  const auto charge = charge_rate.empty() ? std::optional(0.0) : parse_number(charge_rate);
  if (!charge) return;
  const auto discharge = discharge_rate.empty() ? std::optional(0.0) : parse_number(discharge_rate);
  if (!discharge) return;
  // A positive charge rate wins; otherwise the discharge rate is negated, so 0 and 12346 mW become
  // -12.35 W.
  const double rate_mw = *charge > 0 ? *charge : -*discharge;
  // With both rates zero the negation gives -0.0, which equals 0 and is replaced by a plain 0.0.
  live.rate_w = rate_mw == 0 ? 0.0 : common::round_half_even(rate_mw / 1000.0, 2);

  if (!charging.empty()) live.charging = common::to_lower(charging) == "true";
  // The system status, if it knew, was stored before this call and stands over the WMI value.
  if (!live.plugged && !power_online.empty()) {
    live.plugged = common::to_lower(power_online) == "true";
  }
  if (!remaining.empty()) {
    const auto mwh = parse_number(remaining);
    if (!mwh) return;
    live.remaining_mwh = mwh;
  }
}

bool windows_battery_present(const WindowsBatterySources& src) {
  // A status record is proof enough even with empty fields, and it spares starting PowerShell.
  if (src.os_status && src.os_status()) return true;
  const auto out =
      run_joined(src.runner, platform::powershell_argv(detail::kPresenceScript), kPresenceTimeout);
  return out && common::to_upper(*out).find("YES") != std::string::npos;
}

BatteryHealth windows_read_health(const WindowsBatterySources& src) {
  BatteryHealth h;
  // The report goes to a folder made for this call alone, so that nobody can plant or swap the
  // file the elevated program reads, and a report left from an earlier call can never stand in
  // for one that powercfg failed to write.
  if (const auto dir = detail::fresh_private_dir(src.temp_root)) {
    const auto file = *dir / kHealthReportFile;
    platform::RunOptions opts;
    opts.timeout = kPowercfgTimeout;
    const auto res = src.runner(
        {"powercfg", "/batteryreport", "/output", common::path_text(file), "/xml"}, opts);
    // After a timeout the file may be half written, so it is not read. The exit code is not
    // consulted; whether the file can be read decides.
    if (res.status != platform::RunResult::Status::could_not_start &&
        res.status != platform::RunResult::Status::timed_out) {
      if (const auto xml = platform::read_file(file)) h = parse_report_health(*xml);
    }
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing, and it is reached whatever became
    // of powercfg.
    std::filesystem::remove_all(*dir, ec);
  }
  // Runs even when no folder could be made or no report came, and must follow the parse, which
  // replaces the whole record.
  if (const auto out = run_joined(src.runner, platform::powershell_argv(detail::kWmiHealthScript),
                                  kWmiHealthTimeout)) {
    apply_wmi_health(h, *out);
  }
  finish_health(h);
  return h;
}

BatteryLive windows_read_live(const WindowsBatterySources& src) {
  BatteryLive live;
  if (const auto os = src.os_status ? src.os_status() : std::nullopt) {
    live.percent = os->percent;
    live.plugged = os->plugged;
    // An estimate of zero or less is treated as no estimate.
    if (os->seconds_left && *os->seconds_left > 0) live.seconds_left = os->seconds_left;
  }
  if (const auto out = run_joined(src.runner, platform::powershell_argv(detail::kWmiLiveScript),
                                  kWmiLiveTimeout)) {
    apply_wmi_live(live, *out);
  }
  return live;
}

}  // namespace orvo::inventory
