// smartctl's JSON report turned into a StorageDevice with the same meaning of every field
// whatever the protocol, and the small rules other storage modules share (USB test, disk
// numbers of device names, temperatures).
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numbers.h"
#include "common/regex.h"
#include "common/text.h"
#include "diskevents/storage.h"

namespace orvo::diskevents::detail {

namespace {

double clamp_percent(double v) { return std::clamp(v, 0.0, 100.0); }

std::optional<double> capacity_gb(std::optional<double> bytes) {
  if (!bytes) return std::nullopt;
  return common::round_half_even(*bytes / 1e9, 3);
}

// Bytes from a count of units; absent when the product leaves 64 bits.
std::optional<std::int64_t> times(std::optional<std::int64_t> count, std::int64_t unit) {
  if (!count || *count < 0) return std::nullopt;
  if (*count > std::numeric_limits<std::int64_t>::max() / unit) return std::nullopt;
  return *count * unit;
}

bool nonempty_object(const Json* j) { return j && j->is_object() && !j->empty(); }

std::optional<std::int64_t> bijective_letters(std::string_view letters) {
  std::int64_t n = 0;
  for (const char c : letters) {
    n = n * 26 + (c - 'a' + 1);
    if (n > kLinuxIndexFamilySize) return std::nullopt;
  }
  return n - 1;
}

}  // namespace

// ---- Shared rules.

bool is_usb_bus(const std::optional<std::string>& protocol,
                const std::optional<std::string>& interface_,
                const std::optional<std::string>& bus) {
  const auto joined = common::to_lower(protocol.value_or("") + " " + interface_.value_or("") + " " +
                                       bus.value_or(""));
  for (const char* needle : {"usb", "uas", "removable"}) {
    if (joined.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool is_usb_bridge_type(std::string_view smartctl_type) {
  const auto t = common::ascii_lower(smartctl_type);
  return t.rfind("usb", 0) == 0 || t.rfind("snt", 0) == 0;
}

std::optional<std::string> smartctl_type_of(const Json& device) {
  // The type goes back to smartctl as an option value of a command run with administrator
  // rights, so only the spelling smartctl's own types have is taken.
  static const common::Regex spelling(R"([a-z0-9][a-z0-9,+/#_.]{0,63})");
  const auto type = scalar_text(nested(device, {"type"}));
  if (!type || !spelling.full_match(*type)) return std::nullopt;
  return type;
}

std::optional<std::int64_t> linux_disk_index(std::string_view device) {
  static const common::Regex re(
      R"(^(?:/dev/)?(?:(sd)([a-z]+)|(nvme)(\d+)(?:n\d+)?|(vd)([a-z]+)|(mmcblk)(\d+))$)");
  const auto m = re.full_match(common::ascii_lower(device));
  if (!m) return std::nullopt;
  auto family = [&](std::size_t group, std::int64_t base,
                    std::optional<std::int64_t> n) -> std::optional<std::int64_t> {
    if (!m->has(group)) return std::nullopt;
    if (!n || *n < 0 || *n >= kLinuxIndexFamilySize) return std::nullopt;
    return base + *n;
  };
  auto digits = [](const std::string& s) -> std::optional<std::int64_t> {
    if (s.size() > 6) return std::nullopt;
    return common::parse_int(s);
  };
  if (m->has(1)) return family(1, 0, bijective_letters((*m)[2]));
  if (m->has(3)) return family(3, kLinuxNvmeIndexBase, digits((*m)[4]));
  if (m->has(5)) return family(5, 2 * kLinuxIndexFamilySize, bijective_letters((*m)[6]));
  if (m->has(7)) return family(7, 3 * kLinuxIndexFamilySize, digits((*m)[8]));
  return std::nullopt;
}

std::optional<std::int64_t> device_index(std::string_view device, const Json& fallback,
                                         bool windows) {
  if (auto n = integer(fallback)) return n;
  if (!windows) return linux_disk_index(device);
  const auto name = common::replace_all(common::ascii_lower(device), "\\", "/");
  auto all_digits_after = [&](std::size_t pos) -> std::optional<std::int64_t> {
    std::string d;
    for (std::size_t i = pos; i < name.size(); ++i) {
      if (name[i] >= '0' && name[i] <= '9') d += name[i];
    }
    if (d.empty() || d.size() > 18) return std::nullopt;
    return common::parse_int(d);
  };
  if (const auto p = name.rfind("/dev/sd"); p != std::string::npos) {
    const auto rest = std::string_view(name).substr(p + 7);
    if (rest.size() == 1 && rest[0] >= 'a' && rest[0] <= 'z') return rest[0] - 'a';
  }
  if (const auto p = name.rfind("physicaldrive"); p != std::string::npos) {
    if (auto n = all_digits_after(p + 13)) return n;
  }
  static const common::Regex ns(R"(nvme(\d{1,18})n\d+$)");
  if (const auto m = ns.find(name)) return common::parse_int((*m)[1]);
  std::size_t b = name.size();
  while (b > 0 && name[b - 1] >= '0' && name[b - 1] <= '9') --b;
  if (b == name.size() || name.size() - b > 18) return std::nullopt;
  return common::parse_int(std::string_view(name).substr(b));
}

std::optional<double> normalize_temperature_c(const Json& value) {
  auto t = number_or_numeric_text(value);
  if (!t) return std::nullopt;
  if (*t >= 200) *t -= 273.15;
  if (*t < -40 || *t > 150) return std::nullopt;
  return t;
}

// ---- Attributes.

AttributeTable attribute_table(const Json& report) {
  AttributeTable table;
  const Json* rows = nested(report, {"ata_smart_attributes", "table"});
  if (!rows || !rows->is_array()) return table;
  for (const auto& row : *rows) {
    if (!row.is_object()) continue;
    const auto it = row.find("id");
    if (it == row.end() || !it->is_number_integer()) continue;
    if (const auto id = integer(*it)) table[*id] = &row;
  }
  return table;
}

std::optional<std::int64_t> attribute_raw(const AttributeTable& attributes,
                                          std::initializer_list<std::int64_t> ids) {
  for (const auto id : ids) {
    const auto it = attributes.find(id);
    if (it == attributes.end() || !it->second || it->second->empty()) continue;
    const Json* raw = nested(*it->second, {"raw"});
    if (!raw) continue;
    if (raw->is_object()) raw = nested(*raw, {"value"});
    if (!raw) continue;
    if (auto n = integer(*raw)) return n;
    if (raw->is_string()) {
      // "36 (Min/Max 20/45)": the figure before the first blank or bracket.
      const auto words = common::split(common::trim(raw->get_ref<const std::string&>()), ' ');
      if (words.empty()) continue;
      const auto head = common::trim(words.front().substr(0, words.front().find('(')));
      if (auto n = integer(Json(head))) return n;
    }
  }
  return std::nullopt;
}

// ---- One report.

namespace {

const Json& null_json() {
  static const Json kNull;
  return kNull;
}

// What every phase of reading a report looks at: its parts, the drive's name and bus, and
// whether it speaks NVMe.
struct ReportView {
  const Json& report;
  const Json& device;    // null unless an object
  const Json* nvme_log;  // absent unless an object
  const Json& log;       // the NVMe log, else null, so lookups in it simply find nothing
  AttributeTable attrs;
  std::string name;
  std::optional<std::string> protocol;
  std::optional<std::string> interface_;
  bool nvme = false;
};

const Json* nvme_log_of(const Json& report) {
  const Json* log = nested(report, {"nvme_smart_health_information_log"});
  return log && log->is_object() ? log : nullptr;
}

const Json& device_of(const Json& report) {
  return report.contains("device") && report["device"].is_object() ? report["device"] : null_json();
}

// An NVMe log with content settles it; otherwise the most specific name of the bus does.
bool speaks_nvme(const Json* nvme_log, const std::string& name,
                 const std::optional<std::string>& protocol,
                 const std::optional<std::string>& interface_) {
  if (nonempty_object(nvme_log)) return true;
  std::string kind = name;
  if (interface_ && !interface_->empty()) {
    kind = *interface_;
  } else if (protocol && !protocol->empty()) {
    kind = *protocol;
  }
  return common::ascii_lower(kind).find("nvme") != std::string::npos;
}

ReportView view_of(const Json& report, const std::string& requested) {
  const Json* nvme_log = nvme_log_of(report);
  const Json& device = device_of(report);
  std::string name = requested;
  if (const auto n = scalar_text(first(device, {"name", "info_name"})); n && !n->empty()) name = *n;
  auto protocol = scalar_text(nested(report, {"transport_protocol"}));
  auto interface_ = scalar_text(first(device, {"protocol", "type"}));
  const bool nvme = speaks_nvme(nvme_log, name, protocol, interface_);
  return ReportView{report,
                    device,
                    nvme_log,
                    nvme_log ? *nvme_log : null_json(),
                    attribute_table(report),
                    std::move(name),
                    std::move(protocol),
                    std::move(interface_),
                    nvme};
}

std::optional<std::string> device_type_of(const ReportView& r) {
  if (r.nvme) return "NVMe";
  const auto rr = number_or_numeric_text(nested(r.report, {"rotation_rate"}));
  if (rr && *rr == 0) return "SSD";
  if (const Json* ssd = nested(r.report, {"solid_state_device"});
      ssd && ssd->is_boolean() && ssd->get<bool>()) {
    return "SSD";
  }
  if (rr && *rr > 0) return "HDD";
  return std::nullopt;
}

std::optional<double> capacity_of(const ReportView& r) {
  auto bytes = number_or_numeric_text(nested(r.report, {"user_capacity", "bytes"}));
  if (!bytes) bytes = number_or_numeric_text(nested(r.report, {"nvme_total_capacity"}));
  return capacity_gb(bytes);
}

// Uncorrected read, write and verify errors of a SCSI drive's error counter log; absent without
// the log.
std::optional<std::int64_t> scsi_uncorrected_errors(const ReportView& r) {
  const Json* log = nested(r.report, {"scsi_error_counter_log"});
  if (!log || !log->is_object()) return std::nullopt;
  std::int64_t total = 0;
  bool counted = false;
  for (const char* kind : {"read", "write", "verify"}) {
    const auto n = integer(nested(*log, {kind, "total_uncorrected_errors"}));
    if (!n || *n < 0) continue;
    if (__builtin_add_overflow(total, *n, &total)) return std::nullopt;
    counted = true;
  }
  return counted ? std::optional(total) : std::nullopt;
}

// The overall verdict; an NVMe drive without one is judged by its critical-warning bits. A SCSI
// drive keeps no attribute thresholds, so its health status only speaks for its exceptions page:
// errors it could not correct, in its own counter log, are its failure.
std::optional<bool> smart_passed_of(const ReportView& r) {
  if (const Json* passed = nested(r.report, {"smart_status", "passed"});
      passed && passed->is_boolean()) {
    const auto uncorrected = scsi_uncorrected_errors(r);
    return passed->get<bool>() && !(uncorrected && *uncorrected > 0);
  }
  if (r.nvme_log) {
    if (const auto cw = integer(nested(r.log, {"critical_warning"}))) return *cw == 0;
  }
  return std::nullopt;
}

bool named_for(const Json& attribute, std::initializer_list<const char*> words) {
  const auto label = common::to_lower(scalar_text(nested(attribute, {"name"})).value_or(""));
  return std::any_of(words.begin(), words.end(),
                     [&](const char* w) { return label.find(w) != std::string::npos; });
}

// An attribute whose name states endurance left or used. The drive database calls numbers it
// cannot tell apart "Unknown_SSD_Attribute": that name states nothing, whatever it contains.
bool names_endurance(const Json& attribute) {
  const auto label = common::to_lower(scalar_text(nested(attribute, {"name"})).value_or(""));
  if (label.starts_with("unknown")) return false;
  return named_for(attribute, {"life", "remaining", "wear", "endurance"});
}

// Life left of an ATA SSD. Makers put it under different attribute numbers: an attribute whose
// name states its meaning wins; 231 and 233 count even unnamed, the first one met. Samsung's 177
// and the percentage some controllers keep raw in 169 count only under their own names, because
// other makers use those numbers for erase counts, whose normalised value never moves.
std::optional<double> ata_life_left(const AttributeTable& attrs) {
  std::optional<double> life_left;
  for (const std::int64_t id : {202, 231, 233, 169, 177, 245}) {
    const auto it = attrs.find(id);
    if (it == attrs.end()) continue;
    const Json& a = *it->second;
    const auto value = number_or_numeric_text(nested(a, {"value"}));
    if (id == 169) {
      const auto raw = attribute_raw(attrs, {169});
      if (named_for(a, {"remaining_lifetime"}) && raw && *raw >= 0 && *raw <= 100)
        return static_cast<double>(*raw);
      continue;
    }
    if (id == 177) {
      if (named_for(a, {"wear_leveling"}) && value) return value;
      continue;
    }
    if (names_endurance(a) && value) return value;
    if ((id == 231 || id == 233) && !life_left && value) life_left = value;
  }
  return life_left;
}

void read_wear(const ReportView& r, StorageDevice& d) {
  if (r.nvme) {
    if (const auto used = number_or_numeric_text(nested(r.log, {"percentage_used"}))) {
      d.wear_percent = clamp_percent(*used);
      d.health_remaining_percent = clamp_percent(100.0 - *d.wear_percent);
    }
    d.available_spare_percent = number_or_numeric_text(nested(r.log, {"available_spare"}));
  } else if (const auto life_left = ata_life_left(r.attrs)) {
    d.health_remaining_percent = clamp_percent(*life_left);
    d.wear_percent = clamp_percent(100.0 - *d.health_remaining_percent);
  }
}

// The first plausible reading, most direct source first.
std::optional<double> temperature_of(const ReportView& r) {
  std::vector<Json> temps;
  if (const Json* t = nested(r.report, {"temperature", "current"})) temps.push_back(*t);
  if (const Json* t = nested(r.log, {"temperature"})) temps.push_back(*t);
  if (const Json* sensors = nested(r.report, {"temperature", "sensors"});
      sensors && sensors->is_array()) {
    for (const auto& s : *sensors) {
      if (const Json* v = first(s, {"value", "temperature"})) temps.push_back(*v);
    }
  }
  if (!r.nvme) {
    for (const std::int64_t id : {194, 190}) {
      if (const auto raw = attribute_raw(r.attrs, {id})) temps.push_back(*raw);
    }
  }
  for (const auto& t : temps) {
    if (auto c = normalize_temperature_c(t)) return c;
  }
  return std::nullopt;
}

// The logical sector size lifetime LBA counters count in; 512 unless the report says otherwise.
std::int64_t logical_sector_bytes(const ReportView& r) {
  const auto size = integer(nested(r.report, {"logical_block_size"}));
  return size && *size >= 512 && *size <= 65536 ? *size : 512;
}

// Bytes of a lifetime read or written counter (241, 242) in the unit its attribute name states:
// sectors for "Total_LBAs_Written", 32 MiB for "Host_Writes_32MiB", GiB for
// "Lifetime_Writes_GiB". A name that states no unit gives no figure rather than a guess.
std::optional<std::int64_t> counter_bytes(const ReportView& r, std::int64_t id) {
  const auto it = r.attrs.find(id);
  if (it == r.attrs.end()) return std::nullopt;
  const auto count = attribute_raw(r.attrs, {id});
  const auto name = common::ascii_lower(scalar_text(nested(*it->second, {"name"})).value_or(""));
  static const common::Regex lba(R"((?:^|_)(?:total_)?(?:lbas?|sectors?)(?:_|$))");
  static const common::Regex unit(R"((?:^|_)(\d{0,4})([kmgtp])(i?)b(?:_|$))");
  if (lba.search(name)) return times(count, logical_sector_bytes(r));
  const auto m = unit.find(name);
  if (!m) return std::nullopt;
  const std::int64_t base = (*m)[3].empty() ? 1000 : 1024;
  std::int64_t bytes = (*m)[1].empty() ? 1 : common::parse_int((*m)[1]).value_or(0);
  if (bytes < 1) return std::nullopt;
  for (const char* p = "kmgtp"; *p; ++p) {
    if (__builtin_mul_overflow(bytes, base, &bytes)) return std::nullopt;
    if (*p == (*m)[2][0]) break;
  }
  return times(count, bytes);
}

// NVMe counts data in units of 1000 sectors.
void read_usage(const ReportView& r, StorageDevice& d) {
  d.power_on_hours = integer(nested(r.report, {"power_on_time", "hours"}));
  if (!d.power_on_hours) d.power_on_hours = integer(nested(r.log, {"power_on_hours"}));
  if (!d.power_on_hours) d.power_on_hours = attribute_raw(r.attrs, {9});

  if (const auto units = integer(nested(r.log, {"data_units_read"}))) {
    d.bytes_read = times(units, 512000);
  } else {
    d.bytes_read = counter_bytes(r, 242);
  }
  if (const auto units = integer(nested(r.log, {"data_units_written"}))) {
    d.bytes_written = times(units, 512000);
  } else {
    d.bytes_written = counter_bytes(r, 241);
  }
}

void read_error_counters(const ReportView& r, StorageDevice& d) {
  if (r.nvme) {
    d.media_errors = integer(nested(r.log, {"media_errors"}));
    d.unsafe_shutdowns = integer(nested(r.log, {"unsafe_shutdowns"}));
    d.data_integrity_errors = integer(nested(r.log, {"num_err_log_entries"}));
  } else {
    d.reallocated_sectors = attribute_raw(r.attrs, {5, 196});
    d.pending_sectors = attribute_raw(r.attrs, {197});
    d.media_errors = attribute_raw(r.attrs, {187, 198});
  }
  // A SCSI drive has no attributes: its grown defect list holds the blocks it reassigned, its
  // error counter log the errors it could not correct.
  if (!d.reallocated_sectors)
    d.reallocated_sectors = integer(nested(r.report, {"scsi_grown_defect_list"}));
  if (!d.media_errors) d.media_errors = scsi_uncorrected_errors(r);
  if (const auto cycles = integer(nested(r.log, {"power_cycles"})); cycles && *cycles != 0) {
    d.power_cycles = cycles;
  } else if (const auto count = attribute_raw(r.attrs, {12})) {
    d.power_cycles = count;
  } else {
    d.power_cycles = integer(
        nested(r.report, {"scsi_start_stop_cycle_counter", "accumulated_start_stop_cycles"}));
  }
}

bool read_through_bridge(const ReportView& r) {
  return is_usb_bus(r.protocol, r.interface_) ||
         is_usb_bridge_type(smartctl_type_of(r.device).value_or(""));
}

// Health figures read through a USB bridge are not trusted: the bridge may translate or invent
// them. A FAILED overall status is the exception: it is the drive's own word (or its attributes
// past their thresholds), and a failing drive stays failing whatever carries its answer; only a
// pass is left unclaimed.
void drop_bridge_health(const ReportView& r, StorageDevice& d) {
  if (!read_through_bridge(r)) return;
  if (d.smart_passed != false) d.smart_passed.reset();
  d.health_remaining_percent.reset();
  d.wear_percent.reset();
  d.available_spare_percent.reset();
}

// A SCSI disk names itself by vendor and product: smartctl joins the two in scsi_model_name,
// older versions print them apart. libata's "ATA" is no vendor.
std::optional<std::string> raw_model_of(const ReportView& r) {
  if (auto m = scalar_text(first(r.report, {"model_name", "scsi_model_name"}))) return m;
  for (const auto& [vendor_key, product_key] :
       {std::pair("scsi_vendor", "scsi_product"), std::pair("vendor", "product")}) {
    const auto product = scalar_text(first(r.report, {product_key}));
    if (!product) continue;
    const auto vendor = scalar_text(first(r.report, {vendor_key}));
    return vendor && *vendor != "ATA" ? *vendor + " " + *product : *product;
  }
  if (auto m = scalar_text(first(r.report, {"scsi_model", "model_family"}))) return m;
  return scalar_text(first(r.device, {"name"}));
}

// What the drive says, with the padding of its fixed-width identify fields ("WDC  WDS400T1R0A")
// reduced to single blanks.
std::optional<std::string> model_of(const ReportView& r) {
  auto model = raw_model_of(r);
  if (!model) return model;
  std::string out;
  for (const char c : common::trim(*model)) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

void read_identity(const ReportView& r, bool windows, StorageDevice& d) {
  d.index = device_index(
      r.name, r.device.is_object() && r.device.contains("index") ? r.device["index"] : null_json(),
      windows);
  d.model = model_of(r);
  d.serial = scalar_text(first(r.report, {"serial_number", "scsi_naa_id"}));
  d.firmware = scalar_text(first(r.report, {"firmware_version", "scsi_revision", "revision"}));
  d.smartctl_type = smartctl_type_of(r.device);
  if (r.protocol) {
    d.protocol = r.protocol;
  } else if (r.interface_ && !r.interface_->empty()) {
    d.protocol = r.interface_;
  }
  d.interface_ = r.interface_;
}

}  // namespace

StorageDevice smartctl_device(const Json& report, const std::string& requested, bool windows) {
  const ReportView r = view_of(report, requested);
  StorageDevice d;
  d.device = r.name;
  d.device_type = device_type_of(r);
  d.capacity_gb = capacity_of(r);
  d.smart_passed = smart_passed_of(r);
  read_wear(r, d);
  d.temperature_c = temperature_of(r);
  read_usage(r, d);
  read_error_counters(r, d);
  drop_bridge_health(r, d);
  read_identity(r, windows, d);
  d.source = std::string(kSourceSmartctl);
  return d;
}

}  // namespace orvo::diskevents::detail
