#include "diskevents/storage.h"

#include <cmath>
#include <limits>

#include "common/numbers.h"
#include "common/text.h"

namespace orvo::diskevents {
namespace fs = std::filesystem;
using common::Json;

namespace {

template <typename T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Json to_json(const StorageDevice& d) {
  Json j = Json::object();
  j["device"] = d.device;
  j["index"] = opt(d.index);
  j["model"] = opt(d.model);
  j["serial"] = opt(d.serial);
  j["firmware"] = opt(d.firmware);
  j["protocol"] = opt(d.protocol);
  j["interface"] = opt(d.interface_);
  j["device_type"] = opt(d.device_type);
  j["capacity_gb"] = opt(d.capacity_gb);
  j["smart_passed"] = opt(d.smart_passed);
  j["health_remaining_percent"] = opt(d.health_remaining_percent);
  j["wear_percent"] = opt(d.wear_percent);
  j["available_spare_percent"] = opt(d.available_spare_percent);
  j["temperature_c"] = opt(d.temperature_c);
  j["power_on_hours"] = opt(d.power_on_hours);
  j["power_cycles"] = opt(d.power_cycles);
  j["unsafe_shutdowns"] = opt(d.unsafe_shutdowns);
  j["media_errors"] = opt(d.media_errors);
  j["data_integrity_errors"] = opt(d.data_integrity_errors);
  j["reallocated_sectors"] = opt(d.reallocated_sectors);
  j["pending_sectors"] = opt(d.pending_sectors);
  j["bytes_read"] = opt(d.bytes_read);
  j["bytes_written"] = opt(d.bytes_written);
  j["source"] = d.source;
  return j;
}

StorageDevice storage_device_from_json(const Json& j) {
  using common::get_bool;
  using common::get_int;
  using common::get_number;
  using common::get_string;
  StorageDevice d;
  if (!j.is_object()) return d;
  d.device = get_string(j, "device").value_or("");
  d.index = get_int(j, "index");
  d.model = get_string(j, "model");
  d.serial = get_string(j, "serial");
  d.firmware = get_string(j, "firmware");
  d.protocol = get_string(j, "protocol");
  d.interface_ = get_string(j, "interface");
  d.device_type = get_string(j, "device_type");
  d.capacity_gb = get_number(j, "capacity_gb");
  d.smart_passed = get_bool(j, "smart_passed");
  d.health_remaining_percent = get_number(j, "health_remaining_percent");
  d.wear_percent = get_number(j, "wear_percent");
  d.available_spare_percent = get_number(j, "available_spare_percent");
  d.temperature_c = get_number(j, "temperature_c");
  d.power_on_hours = get_int(j, "power_on_hours");
  d.power_cycles = get_int(j, "power_cycles");
  d.unsafe_shutdowns = get_int(j, "unsafe_shutdowns");
  d.media_errors = get_int(j, "media_errors");
  d.data_integrity_errors = get_int(j, "data_integrity_errors");
  d.reallocated_sectors = get_int(j, "reallocated_sectors");
  d.pending_sectors = get_int(j, "pending_sectors");
  d.bytes_read = get_int(j, "bytes_read");
  d.bytes_written = get_int(j, "bytes_written");
  d.source = get_string(j, "source").value_or("unknown");
  return d;
}

namespace detail {

// ---- Loosely typed JSON.

std::optional<double> number(const Json& value) {
  if (value.is_number()) {
    const double d = value.get<double>();
    return std::isnan(d) ? std::nullopt : std::optional<double>(d);
  }
  if (value.is_string()) return common::parse_number(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> number(const Json* value) { return value ? number(*value) : std::nullopt; }

std::optional<std::int64_t> integer(const Json& value) {
  // Whole JSON numbers are taken exactly; the detour through a real would round big counters.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  const auto d = number(value);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  const double t = std::trunc(*d);
  if (t < -9.2e18 || t > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> integer(const Json* value) {
  return value ? integer(*value) : std::nullopt;
}

const Json* first(const Json& mapping, std::initializer_list<std::string_view> keys) {
  if (!mapping.is_object()) return nullptr;
  for (const auto key : keys) {
    const auto it = mapping.find(std::string(key));
    if (it == mapping.end() || it->is_null()) continue;
    if (it->is_string() && it->get_ref<const std::string&>().empty()) continue;
    return &*it;
  }
  return nullptr;
}

const Json* nested(const Json& mapping, std::initializer_list<std::string_view> keys) {
  const Json* cur = &mapping;
  for (const auto key : keys) {
    if (!cur->is_object()) return nullptr;
    const auto it = cur->find(std::string(key));
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::optional<std::string> text_of(const Json* value) {
  if (!value || value->is_null() || value->is_object() || value->is_array()) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  return common::dump(*value);
}

// ---- Child processes.

std::optional<platform::RunResult> run(const std::vector<std::string>& command,
                                       const RunOptions& options) {
  if (command.empty() || !options.runner) return std::nullopt;
  platform::RunOptions ro;
  ro.timeout = options.timeout;
  platform::RunResult r;
  try {
    r = options.runner(command, ro);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!r.started() || r.status == platform::RunResult::Status::timed_out) return std::nullopt;
  r.out = common::sanitize_utf8(r.out);
  r.err = common::sanitize_utf8(r.err);
  return r;
}

namespace {

// The end of the JSON value that starts at `start` (an opening bracket), found by matching
// brackets outside strings; npos when the text ends first.
std::size_t value_end(std::string_view text, std::size_t start) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

std::optional<Json> value_at(std::string_view text, char opener) {
  const auto start = text.find(opener);
  if (start == std::string_view::npos) return std::nullopt;
  const auto end = value_end(text, start);
  if (end == std::string_view::npos) return std::nullopt;
  return common::parse_json(text.substr(start, end - start));
}

}  // namespace

std::optional<Json> load_json(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return std::nullopt;
  text.remove_prefix(b);
  if (auto j = value_at(text, '{')) return j;
  return value_at(text, '[');
}

std::string normalized_serial(const std::optional<std::string>& serial) {
  return serial ? common::to_lower(common::trim(*serial)) : std::string();
}

}  // namespace detail

// ---- Companion files.

fs::path resource_path(const fs::path& relative, runtime::ToolLocator& tools) {
  std::vector<fs::path> bases;
  try {
    tools.ensure_tools_cached();
    bases = tools.search_roots();
  } catch (const std::exception&) {
    bases.clear();
  }
  if (bases.empty()) {
    bases.push_back(tools.app_dir());
    if (tools.bundle_dir()) bases.push_back(*tools.bundle_dir());
  }
  auto resolved = [&](const fs::path& base) {
    std::error_code ec;
    const auto p = fs::weakly_canonical(fs::absolute(base / relative, ec), ec);
    return ec ? base / relative : p;
  };
  for (const auto& base : bases) {
    const auto p = resolved(base);
    std::error_code ec;
    if (fs::exists(p, ec)) return p;
  }
  return resolved(bases.front());
}

}  // namespace orvo::diskevents
