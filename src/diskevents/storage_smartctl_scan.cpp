// smartctl's place and its drive enumeration: the scan, the Windows candidate names per disk
// number, the attempts per entry and the collapse of several readings of one drive.
#include <algorithm>
#include <set>

#include "common/text.h"
#include "diskevents/storage.h"
#include "platform/files.h"
#include "platform/system.h"

namespace orvo::diskevents::detail {
namespace fs = std::filesystem;

// ---- Finding the program.

std::optional<fs::path> smartctl_path(runtime::ToolLocator& tools,
                                      const platform::CompanionPolicy& companions) {
  const std::string exe = runtime::smartctl_exe();
  std::set<std::string> examined;
  // origin empty: one of the program's own folders, whose packaged copy runs elevated as the
  // program itself does.
  const auto take = [&](const fs::path& c, std::string_view origin) -> std::optional<fs::path> {
    std::error_code ec;
    auto key = fs::weakly_canonical(fs::absolute(c, ec), ec).string();
    if (platform::kIsWindows) key = common::to_lower(key);
    if (!examined.insert(key).second || !platform::is_file(c)) return std::nullopt;
    if (origin.empty() && (!companions.elevated || tools.may_run_elevated(c))) return c;
    return companions.admit(c, origin.empty() ? "pasta de ferramentas" : origin);
  };
  for (const auto& rel : {fs::path(exe), fs::path("tools") / exe,
                          fs::path("tools") / "smartmontools" / "bin" / exe}) {
    if (auto p = take(resource_path(rel, tools), {})) return p;
  }
  // Passed-over PATH copies are told only when the search gets this far.
  auto on_path = platform::find_companion("smartctl.exe", companions);
  if (!on_path) on_path = platform::find_companion("smartctl", companions);
  if (on_path) {
    if (auto p = take(*on_path, "PATH")) return p;
  }
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    const auto dir = platform::get_env(var);
    if (!dir || dir->empty()) continue;
    for (const auto& c :
         {fs::path(*dir) / "smartmontools" / "bin" / exe, fs::path(*dir) / "smartmontools" / exe}) {
      if (auto p = take(c, var)) return p;
    }
  }
  return std::nullopt;
}

// ---- Enumerating drives.

namespace {

struct Entry {
  std::string name;
  std::optional<std::string> type;
};

std::vector<Entry> scan(const fs::path& exe, const RunOptions& run_options) {
  for (const char* mode : {"--scan-open", "--scan"}) {
    const auto r = run({exe.string(), mode, "-j"}, run_options);
    if (!r) continue;
    const auto doc = load_json(r->out);
    if (!doc || !doc->is_object()) continue;
    const Json* devices = nested(*doc, {"devices"});
    if (!devices || !devices->is_array()) continue;
    std::vector<Entry> out;
    bool any_object = false;
    for (const auto& e : *devices) {
      if (!e.is_object()) continue;
      any_object = true;
      const Json* name = nested(e, {"name"});
      if (!name || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
      const Json* type = nested(e, {"type"});
      out.push_back({name->get<std::string>(), type && type->is_string()
                                                   ? std::optional(type->get<std::string>())
                                                   : std::nullopt});
    }
    if (any_object) return out;
  }
  return {};
}

std::vector<Entry> windows_candidates(const DiskIndices& disk_indices) {
  std::vector<std::int64_t> numbers;
  for (const auto& i : disk_indices) {
    if (i && numbers.size() < 8) numbers.push_back(*i);
  }
  if (numbers.empty()) numbers.push_back(0);
  std::vector<Entry> out;
  for (const auto i : numbers) {
    const char letter = (i >= 0 && i < 26) ? static_cast<char>('a' + i) : 'a';
    const std::string sd = std::string("/dev/sd") + letter;
    const std::string nvme = "/dev/nvme" + std::to_string(i);
    out.push_back({sd, "nvme"});
    out.push_back({sd, std::nullopt});
    out.push_back({nvme, "nvme"});
    out.push_back({nvme + "n1", "nvme"});
  }
  return out;
}

bool has_content(const Json& report) {
  for (const char* key : {"model_name", "product", "serial_number", "nvme_total_capacity",
                          "nvme_smart_health_information_log", "ata_smart_attributes"}) {
    if (report.contains(key)) return true;
  }
  return nested(report, {"user_capacity", "bytes"}) != nullptr ||
         nested(report, {"smart_status", "passed"}) != nullptr;
}

std::optional<Json> read_entry(const fs::path& exe, const Entry& e,
                               const SmartctlOptions& options) {
  std::vector<std::vector<std::string>> attempts;
  if (e.type) attempts.push_back({exe.string(), "-aj", "-d", *e.type, e.name});
  attempts.push_back({exe.string(), "-aj", e.name});
  if (options.windows && !e.type &&
      common::ascii_lower(e.name).find("physicaldrive") == std::string::npos) {
    attempts.push_back({exe.string(), "-aj", "-d", "nvme", e.name});
  }
  for (const auto& argv : attempts) {
    const auto r = run(argv, options.run);
    if (!r) continue;
    auto doc = load_json(r->out);
    if (doc && doc->is_object() && has_content(*doc)) return doc;
  }
  return std::nullopt;
}

bool worth_keeping(const StorageDevice& d) {
  return (d.model && !d.model->empty()) || (d.serial && !d.serial->empty()) ||
         (d.capacity_gb && *d.capacity_gb != 0.0) || d.health_remaining_percent ||
         d.power_on_hours || d.media_errors;
}

// Readings of one drive under several names collapse into one. A known serial is part of the
// drive's identity: two different serials are two drives even with equal numbers or models.
bool same_drive(const StorageDevice& a, const StorageDevice& b) {
  const auto sa = normalized_serial(a.serial), sb = normalized_serial(b.serial);
  if (!sa.empty() && !sb.empty()) return sa == sb;
  if (a.index && b.index && *a.index == *b.index) return true;
  return a.model && !a.model->empty() && a.model == b.model && a.capacity_gb == b.capacity_gb;
}

int completeness(const StorageDevice& d) {
  return int(d.health_remaining_percent.has_value()) + int(d.power_on_hours.has_value()) +
         int(d.media_errors.has_value()) + int(d.temperature_c.has_value());
}

}  // namespace

std::vector<StorageDevice> list_from_smartctl(const fs::path& executable,
                                              const DiskIndices& disk_indices,
                                              const SmartctlOptions& options) {
  auto entries = scan(executable, options.run);
  if (options.windows) {
    const auto extra = windows_candidates(disk_indices);
    entries.insert(entries.end(), extra.begin(), extra.end());
  }
  std::vector<StorageDevice> kept;
  std::set<std::string> read;
  for (const auto& e : entries) {
    if (e.name.empty()) continue;
    std::string key = e.name + "|" + e.type.value_or("");
    if (options.windows) key = common::to_lower(key);
    if (!read.insert(key).second) continue;
    const auto report = read_entry(executable, e, options);
    if (!report) continue;
    auto dev = smartctl_device(*report, e.name, options.windows);
    if (!worth_keeping(dev)) continue;
    const auto match = std::find_if(kept.begin(), kept.end(),
                                    [&](const StorageDevice& k) { return same_drive(k, dev); });
    if (match == kept.end()) {
      kept.push_back(std::move(dev));
    } else if (completeness(dev) >= completeness(*match)) {
      *match = std::move(dev);
    }
  }
  return kept;
}

}  // namespace orvo::diskevents::detail
