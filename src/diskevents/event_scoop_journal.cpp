// The collection on Linux: the systemd journal's system and kernel messages of warning level and
// above over the look-back window, one journalctl run, mapped to the same event records. The
// journal has no event ids and no Windows providers, so only the lists chosen by level (and, for
// driver messages, by the kernel as their source) have a counterpart here; dump and Measured
// Boot folders do not exist, and those lists stay empty as on a Windows machine without them.
#include <fmt/format.h>

#include <algorithm>

#include "common/numbers.h"
#include "common/text.h"
#include "diskevents/event_scoop.h"
#include "platform/files.h"
#include "platform/system.h"

namespace orvo::diskevents::detail {
namespace {

using common::Json;

constexpr std::int64_t kDayMicros = 86400LL * 1000000;
constexpr std::size_t kMessageMax = 1200;

struct JournalEntry {
  std::int64_t when_us = 0;
  bool from_kernel = false;
  CollectedEvent event;
};

// A value file's line, made valid UTF-8; absent when unreadable or blank.
std::optional<std::string> nonempty_line(const std::filesystem::path& p) {
  auto line = platform::read_first_line(p);
  if (!line || line->empty()) return std::nullopt;
  return common::sanitize_utf8(*line);
}

std::optional<std::string> joined(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::string s = common::trim(nonempty_line(a).value_or("") + " " + nonempty_line(b).value_or(""));
  if (s.empty()) return std::nullopt;
  return s;
}

// MESSAGE is text, an array of bytes when it is not valid UTF-8, or null when it is too long.
std::string message_of(const Json& j) {
  const auto it = j.find("MESSAGE");
  if (it == j.end()) return "";
  std::string raw;
  if (it->is_string()) {
    raw = it->get<std::string>();
  } else if (it->is_array()) {
    for (const auto& b : *it) {
      if (b.is_number_unsigned() && b.get<std::uint64_t>() < 256) {
        raw.push_back(static_cast<char>(b.get<std::uint64_t>()));
      }
    }
  }
  std::string msg = common::sanitize_utf8(raw);
  if (common::codepoint_count(msg) > kMessageMax)
    msg = common::cut_codepoints(msg, kMessageMax) + "...";
  return msg;
}

// Syslog priorities to event levels: emerg, alert and crit are critical, err is an error,
// warning a warning.
std::int64_t level_of_priority(std::int64_t prio) {
  if (prio <= 2) return 1;
  if (prio == 3) return 2;
  if (prio == 4) return 3;
  if (prio <= 6) return 4;
  return 5;
}

std::optional<JournalEntry> entry_of(const Json& j) {
  const auto when = common::parse_int(common::get_string(j, "__REALTIME_TIMESTAMP").value_or(""));
  const auto prio = common::parse_int(common::get_string(j, "PRIORITY").value_or(""));
  if (!when || !prio || *prio < 0) return std::nullopt;
  JournalEntry e;
  e.when_us = *when;
  e.from_kernel = common::get_string(j, "_TRANSPORT").value_or("") == "kernel";
  auto& ev = e.event;
  ev.time = format_roundtrip(*when);
  ev.level_num = level_of_priority(*prio);
  ev.level = level_name(*ev.level_num);
  if (auto id = common::get_string(j, "SYSLOG_IDENTIFIER"); id && !id->empty()) {
    ev.provider = common::sanitize_utf8(*id);
  } else if (e.from_kernel) {
    ev.provider = "kernel";
  } else {
    ev.provider = common::sanitize_utf8(common::get_string(j, "_COMM").value_or(""));
  }
  ev.log = "System";
  ev.message = message_of(j);
  return e;
}

}  // namespace

MachineInfo linux_machine(const JournalSources& src, std::int64_t now_us) {
  MachineInfo m;
  const auto env = [](std::string_view name) -> std::optional<std::string> {
    auto v = platform::get_env(name);
    if (v && !v->empty()) return v;
    return std::nullopt;
  };
  m.computer = env("COMPUTERNAME");
  if (!m.computer) m.computer = nonempty_line(src.proc / "sys/kernel/hostname");
  m.user = env("USERNAME");
  if (!m.user) m.user = env("USER");
  const auto dmi = src.sys / "class/dmi/id";
  m.manufacturer = nonempty_line(dmi / "sys_vendor");
  m.model = nonempty_line(dmi / "product_name");
  if (const auto meminfo = platform::read_file(src.proc / "meminfo")) {
    for (const auto& line : common::split_lines(*meminfo)) {
      if (line.rfind("MemTotal:", 0) != 0) continue;
      auto parts = common::split(common::trim(line.substr(9)), ' ');
      if (const auto kb = common::parse_number(parts.empty() ? "" : parts[0])) {
        m.total_ram_gb = common::round_half_even(*kb * 1024.0 / (1024.0 * 1024.0 * 1024.0), 1);
      }
    }
  }
  if (const auto osr = platform::read_file(src.etc / "os-release")) {
    for (const auto& line : common::split_lines(*osr)) {
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      std::string v = common::trim(line.substr(12));
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
      }
      if (!v.empty()) m.os = common::sanitize_utf8(v);
    }
  }
  m.os_version = nonempty_line(src.proc / "sys/kernel/osrelease");
  m.os_build = nonempty_line(src.proc / "sys/kernel/version");
  if (const auto stat = platform::read_file(src.proc / "stat")) {
    for (const auto& line : common::split_lines(*stat)) {
      if (line.rfind("btime ", 0) != 0) continue;
      if (const auto bt = common::parse_int(common::trim(line.substr(6)))) {
        m.last_boot = format_roundtrip(*bt * 1000000);
      }
    }
  }
  m.bios = joined(dmi / "bios_vendor", dmi / "bios_version");
  m.board = joined(dmi / "board_vendor", dmi / "board_name");
  m.collected_at = format_roundtrip(now_us);
  m.days_lookback = event_scoop::DAYS_LOOKBACK;
  return m;
}

CollectOutcome collect_journal(const platform::Runner& runner, const JournalSources& sources,
                               std::int64_t now_us) {
  const std::int64_t start_us = now_us - event_scoop::DAYS_LOOKBACK * kDayMicros;
  const std::int64_t recent_us = now_us - 14 * kDayMicros;
  platform::RunOptions opts;
  opts.timeout = std::chrono::seconds(180);
  const auto res = runner(
      {"journalctl", "--system", "--output=json",
       "--output-fields=PRIORITY,SYSLOG_IDENTIFIER,_COMM,_TRANSPORT,MESSAGE", "--priority=warning",
       fmt::format("--since=@{}", start_us / 1000000), "--reverse", "--no-pager"},
      opts);
  if (!res.started() || res.status == platform::RunResult::Status::timed_out) {
    return {std::nullopt, res.error};
  }
  const std::string out = common::trim(common::sanitize_utf8(res.out));
  const std::string err = common::sanitize_utf8(res.err);
  const int code = res.status == platform::RunResult::Status::exited ? res.exit_code : -1;
  if (out.empty() && code != 0) {
    return {std::nullopt, fmt::format("journalctl não retornou dados (code={}).\n{}", code, err)};
  }

  std::vector<JournalEntry> entries;
  bool parsed_any = false;
  for (const auto& line : common::split_lines(out)) {
    if (common::trim_view(line).empty()) continue;
    const auto j = common::parse_json_object(line);
    if (!j) continue;  // a line cut off by the output cap
    parsed_any = true;
    if (auto e = entry_of(*j); e && e->when_us >= start_us && *e->event.level_num <= 3) {
      entries.push_back(std::move(*e));
    }
  }
  if (!out.empty() && !parsed_any) {
    return {std::nullopt,
            fmt::format("JSON inválido.\nSTDOUT:\n{}\nSTDERR:\n{}",
                        common::cut_codepoints(out, 2000), common::cut_codepoints(err, 1000))};
  }
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const JournalEntry& a, const JournalEntry& b) { return a.when_us > b.when_us; });

  EventCollection c;
  c.machine = linux_machine(sources, now_us);
  for (const auto& e : entries) {
    const auto level = *e.event.level_num;
    if (level <= 2 && c.system_critical_error.size() < 200)
      c.system_critical_error.push_back(e.event);
    // The kernel loads and drives devices, so its errors and warnings stand where Plug and Play
    // reports driver trouble on Windows.
    if (e.from_kernel && level >= 2 && e.when_us >= recent_us && c.kernel_pnp.size() < 80) {
      c.kernel_pnp.push_back(e.event);
    }
  }
  return {std::move(c), ""};
}

}  // namespace orvo::diskevents::detail
