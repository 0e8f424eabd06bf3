#include "inventory/windows_battery_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "common/numbers.h"
#include "common/paths.h"
#include "common/regex.h"
#include "common/text.h"
#include "inventory/battery_detail.h"
#include "platform/files.h"
#include "platform/powershell.h"
#include "platform/system.h"

namespace orvo::inventory {
namespace {
namespace fs = std::filesystem;
using detail::local_name;

constexpr auto kPowercfgTimeout = std::chrono::seconds(20);
constexpr std::size_t kRecentUsageRows = 20;
constexpr std::string_view kNone = "—";

WindowsBatteryReport failed(std::string xml_path, std::string_view why) {
  WindowsBatteryReport r;
  r.xml_path = std::move(xml_path);
  r.error = fmt::format("Falha ao gerar relatório: {}", why);
  return r;
}

std::optional<std::string> attribute(const pugi::xml_node& el, std::string_view name) {
  for (auto a = el.first_attribute(); a; a = a.next_attribute()) {
    if (local_name(a.name()) == name) return common::sanitize_utf8(a.value());
  }
  return std::nullopt;
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

std::string period_of(const pugi::xml_node& entry) {
  return period_label(view(attribute(entry, "LocalStartDate")),
                      view(attribute(entry, "LocalEndDate")));
}

std::string duration_of(const pugi::xml_node& entry, std::string_view name) {
  return duration_text(view(attribute(entry, name)));
}

std::string state_label(const std::optional<std::string>& entry_type) {
  const std::string t = entry_type ? common::trim(*entry_type) : std::string();
  if (t.empty()) return std::string(kNone);
  if (t == "Active") return "ATIVO";
  if (t == "ConnectedStandby") return "STANDBY";
  // powercfg itself writes "Suspend"; both spellings are the same state.
  if (t == "Suspended" || t == "Suspend") return "SUSPENSO";
  return common::to_upper(t);
}

std::string capacity_text(const pugi::xml_node& entry) {
  const auto charge = wh_value(view(attribute(entry, "ChargeCapacity")));
  const auto full = wh_value(view(attribute(entry, "FullChargeCapacity")));
  if (charge && full && *full != 0) {
    const auto pct = common::round_half_even_int(std::min(100.0, 100.0 * *charge / *full));
    return fmt::format("{}% · {} Wh", pct, common::format_fixed(*charge, 1));
  }
  if (charge) return common::format_fixed(*charge, 1) + " Wh";
  return std::string(kNone);
}

RecentUsageRow usage_row(const pugi::xml_node& entry) {
  RecentUsageRow row;
  std::string when(kNone);
  for (const auto name : {"LocalTimestamp", "Timestamp"}) {
    if (auto v = attribute(entry, name); v && !v->empty()) {
      when = std::move(*v);
      break;
    }
  }
  row.when = common::cut_codepoints(common::replace_all(when, "T", " "), 16);
  row.state = state_label(attribute(entry, "EntryType"));
  const auto ac = attribute(entry, "Ac");
  row.source = ac && (*ac == "1" || *ac == "True" || *ac == "true") ? "CARREGADOR" : "BATERIA";
  row.capacity = capacity_text(entry);
  return row;
}

}  // namespace

std::string duration_text(const std::optional<std::string_view>& iso) {
  if (!iso || iso->empty()) return std::string(kNone);
  static const common::Regex kIso(
      "P(?:([0-9]+)D)?(?:T(?:([0-9]+)H)?(?:([0-9]+)M)?(?:([0-9]+)S)?)?");
  const auto m = kIso.full_match(common::to_upper(common::trim(*iso)));
  if (!m) return std::string(*iso);
  std::int64_t v[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!m->has(i + 1)) continue;
    const auto n = common::parse_int((*m)[i + 1]);
    if (!n) return std::string(*iso);  // more digits than any real duration has
    v[i] = *n;
  }
  const auto [days, hours, minutes, seconds] = v;
  std::vector<std::string> parts;
  if (days > 0) parts.push_back(fmt::format("{}d", days));
  if (hours > 0 || days > 0) parts.push_back(fmt::format("{}h", hours));
  parts.push_back(fmt::format("{:02}min", minutes));
  if (seconds > 0 && days == 0 && hours == 0) parts.push_back(fmt::format("{:02}s", seconds));
  return common::join(parts, " ");
}

std::string period_label(const std::optional<std::string_view>& start,
                         const std::optional<std::string_view>& end) {
  auto side = [](const std::optional<std::string_view>& v) -> std::string {
    if (!v || v->empty()) return "?";
    const std::string s = common::replace_all(std::string(*v), "Z", "");
    const auto t = s.find('T');
    const std::string date =
        t != std::string::npos ? s.substr(0, t) : common::cut_codepoints(s, 10);
    const auto parts = common::split(date, '-');
    return parts.size() == 3 ? parts[2] + "/" + parts[1] : date;
  };
  return side(start) + " - " + side(end);
}

std::optional<double> wh_value(const std::optional<std::string_view>& mwh) {
  if (!mwh || mwh->empty()) return std::nullopt;
  const auto v = common::parse_number(*mwh);
  if (!v) return std::nullopt;
  return common::round_half_even(*v / 1000.0, 1);
}

WindowsBatteryReport parse_windows_report(std::string_view xml) {
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    return failed({}, fmt::format("{} (posição {})", parsed.description(), parsed.offset));
  }
  WindowsBatteryReport r;
  if (const auto info = detail::first_named(doc, "ReportInformation")) {
    for (auto child = info.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element || local_name(child.name()) != "LocalScanTime") {
        continue;
      }
      const auto text = common::replace_all(detail::element_text(child), "T", " ");
      if (!text.empty()) r.scan_time = common::cut_codepoints(text, 19);
      break;
    }
  }
  bool batteries_listed = false;
  bool battery_found = false;
  detail::for_each_element(doc, [&](const pugi::xml_node& el) {
    const auto name = local_name(el.name());
    if (name == "Batteries") batteries_listed = true;
    if (name == "Battery") {
      const auto design = detail::first_named(el, "DesignCapacity");
      const auto value = design ? common::parse_number(detail::element_text(design)) : std::nullopt;
      if (value && *value != 0) battery_found = true;
    }
    if (name == "HistoryEntry") {
      const auto period = period_of(el);
      CapacityHistoryRow cap{period, wh_value(view(attribute(el, "FullChargeCapacity"))),
                             wh_value(view(attribute(el, "DesignCapacity"))), std::nullopt};
      if (cap.full_wh && cap.design_wh && *cap.design_wh != 0) {
        cap.health_percent = common::round_half_even(100.0 * *cap.full_wh / *cap.design_wh, 1);
      }
      r.capacity_history.push_back(std::move(cap));
      r.usage_history.push_back({period, duration_of(el, "ActiveDcTime"),
                                 duration_of(el, "CsDcTime"), duration_of(el, "ActiveAcTime"),
                                 duration_of(el, "CsAcTime")});
      r.autonomy.push_back({period, duration_of(el, "EstimatedFullChargeActiveTime"),
                            duration_of(el, "EstimatedFullChargeCsTime"),
                            duration_of(el, "EstimatedDesignActiveTime"),
                            duration_of(el, "EstimatedDesignCsTime")});
    } else if (name == "UsageEntry") {
      r.recent_usage.push_back(usage_row(el));
    }
  });
  if (batteries_listed && !battery_found) {
    WindowsBatteryReport none;
    none.scan_time = r.scan_time;
    none.error = std::string(kReportNoBattery);
    return none;
  }
  std::reverse(r.capacity_history.begin(), r.capacity_history.end());
  std::reverse(r.usage_history.begin(), r.usage_history.end());
  std::reverse(r.autonomy.begin(), r.autonomy.end());
  if (r.recent_usage.size() > kRecentUsageRows) {
    r.recent_usage.erase(r.recent_usage.begin(), r.recent_usage.end() - kRecentUsageRows);
  }
  std::reverse(r.recent_usage.begin(), r.recent_usage.end());
  return r;
}

WindowsBatteryReport generate_windows_report_with(const platform::Runner& runner,
                                                  const std::optional<fs::path>& directory,
                                                  const fs::path& temp_root) {
  std::error_code ec;
  // Without a folder of the caller's, the file lives in a folder made for this call alone: the
  // program runs elevated, and a fixed name in the shared temporary folder could be planted or
  // swapped by someone else.
  std::optional<fs::path> private_dir;
  fs::path dir;
  if (directory) {
    dir = *directory;
    fs::create_directories(dir, ec);
    if (ec)
      return failed(common::path_text(dir / kWindowsReportFile),
                    common::sanitize_utf8(ec.message()));
  } else {
    private_dir = detail::fresh_private_dir(temp_root);
    if (!private_dir) {
      return failed(common::path_text(temp_root / kWindowsReportFile),
                    "não foi possível criar uma pasta temporária");
    }
    dir = *private_dir;
  }
  const fs::path file = dir / kWindowsReportFile;
  const std::string file_text = common::path_text(file);
  struct Cleanup {
    const std::optional<fs::path>& dir;
    ~Cleanup() {
      std::error_code ignored;
      if (dir) fs::remove_all(*dir, ignored);
    }
  } cleanup{private_dir};

  // A report left by an earlier call must never pass for the one powercfg was asked for now.
  fs::remove(file, ec);
  if (ec) {
    return failed(file_text, "não foi possível apagar o relatório anterior: " +
                                 common::sanitize_utf8(ec.message()));
  }

  platform::RunOptions opts;
  opts.timeout = kPowercfgTimeout;
  const auto res = runner({"powercfg", "/batteryreport", "/xml", "/output", file_text}, opts);
  if (!res.started() || res.status == platform::RunResult::Status::timed_out) {
    return failed(file_text, res.error.empty() ? "o powercfg não terminou" : res.error);
  }
  const auto xml = platform::read_file(file);
  if (!xml) return failed(file_text, "o powercfg não gerou o arquivo " + file_text);
  auto report = parse_windows_report(*xml);
  report.xml_path = file_text;
  return report;
}

WindowsBatteryReport generate_windows_report(const std::optional<fs::path>& directory) {
  if constexpr (!platform::kIsWindows) {
    WindowsBatteryReport r;
    r.xml_path = common::path_text(directory.value_or(platform::temp_dir()) / kWindowsReportFile);
    r.error = std::string(kReportOnlyOnWindows);
    return r;
  } else {
    return generate_windows_report_with(platform::default_runner(), directory,
                                        platform::temp_dir());
  }
}

}  // namespace orvo::inventory
