// Reaching a drive through smartctl and reading its logs: the ways to name it, the first JSON
// report that says something about it, and the SmartDiag made of it.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "common/text.h"
#include "diskevents/nvme_win_ioctl.h"
#include "diskevents/smart_logs.h"
#include "diskevents/smart_logs_json.h"

namespace orvo::diskevents {

using common::Json;

namespace detail {

using namespace smartjson;

namespace {

std::optional<std::string> text_field(const Json& dict, std::string_view key) {
  auto s = common::get_string(dict, key);
  if (s && s->empty()) return std::nullopt;
  return s;
}

std::optional<std::filesystem::path> find_smartctl(const SmartToolOptions& options) {
  try {
    return options.smartctl_path ? options.smartctl_path() : smartctl_path();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// smartctl's verdict on its own run: the report's exit status, else the process's.
std::optional<int> exit_status(const Json& report, const platform::RunResult& r) {
  if (auto s = json_integer(nested(report, {"smartctl", "exit_status"})))
    return static_cast<int>(*s);
  if (r.status == platform::RunResult::Status::exited) return r.exit_code;
  return std::nullopt;
}

bool report_says_something(const Json& report, const platform::RunResult& r) {
  for (const char* key :
       {"model_name", "serial_number", "nvme_smart_health_information_log", "ata_smart_attributes",
        "ata_smart_self_test_log", "nvme_self_test_log", "ata_smart_error_log"}) {
    if (nonblank(nested(report, {key}))) return true;
  }
  if (const Json* passed = nested(report, {"smart_status", "passed"}); passed && !passed->is_null())
    return true;
  // Bits 0 and 1 of the exit status mean the command line was refused or the device could not
  // be opened: such a report holds nothing about the drive, and taking it would both hide the
  // other ways of reaching it and show a drive nobody read as one with clean logs.
  const auto status = exit_status(report, r);
  return status && *status >= 0 && *status < 8 && (*status & 3) == 0;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

Json as_device_dict(const StorageDevice& device) { return to_json(device); }

Json as_device_dict(const Json& device) { return device.is_object() ? device : Json::object(); }

std::string device_model(const Json& dict) { return text_field(dict, "model").value_or("Disco"); }

bool is_likely_usb_device(const Json& dict) {
  return is_usb_bus(common::get_string(dict, "protocol"), common::get_string(dict, "interface"),
                    common::get_string(dict, "device_type")) ||
         is_usb_bridge_type(carried_smartctl_type(dict).value_or(""));
}

std::optional<std::string> carried_smartctl_type(const Json& dict) {
  return smartctl_type_of(
      Json{{"type",
            dict.is_object() && dict.contains("smartctl_type") ? dict["smartctl_type"] : Json()}});
}

std::vector<std::string> SmartctlAttempt::command(const std::vector<std::string>& flags) const {
  std::vector<std::string> cmd = head;
  cmd.insert(cmd.end(), flags.begin(), flags.end());
  cmd.push_back(name);
  return cmd;
}

std::vector<SmartctlAttempt> smartctl_open_attempts(const Json& dict,
                                                    const SmartToolOptions& options) {
  const auto exe = find_smartctl(options);
  if (!exe) return {};

  std::vector<std::string> names;
  auto add = [&](std::string name) {
    // The name is the last argument of a command run with administrator rights: one that starts
    // with "-" would be taken as an option, so it cannot name a drive.
    if (name.empty() || name.front() == '-') return;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  if (auto device = common::get_string(dict, "device")) add(common::trim(*device));
  const auto index = json_integer(nested(dict, {"index"}));
  if (index && options.windows && *index >= 0 && *index <= 25) {
    add(fmt::format("/dev/sd{}", static_cast<char>('a' + *index)));
    add(fmt::format("/dev/nvme{}", *index));
    add(fmt::format("/dev/nvme{}n1", *index));
    add(fmt::format("\\\\.\\PhysicalDrive{}", *index));
  } else if (index && !options.windows) {
    // Linux disk numbers count SCSI disks and NVMe controllers apart (see device_index).
    if (*index >= 0 && *index <= 25) {
      add(fmt::format("/dev/sd{}", static_cast<char>('a' + *index)));
    } else if (*index >= kLinuxNvmeIndexBase && *index < kLinuxNvmeIndexBase + 26) {
      add(fmt::format("/dev/nvme{}", *index - kLinuxNvmeIndexBase));
      add(fmt::format("/dev/nvme{}n1", *index - kLinuxNvmeIndexBase));
    }
  }
  if (names.empty()) return {};

  std::string kinds;
  for (const char* key : {"protocol", "interface", "device_type", "source"}) {
    kinds += common::get_string(dict, key).value_or("") + " ";
  }
  const bool nvme = has(common::to_lower(kinds), "nvme");

  const std::string smartctl = path_text(*exe);
  std::vector<SmartctlAttempt> attempts;
  for (const auto& name : names) {
    if (nvme) {
      attempts.push_back({{smartctl, "-d", "nvme"}, name});
      attempts.push_back({{smartctl}, name});
    } else {
      attempts.push_back({{smartctl}, name});
      if (options.windows) attempts.push_back({{smartctl, "-d", "nvme"}, name});
    }
  }
  auto rank = [](const SmartctlAttempt& a) {
    const auto lower = common::to_lower(a.name);
    const int preference = has(lower, "/dev/sd") ? 0 : has(lower, "nvme") ? 1 : 2;
    const int typed = std::find(a.head.begin(), a.head.end(), "-d") != a.head.end() ? 0 : 1;
    return std::pair(preference, typed);
  };
  std::stable_sort(attempts.begin(), attempts.end(),
                   [&](const auto& x, const auto& y) { return rank(x) < rank(y); });

  // The way smartctl reached the drive when it was listed goes first: behind a RAID controller
  // or a USB bridge it is the only way there is.
  if (const auto type = carried_smartctl_type(dict)) {
    attempts.insert(attempts.begin(), SmartctlAttempt{{smartctl, "-d", *type}, names.front()});
  }

  std::vector<SmartctlAttempt> unique;
  std::vector<std::string> seen;
  for (auto& a : attempts) {
    auto key = common::to_lower(common::join(a.command({}), " "));
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    unique.push_back(std::move(a));
  }
  return unique;
}

std::optional<Json> smartctl_json(const Json& dict, const std::vector<std::string>& flags,
                                  const SmartToolOptions& options,
                                  std::chrono::milliseconds timeout) {
  std::vector<std::string> all{"-j"};
  all.insert(all.end(), flags.begin(), flags.end());
  for (const auto& attempt : smartctl_open_attempts(dict, options)) {
    const auto r = run(attempt.command(all), {.timeout = timeout, .runner = options.runner});
    if (!r) continue;
    auto report = load_json(r->out);
    if (!report || !report->is_object()) continue;
    if (report_says_something(*report, *r)) return report;
  }
  return std::nullopt;
}

}  // namespace detail

// ---- Reading the logs.

namespace {

SmartDiag base_diag(const Json& dict) {
  SmartDiag d;
  d.model = detail::device_model(dict);
  d.serial = detail::text_field(dict, "serial");
  d.device = common::get_string(dict, "device");
  return d;
}

CurrentSelfTest brief_current(std::string label) {
  CurrentSelfTest c;
  c.brief = true;
  c.status_pt = std::move(label);
  return c;
}

std::string summary_of(const SmartDiag& d) {
  if (d.current.in_progress) {
    if (d.current.percent) {
      return fmt::format("Firmware testando agora: {} ({}%)", d.current.status_pt,
                         *d.current.percent);
    }
    return "Firmware testando agora: " + d.current.status_pt;
  }
  if (d.selftest_fail_count > 0) {
    return fmt::format("Histórico: {} self-test(s) com falha no log (aviso de inventário).",
                       d.selftest_fail_count);
  }
  if (!d.selftest_entries.empty()) {
    const auto& newest = d.selftest_entries.front();
    return fmt::format("Último self-test: {} ({})", newest.status_pt, newest.kind);
  }
  if (d.error_count > 0) {
    return fmt::format("{} registro(s) no log de erro (histórico).", d.error_count);
  }
  return "Sem erros recentes no log · sem histórico de self-test (comum em alguns NVMe).";
}

}  // namespace

SmartDiag read_smart_diagnostic_logs(const StorageDevice& device, const SmartToolOptions& options) {
  return read_smart_diagnostic_logs(detail::as_device_dict(device), options);
}

SmartDiag read_smart_diagnostic_logs(const Json& device, const SmartToolOptions& options) {
  using detail::integer;
  using detail::nested;
  const Json dict = detail::as_device_dict(device);
  SmartDiag d = base_diag(dict);

  const bool usb = detail::is_likely_usb_device(dict);
  auto report = detail::smartctl_json(
      dict, {"-H", "-c", "-l", "error", "-l", "selftest", "-l", "xselftest"}, options);
  if (!report)
    report = detail::smartctl_json(dict, {"-H", "-l", "error", "-l", "selftest"}, options);
  // Logs read through a bridge are not trusted, unless the drive itself says it is failing: then
  // its logged errors and failed self-tests are the failure's own record.
  const Json* passed = report ? nested(*report, {"smart_status", "passed"}) : nullptr;
  const bool says_failed = passed && passed->is_boolean() && !passed->get<bool>();
  if (usb && !says_failed) {
    d.form = SmartDiag::Form::usb;
    d.usb = true;
    d.summary = "Mídia USB — log SMART / self-test não confiáveis nesta ponte.";
    d.current = brief_current("N/D (USB)");
    return d;
  }
  if (!report) {
    d.form = SmartDiag::Form::no_reading;
    d.summary = !options.windows && !options.elevated
                    ? "Não foi possível ler os logs (requer root)."
                    : "Não foi possível ler os logs (abra o Orvo como administrador ou o disco não "
                      "responde).";
    d.current = brief_current("Sem leitura");
    return d;
  }

  d.form = SmartDiag::Form::reading;
  d.ok = true;
  d.usb = usb;
  d.error_entries = detail::parse_ata_error_entries(*report);
  d.error_count = detail::ata_error_total(*report).value_or(0);
  // Every row of the self-test log is judged; only the listed ones are cut.
  constexpr auto kAllRows = std::numeric_limits<std::size_t>::max();
  auto selftests = detail::parse_ata_selftest_entries(*report, kAllRows);
  if (selftests.empty()) selftests = detail::parse_nvme_selftest_entries(*report, kAllRows);
  d.selftest_fail_count = std::count_if(selftests.begin(), selftests.end(),
                                        [](const SelfTestEntry& e) { return e.failed; });
  if (selftests.size() > detail::kMaxLogRows) selftests.resize(detail::kMaxLogRows);
  d.selftest_entries = std::move(selftests);
  d.current = detail::current_selftest_from_smartctl(*report);

  const Json* nvme_errors = nested(*report, {"nvme_error_information_log"});
  const auto logged =
      integer(nested(*report, {"nvme_smart_health_information_log", "num_err_log_entries"}));
  if (d.error_entries.empty() && nvme_errors && nvme_errors->is_object() && logged && *logged > 0) {
    const auto read = integer(nested(*nvme_errors, {"read"})).value_or(0);
    d.error_entries.push_back(
        {.when_hours = std::nullopt,
         .detail = fmt::format("NVMe Error Log: {} entradas acumuladas (lidas agora: {}). "
                               "Contador histórico — não é FAIL sozinho.",
                               *logged, read),
         .severity = std::nullopt,
         .protocol = "NVMe"});
    d.error_count = *logged;
  }

  // The drive's own total, never less than the rows it still lists.
  d.error_count = std::max(d.error_count, static_cast<std::int64_t>(d.error_entries.size()));
  d.summary = summary_of(d);
  if (!d.serial) d.serial = detail::string_field(*report, {"serial_number"});
  if (passed && passed->is_boolean()) d.smart_passed = passed->get<bool>();
  return d;
}

}  // namespace orvo::diskevents
