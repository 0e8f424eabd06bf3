/*
 * Builds the HTML texts of the START and END messages, makes run ids and works out a run's battery
 * figures from its samples. Both texts grow as one list of lines: small helpers append a block
 * each, and most add their blank line and heading only when they have something to show. The list
 * is then joined and cut to the message limit. Values are read from loosely typed JSON, so an
 * absent one usually just drops its line. The texts take everything from their arguments and the
 * clock, and nothing is carried from one call to the next.
 */
#include "delivery/run_messages.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>

#include "common/clock.h"
#include "common/numbers.h"
#include "common/text.h"
#include "delivery/html_cut.h"
#include "delivery/message_blocks.h"
#include "engines/ram_prepare.h"

namespace orvo::delivery {

namespace {

using common::Json;

// Stays below the 4,096 characters that Telegram takes in one text message.
constexpr std::size_t kMessageChars = 4000;
constexpr std::size_t kHardwareNameChars = 70;
constexpr std::size_t kMatsChars = 40;
constexpr std::size_t kStageDetailChars = 70;
constexpr std::size_t kErrorChars = 180;
constexpr std::size_t kMaxErrors = 5;
constexpr int kMaxConsumers = 8;
// Battery points further apart than this many seconds are not compared, so a slow fall across a
// gap in the samples is not taken for a sudden one.
constexpr double kStepWindowS = 20.0;
constexpr double kSuddenDropPoints = 5.0;
// Reaching either this total or the rate per minute below is enough for the high-drain mark.
constexpr double kHighDrainPoints = 15.0;
constexpr double kHighDrainPerMinute = 2.5;

std::string whole(double x) { return common::format_fixed(x, 0); }
std::string one_decimal(double x) { return common::format_fixed(x, 1); }
std::string signed_one_decimal(double x) {
  std::string t = common::format_fixed(x, 1);
  return t.front() == '-' ? t : "+" + t;
}

// A value given at all: any first-present text, "" otherwise.
std::string present(const Json& v) { return first({v}, ""); }

// A clock given in the context wins over the system's, which lets a caller fix the time shown. The
// format yields 16 characters, well within the 32 of the buffer.
std::string stamp(const MessageContext& context) {
  const std::tm t = context.local_now ? context.local_now() : common::local_now();
  std::array<char, 32> buf{};
  const std::size_t n = std::strftime(buf.data(), buf.size(), "%d/%m/%Y %H:%M", &t);
  return std::string(buf.data(), n);
}

std::string id_line(std::string_view run_id, const MessageContext& context) {
  return "🆔 <code>" + esc(run_id) + "</code>  ·  🕐 " + stamp(context);
}

// The extras as the machine and operator blocks read them, with the settings' label.
void append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

void identity_blocks(std::vector<std::string>& lines, const Json& identity, const Json& extras,
                     const MessageContext& context) {
  append(lines, machine_block(identity, extras));
  append(lines, operator_lines(extras, context.folders));
}

// Returns a reference, so the fallback for a missing or non-array value has to be a static that
// outlives the call. Otherwise the result points into extras and is valid only as long as that
// object.
const Json& storage_of(const Json& extras) {
  static const Json kNone = Json::array();
  const Json& drives = common::member_or_null(extras, "storage");
  return drives.is_array() ? drives : kNone;
}

void start_battery(std::vector<std::string>& lines, const Json& snap) {
  if (!snap.is_object() || snap.empty()) return;
  lines.emplace_back();
  lines.emplace_back("<b>Bateria (início)</b>");
  if (const auto p = common::get_number(snap, "percent")) {
    const bool ac = common::get_bool(snap, "plugged").value_or(false);
    lines.push_back("• Carga: <b>" + whole(*p) + "%</b> · " + (ac ? "AC" : "só bateria"));
  }
  if (const auto h = common::get_number(snap, "health_percent"))
    lines.push_back("• Saúde: " + whole(*h) + "%");
  // The sign is kept because it tells the direction: this code counts a negative rate as
  // discharge.
  if (const auto r = common::get_number(snap, "rate_w")) {
    lines.push_back("• Taxa: " + signed_one_decimal(*r) + " W");
  }
}

void hardware(std::vector<std::string>& lines, const Json& extras) {
  const std::string cpu = present(common::member_or_null(extras, "cpu_name"));
  const std::string ram = present(common::member_or_null(extras, "ram_gb"));
  const std::string gpu = present(common::member_or_null(extras, "gpu_name"));
  // Checked before the heading is added, so a START without any of the three names shows no empty
  // block.
  if (cpu.empty() && ram.empty() && gpu.empty()) return;
  lines.emplace_back();
  lines.emplace_back("<b>Hardware</b>");
  // Escaped first and cut afterwards, so the limit applies to the escaped text. That is why the
  // cut must be cut_html, which knows entities, and not a plain one.
  if (!cpu.empty()) lines.push_back("• CPU: " + cut_html(esc(cpu), kHardwareNameChars));
  if (!ram.empty()) lines.push_back("• RAM: " + esc(ram));
  if (!gpu.empty()) lines.push_back("• GPU: " + cut_html(esc(gpu), kHardwareNameChars));
}

// One row for each known verdict. The title goes into the message without escaping, so it has to
// be valid HTML as written, and the code must be in capitals for title_of to find it.
struct Title {
  std::string_view code;
  std::string_view title;
  std::string_view reaction;
};
constexpr std::array<Title, 5> kTitles = {{
    {"PASS", "✅ FIM · PASSOU", "✅"},
    {"FAIL", "❌ FIM · FALHOU", "❌"},
    {"ABORTED", "⏹ FIM · CANCELADO", "⏹"},
    {"INTERRUPTED", "⏸ FIM · INTERROMPIDO", "⏸"},
    {"INCONCLUSIVE", "❔ FIM · INCONCLUSIVO", "✔️"},
}};
// For a code outside the table; it is the same mark that INCONCLUSIVE uses.
constexpr std::string_view kOtherReaction = "✔️";

// Compares exactly, so callers convert to capitals first. Null means an unknown code; otherwise
// the pointer is into the constant table and stays valid.
const Title* title_of(const std::string& upper_code) {
  const auto* it = std::find_if(kTitles.begin(), kTitles.end(),
                                [&](const Title& t) { return t.code == upper_code; });
  return it == kTitles.end() ? nullptr : it;
}

// Negative times count as zero and fractions are dropped: 65.9 gives 1 min 05s. There is no hours
// part, so 3,725 gives 62 min 05s.
std::string duration(double elapsed_s) {
  const auto total = static_cast<long long>(std::max(0.0, elapsed_s));
  const long long secs = total % 60;
  return std::to_string(total / 60) + " min " + (secs < 10 ? "0" : "") + std::to_string(secs) + "s";
}

// Collects whatever readings are present into parts and writes them as a single bullet, which is
// why the heading waits until the list is known not to be empty.
void heat_and_stress(std::vector<std::string>& lines, const Json& extras) {
  std::vector<std::string> parts;
  const auto temp = [&](std::string_view key, std::string_view label) {
    if (const auto t = common::get_number(extras, key))
      parts.push_back(std::string(label) + whole(*t) + "°C");
  };
  temp("cpu_temp_max", "CPU máx ");
  temp("cpu_temp_min", "mín ");
  temp("gpu_temp_max", "GPU máx ");
  temp("ssd_temp_max", "SSD máx ");
  const Json& ram = common::member_or_null(extras, "ram");
  if (const auto cov = common::get_number(ram, "coverage_percent"))
    parts.push_back("RAM cov " + whole(*cov) + "%");
  if (const auto passes = common::get_number(ram, "passes")) {
    // Truncated and not rounded, so an unfinished pass is not counted: 2.9 shows as 2.
    parts.push_back("RAM " + std::to_string(static_cast<long long>(std::trunc(*passes))) +
                    " pass(es)");
  }
  // Only an integer count is shown; text or a fractional number is left out.
  if (const Json& errs = common::member_or_null(ram, "errors"); errs.is_number_integer()) {
    parts.push_back("erros RAM " + std::to_string(errs.get<std::int64_t>()));
  }
  if (const auto verify = common::scalar_text(common::member_or_null(extras, "verify_errors"))) {
    parts.push_back("verify " + *verify);
  }
  if (const std::string mats =
          common::trim(common::scalar_text(common::member_or_null(extras, "mats")).value_or(""));
      !mats.empty()) {
    // A plain cut by code points is enough here because the text is not escaped yet; esc runs once
    // over the joined line at the end.
    parts.push_back("Varredura VRAM " + common::cut_codepoints(mats, kMatsChars));
  }
  if (const auto cov = common::get_number(extras, "vram_coverage_pct")) {
    parts.push_back("cobertura VRAM " + whole(*cov) + "%");
  }
  if (parts.empty()) return;
  lines.emplace_back();
  lines.emplace_back("<b>Térmica / stress</b>");
  lines.push_back("• " + esc(common::join(parts, " · ")));
}

// The block needs a non-empty top list, a test name that mentions memory or the complete test, and
// at least one formatted line. Failing any of these leaves the message unchanged.
void memory_hungry(std::vector<std::string>& lines, const Json& extras,
                   std::string_view test_name) {
  const Json& snap = common::member_or_null(extras, "ram_consumers");
  const Json* top = common::get_array(snap, "top");
  if (top == nullptr || top->empty()) return;
  // The name is put in capitals first, and the word for memory is listed with and without its
  // accent, so both spellings match.
  if (!common::contains_any(common::to_upper(test_name), {"MEMÓRIA", "MEMORIA", "COMPLETO"})) {
    return;
  }
  const auto consumers = engines::format_consumers_telegram(snap, kMaxConsumers);
  if (consumers.empty()) return;
  lines.emplace_back();
  append(lines, consumers);
}

// Expects capitals, which completo_stages provides. An unknown status, the question mark included,
// gets the middle dot.
std::string_view stage_mark(std::string_view status) {
  if (status == "PASS") return "✓";
  if (status == "FAIL") return "✕";
  if (status == "SKIP") return "–";
  if (status == "RUNNING") return "●";
  return "·";
}

void completo_stages(std::vector<std::string>& lines, const Json& extras) {
  const Json& stages = common::member_or_null(extras, "stage_results");
  if (!stages.is_object() || stages.empty()) return;
  lines.emplace_back();
  lines.emplace_back("<b>Etapas Completo</b>");
  // The fixed list sets the order and the set of lines: other stage names are ignored, and a stage
  // without a status still gets a line, such as "RAM · ?".
  for (const std::string_view name : {"CPU", "RAM", "GPU", "DISCO"}) {
    const Json& stage = common::member_or_null(stages, name);
    std::string status = common::to_upper(common::get_string(stage, "status").value_or(""));
    if (status.empty()) status = "?";
    std::string line =
        "• " + std::string(name) + " " + std::string(stage_mark(status)) + " " + esc(status);
    if (const std::string detail = esc(common::member_or_null(stage, "detail")); !detail.empty()) {
      line += " — " + cut_html(detail, kStageDetailChars);
    }
    lines.push_back(std::move(line));
  }
}

// Shows the charge lost during the run with its rate, power and supply. Without a start, an end or
// a drain figure the whole block is left out, even if power readings exist.
void battery_during(std::vector<std::string>& lines, const Json& extras, double elapsed_s) {
  const Json& run = common::member_or_null(extras, "battery_run");
  const auto start = common::get_number(run, "start_percent");
  const auto end = common::get_number(run, "end_percent");
  const auto drain = common::get_number(run, "drain_percent");
  if (!start && !end && !drain) return;
  lines.emplace_back();
  lines.emplace_back("<b>Bateria no teste</b>");
  if (start && end) lines.push_back("• " + whole(*start) + "% → " + whole(*end) + "%");
  if (drain) {
    // The floor of 0.1 minute keeps very short runs from showing huge rates, and a run of zero
    // seconds from dividing by zero: 3 points in 2 seconds give 3 / 0.1 = 30 per minute, not 90.
    const double per_min = *drain / std::max(elapsed_s / 60.0, 0.1);
    std::string flag;
    // High drain wins over a sudden drop, so at most one mark is shown. For example, 10 points in
    // 3 minutes stay under 15 in total, but 3.33 per minute passes 2.5.
    if (*drain >= kHighDrainPoints || per_min >= kHighDrainPerMinute) {
      flag = " ⚠ drenagem alta";
    } else if (common::get_bool(run, "sudden_drop").value_or(false)) {
      flag = " ⚠ queda brusca";
    }
    // A positive drain is charge lost and is printed with a minus; a negative one is a gain and
    // gets a plus. The numbers are therefore made absolute: 80% down to 72% is a drain of 8 and
    // reads −8.0%.
    lines.push_back("• Consumo: <b>" + std::string(*drain >= 0 ? "\u2212" : "+") +
                    one_decimal(std::fabs(*drain)) + "%</b> (" + one_decimal(std::fabs(per_min)) +
                    "%/min)" + flag);
  }
  // The peak replaces the average when both exist. battery_stats_from_samples sets a peak only if
  // some rate was negative, so with its figures the average appears for runs that never
  // discharged.
  if (const auto peak = common::get_number(run, "peak_discharge_w")) {
    lines.push_back("• Pico descarga: " + one_decimal(std::fabs(*peak)) + " W");
  } else if (const auto avg = common::get_number(run, "avg_rate_w")) {
    lines.push_back("• Taxa média: " + signed_one_decimal(*avg) + " W");
  }
  const auto plug_start = common::get_bool(run, "plugged_start");
  const auto plug_end = common::get_bool(run, "plugged_end");
  // One known end is enough for the line; the other then shows a question mark.
  if (plug_start || plug_end) {
    const auto source = [](std::optional<bool> p) -> std::string {
      if (!p) return "?";
      return *p ? "AC" : "bateria";
    };
    lines.push_back("• Fonte: " + source(plug_start) + " → " + source(plug_end));
  }
  if (const auto health = common::get_number(extras, "battery_health")) {
    lines.push_back("• Saúde módulo: " + whole(*health) + "%");
  }
}

void error_lines(std::vector<std::string>& lines, const std::vector<std::string>& errors) {
  std::vector<std::string> kept;
  for (const auto& e : errors) {
    // Blank errors are dropped before counting, so they do not use up the places allowed by
    // kMaxErrors.
    if (std::string t = common::trim(e); !t.empty()) kept.push_back(std::move(t));
  }
  if (kept.empty()) return;
  lines.emplace_back();
  lines.emplace_back("<b>Erros</b>");
  for (std::size_t i = 0; i < kept.size() && i < kMaxErrors; ++i) {
    lines.push_back("• " + cut_html(esc(kept[i]), kErrorChars));
  }
}

// Cuts after joining, so the limit covers the whole message, and a text that is too long loses its
// last lines first.
std::string finish(const std::vector<std::string>& lines) {
  return cut_html(common::join(lines, "\n"), kMessageChars);
}

// A pair of consecutive battery points.
struct Point {
  double second;
  double percent;
};

// Passes an empty value through, so a figure that is not known does not turn into zero.
std::optional<double> round1(std::optional<double> x) {
  if (!x) return std::nullopt;
  return common::round_half_even(*x, 1);
}

}  // namespace

// Two random bytes become four hex digits: 0x1A and 0x2B give 1A2B. That makes 65,536 different
// ids, so they can repeat and must not be used as unique keys.
std::string new_run_id() {
  std::array<unsigned char, 2> bytes{};
  // RAND_bytes reports success only by returning 1; on any other result the bytes must not be
  // used, and both are drawn again from the other source.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::random_device device;  // the operating system's source as well
    bytes = {static_cast<unsigned char>(device()), static_cast<unsigned char>(device())};
  }
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string id;
  for (const unsigned char b : bytes) {
    id += kHex[b >> 4U];
    id += kHex[b & 0x0FU];
  }
  return id;
}

// battery_during looks its figures up under these key names. Renaming one here alone would not
// fail to compile but would drop its line from the message.
Json to_json(const BatteryRunStats& s) {
  return Json{{"start_percent", common::opt(s.start_percent)},
              {"end_percent", common::opt(s.end_percent)},
              {"drain_percent", common::opt(s.drain_percent)},
              {"sudden_drop", s.sudden_drop},
              {"max_step_drop", common::opt(s.max_step_drop)},
              {"avg_rate_w", common::opt(s.avg_rate_w)},
              {"peak_discharge_w", common::opt(s.peak_discharge_w)},
              {"plugged_start", common::opt(s.plugged_start)},
              {"plugged_end", common::opt(s.plugged_end)},
              {"on_battery", s.on_battery}};
}

// Combines the snapshots taken at the start and end with the samples in between. A snapshot's
// percentage wins, and the first or last sample fills in when it has none. Samples that are not an
// array count as none, and a figure without data stays empty.
BatteryRunStats battery_stats_from_samples(const Json& samples, const Json& start,
                                           const Json& end) {
  std::vector<Point> points;
  std::vector<double> rates;
  if (samples.is_array()) {
    for (const Json& s : samples) {
      const auto second = common::get_number(s, "second");
      const auto percent = common::get_number(s, "battery_percent");
      // A point needs both its time and its percentage, while the rate is taken on its own, so a
      // sample without a percentage still counts towards the power figures.
      if (second && percent) points.push_back({*second, *percent});
      if (const auto rate = common::get_number(s, "battery_rate_w")) rates.push_back(*rate);
    }
  }
  // The first and last points and the step loop depend on time order. The stable sort keeps
  // samples of the same second in the order they came.
  std::stable_sort(points.begin(), points.end(),
                   [](const Point& a, const Point& b) { return a.second < b.second; });
  BatteryRunStats out;
  out.start_percent = common::get_number(start, "percent");
  if (!out.start_percent && !points.empty()) out.start_percent = points.front().percent;
  out.end_percent = common::get_number(end, "percent");
  if (!out.end_percent && !points.empty()) out.end_percent = points.back().percent;
  if (out.start_percent && out.end_percent) {
    // Start minus end, so a loss is positive and charging gives a negative drain.
    out.drain_percent = round1(*out.start_percent - *out.end_percent);
  }
  double step = 0.0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i].second - points[i - 1].second > kStepWindowS) continue;
    // Only falls count, since a rise is negative and cannot pass the starting 0. Points of 80, 78
    // and 72 at 0, 10 and 20 seconds give steps of 2 and 6; 6 reaches the limit of 5 and sets
    // sudden_drop.
    step = std::max(step, points[i - 1].percent - points[i].percent);
  }
  out.sudden_drop = step >= kSuddenDropPoints;
  if (step > 0) out.max_step_drop = round1(step);
  if (!rates.empty()) {
    double sum = 0;
    for (const double r : rates) sum += r;
    out.avg_rate_w = round1(sum / static_cast<double>(rates.size()));
    const double lowest = *std::min_element(rates.begin(), rates.end());
    // The strongest discharge is the most negative rate. It keeps its sign here, and
    // battery_during removes it for display.
    if (lowest < 0) out.peak_discharge_w = round1(lowest);
  }
  out.plugged_start = common::get_bool(start, "plugged");
  out.plugged_end = common::get_bool(end, "plugged");
  // An unknown state is not equal to false, so on_battery needs at least one snapshot that clearly
  // says the charger was out.
  out.on_battery = out.plugged_start == false || out.plugged_end == false;
  return out;
}

std::string format_start_caption(std::string_view run_id, std::string_view test_name,
                                 std::optional<double> target_minutes, const Json& identity,
                                 const Json& extras, const MessageContext& context) {
  std::vector<std::string> lines = {"<b>Orvo Vantrex · ▶ INÍCIO</b>", id_line(run_id, context), "",
                                    "<b>Teste:</b> " + esc(test_name)};
  // A missing target and a target of 0 both leave the line out.
  if (target_minutes && *target_minutes != 0) {
    lines.push_back("<b>Meta:</b> " + whole(*target_minutes) + " min");
  }
  lines.emplace_back();
  identity_blocks(lines, identity, extras, context);
  start_battery(lines, common::member_or_null(extras, "battery"));
  hardware(lines, extras);
  append(lines, storage_lines(storage_of(extras), nullptr, test_name, false));
  lines.emplace_back();
  lines.emplace_back("⏳ <i>Teste em andamento — aguardando FIM com o mesmo ID…</i>");
  return finish(lines);
}

std::string format_result_caption(std::string_view verdict_code, std::string_view test_name,
                                  double elapsed_s, const Json& identity,
                                  const std::vector<std::string>& errors, const Json& extras,
                                  std::string_view run_id, const MessageContext& context) {
  const std::string code = common::to_upper(verdict_code);
  const Title* known = title_of(code);
  // An unknown code is shown as it is, in capitals, and has to be escaped because it comes from
  // the caller, unlike the titles in the table.
  const std::string title = known ? std::string(known->title) : "FIM · " + esc(code);
  std::vector<std::string> lines = {"<b>Orvo Vantrex · " + title + "</b>",
                                    id_line(run_id.empty() ? kNoValue : run_id, context),
                                    "",
                                    "<b>Teste:</b> " + esc(test_name),
                                    "<b>Duração:</b> " + duration(elapsed_s),
                                    ""};
  identity_blocks(lines, identity, extras, context);
  heat_and_stress(lines, extras);
  memory_hungry(lines, extras, test_name);
  append(lines, storage_lines(storage_of(extras), nullptr, test_name, false));
  completo_stages(lines, extras);
  battery_during(lines, extras, elapsed_s);
  // Errors come last, so they are among the first lines to go when finish has to shorten a long
  // message.
  error_lines(lines, errors);
  return finish(lines);
}

// Takes the code in any case, as the titles do, and gives unknown codes the general mark, so
// START's hourglass can be replaced whatever the verdict.
std::string_view verdict_reaction(std::string_view verdict_code) {
  const Title* known = title_of(common::to_upper(verdict_code));
  return known ? known->reaction : kOtherReaction;
}

}  // namespace orvo::delivery
