#include "engines/ram_prepare.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "common/numbers.h"
#include "common/text.h"
#include "platform/system.h"

namespace orvo::engines {
namespace {

using common::Json;

std::string own_exe_name_lower() {
  return common::to_lower(platform::executable_path().filename().string());
}

bool is_protected(const std::string& key) {
  return PROTECTED_NAMES.count(key) > 0 || key == own_exe_name_lower();
}

std::string display_name(const std::string& raw, long pid) {
  auto n = common::trim(raw);
  return n.empty() ? "pid-" + std::to_string(pid) : n;
}

struct ListedIdentity {
  std::string key;
  std::uint64_t start_time;
};

// The listing runs on background threads that may still be at work while the process ends, so
// what they touch is never destroyed.
std::mutex g_listed_mu;
std::map<long, ListedIdentity>& listed() {
  static auto* m = new std::map<long, ListedIdentity>;  // NOLINT(cppcoreguidelines-owning-memory)
  return *m;
}

double round_to(double v, int nd) { return common::round_half_even(v, nd); }

std::string mb_text(const Json& group) {
  const auto mb = common::get_number(group, "mb");
  return mb ? common::format_fixed(*mb, 0) + " MB" : "?";
}

std::string extra_text(const Json& group) {
  const auto n = common::get_int(group, "count");
  return n && *n > 1 ? " \xC3\x97" + std::to_string(*n) : "";
}

const Json* top_of(const Json& snapshot) {
  if (!snapshot.is_object()) return nullptr;
  return common::get_array(snapshot, "top");
}

// Telegram's HTML mode: "&" first, then the angle brackets.
std::string tg_escape(const std::string& s) {
  return common::replace_all(common::replace_all(common::replace_all(s, "&", "&amp;"), "<", "&lt;"),
                             ">", "&gt;");
}

std::string first_text(const Json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (!obj.is_object() || !obj.contains(k)) continue;
    const auto& v = obj[k];
    if (v.is_null()) continue;
    std::string t = v.is_string() ? v.get<std::string>() : common::dump(v);
    t = common::trim(t);
    if (!t.empty()) return t;
  }
  return {};
}

}  // namespace

// NOLINTNEXTLINE(cppcoreguidelines-owning-memory): never destroyed, see listed()
const std::set<std::string>& SAFE_CLOSE_NAMES =
    *new std::set<std::string>{"zoom.exe",
                               "brave.exe",
                               "opera.exe",
                               "slack.exe",
                               "steam.exe",
                               "teams.exe",
                               "chrome.exe",
                               "msedge.exe",
                               "origin.exe",
                               "vgtray.exe",
                               "discord.exe",
                               "firefox.exe",
                               "spotify.exe",
                               "ms-teams.exe",
                               "eadesktop.exe",
                               "battle.net.exe",
                               "gameoverlayui.exe",
                               "msedgewebview2.exe",
                               "steamwebhelper.exe",
                               "epicgameslauncher.exe",
                               "riotclientservices.exe"};

// NOLINTNEXTLINE(cppcoreguidelines-owning-memory): never destroyed, see listed()
const std::set<std::string>& PROTECTED_NAMES = *new std::set<std::string>{
    "system", "system idle process", "smss.exe", "csrss.exe", "wininit.exe", "winlogon.exe",
    "services.exe", "lsass.exe", "svchost.exe", "dwm.exe", "explorer.exe", "sihost.exe",
    "taskhostw.exe", "fontdrvhost.exe", "runtimebroker.exe", "searchindexer.exe",
    "securityhealthservice.exe", "msmpeng.exe", "avp.exe", "orvovantrex.exe", "orvovantrex",
    // Linux: closing any of these ends the session
    // or the machine's remote access.
    "xorg", "xwayland", "gnome-shell", "kwin_x11", "kwin_wayland", "sway", "weston", "gdm", "gdm3",
    "sddm", "lightdm", "systemd-logind", "login", "agetty", "plasmashell", "xfce4-session",
    "cinnamon", "mate-session", "sshd", "systemd", "dbus-daemon", "dbus-broker", "pulseaudio",
    "pipewire", "pipewire-pulse", "wireplumber"};

void remember_listed_process(const platform::ProcessInfo& p) {
  std::lock_guard lock(g_listed_mu);
  listed()[p.pid] = {common::to_lower(display_name(p.name, p.pid)), p.start_time};
}

std::vector<ConsumerGroup> list_ram_consumers(int limit, double min_mb, const ProcessSource& src) {
  const auto procs = src.list ? src.list() : std::nullopt;
  if (!procs) return {};
  const long own = src.own_pid > 0 ? src.own_pid : platform::current_pid();
  std::vector<ConsumerGroup> groups;
  std::map<std::string, std::size_t> index;
  for (const auto& p : *procs) {
    if (p.pid <= 0 || p.pid == own) continue;
    remember_listed_process(p);
    const auto name = display_name(p.name, p.pid);
    const auto key = common::to_lower(name);
    if (is_protected(key)) continue;
    const double mb = p.rss_bytes ? static_cast<double>(*p.rss_bytes) / 1048576.0 : 0.0;
    if (mb < 1.0) continue;
    const auto it = index.find(key);
    if (it == index.end()) {
      index[key] = groups.size();
      groups.push_back({name, mb, {p.pid}, SAFE_CLOSE_NAMES.count(key) > 0, 1});
    } else {
      auto& g = groups[it->second];
      g.mb += mb;
      g.pids.push_back(p.pid);
      ++g.count;
    }
  }
  std::erase_if(groups, [&](const ConsumerGroup& g) { return g.mb < min_mb; });
  std::stable_sort(groups.begin(), groups.end(),
                   [](const ConsumerGroup& a, const ConsumerGroup& b) { return a.mb > b.mb; });
  if (groups.size() > static_cast<std::size_t>(std::max(1, limit)))
    groups.resize(std::max(1, limit));
  for (auto& g : groups) g.mb = round_to(g.mb, 1);
  return groups;
}

RamConsumerSnapshot snapshot_ram_consumers(int limit, const ProcessSource& src) {
  RamConsumerSnapshot s;
  if (const auto mem = src.memory ? src.memory() : std::nullopt; mem && mem->total_bytes > 0) {
    constexpr double kGiB = 1073741824.0;
    s.free_gb = round_to(static_cast<double>(mem->available_bytes) / kGiB, 2);
    s.total_gb = round_to(static_cast<double>(mem->total_bytes) / kGiB, 2);
    const double used =
        static_cast<double>(mem->total_bytes - std::min(mem->available_bytes, mem->total_bytes));
    s.used_percent = round_to(used * 100.0 / static_cast<double>(mem->total_bytes), 1);
  }
  s.top = list_ram_consumers(limit, 30.0, src);
  return s;
}

std::string format_consumers_plain(const Json& snapshot, int max_items) {
  const Json* top = top_of(snapshot);
  if (!top) return {};
  std::vector<std::string> lines;
  int i = 0;
  for (const auto& g : *top) {
    if (++i > max_items) break;
    if (!g.is_object()) continue;
    const auto name = common::get_string(g, "name").value_or("");
    lines.push_back(std::to_string(i) + ". " + name + extra_text(g) + " \xC2\xB7 " + mb_text(g));
  }
  return common::join(lines, "\n");
}

std::vector<std::string> format_consumers_telegram(const Json& snapshot, int max_items) {
  const Json* top = top_of(snapshot);
  if (!top || top->empty()) return {};
  std::string head = "Apps em mem\xC3\xB3ria (antes do stress)";
  const auto free_gb = common::get_number(snapshot, "free_gb");
  const auto used = common::get_number(snapshot, "used_percent");
  if (free_gb && used) {
    head += " \xC2\xB7 livre " + common::format_fixed(*free_gb, 1) + " GB (" +
            common::format_fixed(*used, 0) + "% em uso)";
  }
  std::vector<std::string> lines{"<b>" + head + "</b>"};
  int i = 0;
  for (const auto& g : *top) {
    if (i++ >= max_items) break;
    if (!g.is_object()) continue;
    auto name = common::get_string(g, "name").value_or("");
    name = common::replace_all(common::replace_all(name, "<", ""), ">", "");
    // Escaped after the cut: Telegram's HTML mode rejects a bare "&".
    name = tg_escape(common::cut_codepoints(name, 40));
    lines.push_back("\xE2\x80\xA2 " + name + extra_text(g) + " \xE2\x80\x94 " + mb_text(g));
  }
  return lines;
}

std::string format_consumers_standalone_message(const Json& snapshot, const Json& identity,
                                                const std::string& operator_name, int max_items) {
  std::vector<std::string> lines{"<b>Orvo Vantrex \xC2\xB7 Apps em mem\xC3\xB3ria</b>"};
  if (identity.is_object()) {
    std::vector<std::string> parts;
    for (const auto& t : {first_text(identity, {"model", "system_model"}),
                          first_text(identity, {"serial", "serial_number"}),
                          first_text(identity, {"hostname", "host"})}) {
      if (!t.empty()) parts.push_back(t);
    }
    if (!parts.empty()) {
      lines.push_back("\xE2\x80\xA2 " +
                      tg_escape(common::cut_codepoints(common::join(parts, " \xC2\xB7 "), 120)));
    }
  }
  const auto op = common::trim(operator_name);
  if (!op.empty()) {
    lines.push_back("\xE2\x80\xA2 Operador: " + tg_escape(common::cut_codepoints(op, 80)));
  }
  lines.emplace_back();
  const auto tg = format_consumers_telegram(snapshot, max_items);
  if (tg.empty()) {
    lines.emplace_back("Nenhum consumidor grande listado.");
  } else {
    lines.insert(lines.end(), tg.begin(), tg.end());
  }
  lines.emplace_back();
  lines.emplace_back("<i>Enviado ao abrir Preparar RAM (antes do stress).</i>");
  return common::cut_codepoints(common::join(lines, "\n"), 3900);
}

RamCloseResult terminate_by_pids(const Json& pids, double timeout_s) {
  RamCloseResult r;
  if (!pids.is_array()) return r;
  const long own = platform::current_pid();
  std::set<long> handled;
  auto fail = [&](const std::string& text) { r.failed.push_back(text); };
  for (const auto& item : pids) {
    if (!item.is_number_integer() && !item.is_number_unsigned()) continue;
    const long pid = item.get<long>();
    if (pid <= 0 || pid == own || !handled.insert(pid).second) continue;
    const auto info = platform::process_info(pid);
    const std::string pid_text = "pid " + std::to_string(pid) + ": ";
    if (!info) {
      fail(pid_text + "processo não existe mais");
      continue;
    }
    const auto name = display_name(info->name, pid);
    const auto key = common::to_lower(name);
    if (is_protected(key)) {
      fail(name + " (protegido)");
      continue;
    }
    // The id must still name the process that was listed: ids are reused.
    std::optional<ListedIdentity> seen;
    {
      std::lock_guard lock(g_listed_mu);
      if (const auto it = listed().find(pid); it != listed().end()) seen = it->second;
    }
    if (!seen) {
      fail(pid_text + "processo não estava na lista");
      continue;
    }
    if (seen->key != key || seen->start_time != info->start_time) {
      fail(pid_text + "o id agora pertence a outro processo");
      continue;
    }
    if (const auto err = platform::terminate_process(pid); !err.empty()) {
      fail(pid_text + err);
      continue;
    }
    if (!platform::wait_process_exit(pid, timeout_s)) platform::kill_process(pid);
    r.closed.push_back(name + " (" + std::to_string(pid) + ")");
  }
  r.closed_n = static_cast<int>(r.closed.size());
  r.failed_n = static_cast<int>(r.failed.size());
  return r;
}

}  // namespace orvo::engines
