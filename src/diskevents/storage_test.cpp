#include "diskevents/storage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/files.h"

namespace orvo::diskevents {
namespace {

using common::Json;
using detail::DiskIndices;

Json J(std::string_view text) { return *common::parse_json(text); }

Json fixture(const std::string& rel) {
  return J(*platform::read_file(std::string(ORVO_TESTDATA "/smartctl/") + rel));
}

// ---- Loosely typed JSON.

TEST(StorageSupport, LoadJsonFindsOneValueAndIgnoresWhatSurroundsIt) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\xEF\xBB\xBF \r\n\t{\"a\": 1}", R"({"a": 1})"},
      {"WARNING: slow\r\n{\"a\": [1, 2]}\r\ntrailing text {", R"({"a": [1, 2]})"},
      {"{\"a\": \"}{\"} tail", R"({"a": "}{"})"},
      {"{\"a\": \"\\\"}\"}", R"({"a": "\"}"})"},
      {"x {oops [1, 2]", "[1, 2]"},
      {"[3] {\"b\": 2}", R"({"b": 2})"},
      {"{\"a\": tru}", std::nullopt},
      {"", std::nullopt},
      {" \r\n", std::nullopt},
      {"just text", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    const auto got = detail::load_json(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (got) {
      EXPECT_EQ(common::dump(*got), *want) << text;
    }
  }
}

TEST(StorageSupport, SerialsCompareTrimmedAndLowerCased) {
  EXPECT_EQ(detail::normalized_serial(std::string("  S6PTNM0R100001A \t")), "s6ptnm0r100001a");
  EXPECT_EQ(detail::normalized_serial(std::nullopt), "");
}

TEST(StorageSupport, RunKillsAtTheTimeOutAndReplacesBadBytes) {
  const auto ok = detail::run({"/bin/sh", "-c", "printf 'a\\377b'; exit 3"}, {});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->exit_code, 3);  // any exit status is an answer
  EXPECT_EQ(ok->out,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_FALSE(detail::run({"/bin/sh", "-c", "sleep 30"}, {std::chrono::milliseconds(200)}));
  EXPECT_FALSE(detail::run({"/nonexistent/tool"}, {}));
  EXPECT_FALSE(detail::run({}, {}));
}

// ---- Shared rules.

TEST(StorageRules, UsbBus) {
  using S = std::optional<std::string>;
  const std::tuple<S, S, S, bool> cases[] = {
      {"USB", std::nullopt, std::nullopt, true},
      {"ATA", "usbjmicron", std::nullopt, true},
      {std::nullopt, std::nullopt, "UASP bridge", true},
      {"SATA", "Unspecified", "Removable", true},
      {"ATA", "sat", std::nullopt, false},
      {"NVMe", "nvme", "NVMe", false},
      {std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& [p, i, b, want] : cases)
    EXPECT_EQ(detail::is_usb_bus(p, i, b), want) << p.value_or("-") << i.value_or("-");
}

TEST(StorageRules, WindowsDiskNumbersOfDeviceNames) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"/dev/sda", 0},
      {"/dev/sdc", 2},
      {"/dev/SDZ", 25},
      {"/dev/sdab", std::nullopt},
      {"\\\\.\\PhysicalDrive3", 3},
      {"\\\\.\\physicaldrive12", 12},
      {"/dev/nvme1n1", 1},
      {"/dev/nvme2", 2},
      {"/dev/csmi0,1", 1},
      {"disk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, want] : cases)
    EXPECT_EQ(detail::device_index(name, nullptr, true), want) << name;
  EXPECT_EQ(detail::device_index("/dev/sda", Json(5), true), 5);
  EXPECT_EQ(detail::device_index("/dev/sda", Json("7"), true), 7);
  EXPECT_EQ(detail::device_index("/dev/sdb", Json("x"), true), 1);
}

TEST(StorageRules, LinuxDiskNumbersNeverShareAnIndexAcrossFamilies) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"/dev/sda", 0},
      {"/dev/sdz", 25},
      {"/dev/sdaa", 26},
      {"sdb", 1},
      {"/dev/nvme0", 1000},
      {"/dev/nvme0n1", 1000},
      {"nvme3n2", 1003},
      {"/dev/vda", 2000},
      {"/dev/vdb", 2001},
      {"/dev/mmcblk1", 3001},
      {"/dev/sda1", std::nullopt},
      {"/dev/bus/0", std::nullopt},
      {"/dev/loop0", std::nullopt},
      {"/dev/nvme0c0n1", std::nullopt},
      {"/dev/sdzzz", std::nullopt},
  };
  for (const auto& [name, want] : cases)
    EXPECT_EQ(detail::device_index(name, nullptr, false), want) << name;
  EXPECT_NE(detail::device_index("/dev/sda", nullptr, false),
            detail::device_index("/dev/nvme0", nullptr, false));
}

TEST(StorageRules, TemperaturesInCelsiusOrKelvin) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"45", 45.0},     {"175", std::nullopt},  {"-41", std::nullopt},
      {"-40", -40.0},   {"150", 150.0},         {"423.15", 150.0},
      {"\"36\"", 36.0}, {"true", std::nullopt}, {"null", std::nullopt}};
  for (const auto& [text, want] : cases)
    EXPECT_EQ(detail::normalize_temperature_c(J(text)), want) << text;
  EXPECT_NEAR(*detail::normalize_temperature_c(J("318")), 44.85, 1e-9);
}

// ---- ATA attributes.

TEST(SmartAttributes, RawValuesFromObjectsBareValuesAndText) {
  const Json report = J(R"J({"ata_smart_attributes": {"table": [
      {"id": 5, "raw": {"value": 12, "string": "12"}},
      {"id": 9, "raw": 846},
      {"id": 194, "raw": {"string": "32 (Min/Max 24/38)"}},
      {"id": 190, "raw": "31(Min 20)"},
      {"id": 197, "raw": {"value": "n/a"}},
      {"id": "198", "raw": 4},
      "junk",
      {"id": 199}
  ]}})J");
  const auto attrs = detail::attribute_table(report);
  EXPECT_EQ(attrs.size(), 6u);
  EXPECT_EQ(detail::attribute_raw(attrs, {5}), 12);
  EXPECT_EQ(detail::attribute_raw(attrs, {9}), 846);
  EXPECT_EQ(detail::attribute_raw(attrs, {194}), std::nullopt);  // only a string beside no value
  EXPECT_EQ(detail::attribute_raw(attrs, {190}), 31);
  EXPECT_EQ(detail::attribute_raw(attrs, {197, 5}), 12);  // first id with a number
  EXPECT_EQ(detail::attribute_raw(attrs, {198, 199, 1}), std::nullopt);
  EXPECT_TRUE(detail::attribute_table(J("{}")).empty());
}

// ---- One smartctl report.

struct ReportCase {
  const char* file;
  const char* requested;
  StorageDevice want;
};

StorageDevice expect(std::function<void(StorageDevice&)> fill) {
  StorageDevice d;
  d.source = "smartctl";
  fill(d);
  return d;
}

TEST(SmartctlDevice, RecordedReportsNormalise) {
  const ReportCase cases[] = {
      {"nvme_sabrent_rocket4.json", "/dev/nvme0", expect([](StorageDevice& d) {
         d.device = "/dev/nvme0";
         d.index = 1000;
         d.model = "Sabrent Rocket 4.0 1TB";
         d.serial = "6D1107091C9583054511";
         d.firmware = "RKT401.3";
         d.protocol = d.interface_ = "NVMe";
         d.device_type = "NVMe";
         d.capacity_gb = 1000.205;
         d.smart_passed = true;
         d.health_remaining_percent = 96.0;
         d.wear_percent = 4.0;
         d.available_spare_percent = 100.0;
         d.temperature_c = 48.0;
         d.power_on_hours = 8733;
         d.power_cycles = 1815;
         d.unsafe_shutdowns = 39;
         d.media_errors = 0;
         d.data_integrity_errors = 4871;
         d.bytes_read = 28337502LL * 512000;
         d.bytes_written = 76471882LL * 512000;
         d.smartctl_type = "nvme";
       })},
      {"sat_samsung_pm883.json", "/dev/sda", expect([](StorageDevice& d) {
         d.device = "/dev/sda";
         d.index = 0;
         d.model = "SAMSUNG MZ7LH480HAHQ-00005";
         d.serial = "REDACTED";
         d.firmware = "REDACTED";
         d.protocol = d.interface_ = "ATA";
         d.device_type = "SSD";
         d.capacity_gb = 480.104;
         d.smart_passed = true;
         d.health_remaining_percent = 99.0;  // Samsung's 177, not the timed-workload 245
         d.wear_percent = 1.0;
         d.temperature_c = 26.0;
         d.power_on_hours = 7753;
         d.power_cycles = 168;
         d.media_errors = 0;
         d.reallocated_sectors = 0;
         d.pending_sectors = 0;
         d.bytes_read = 45092229071LL * 512;
         d.bytes_written = 1375952821LL * 512;
         d.smartctl_type = "sat";
       })},
      {"sat_wd140edfz_hdd.json", "/dev/sdb", expect([](StorageDevice& d) {
         d.device = "/dev/sdb";
         d.index = 1;
         d.model = "WDC WD140EDFZ-11A0VA0";
         d.serial = "9RK1XXXX";
         d.firmware = "81.00A81";
         d.protocol = d.interface_ = "ATA";
         d.device_type = "HDD";
         d.capacity_gb = 14000.52;
         d.smart_passed = true;
         d.temperature_c = 32.0;
         d.power_on_hours = 1730;
         d.power_cycles = 9;
         d.media_errors = 0;  // attribute 198 stands in for the missing 187
         d.reallocated_sectors = 0;
         d.pending_sectors = 0;
         d.smartctl_type = "sat";
       })},
      {"sat_transcend_mts400.json", "/dev/sda", expect([](StorageDevice& d) {
         d.device = "/dev/sda";
         d.index = 0;
         d.model = "TS32GMTS400";
         d.serial = "REDACTED";
         d.firmware = "REDACTED";
         d.protocol = d.interface_ = "ATA";
         d.device_type = "SSD";
         d.capacity_gb = 32.017;
         d.smart_passed = true;
         // The percentage it keeps raw in 169; its 177 is an erase count normalised to 100.
         d.health_remaining_percent = 96.0;
         d.wear_percent = 4.0;
         d.temperature_c = 26.0;
         d.power_on_hours = 796;
         d.power_cycles = 29;
         d.media_errors = 0;
         d.reallocated_sectors = 0;
         d.pending_sectors = 0;
         d.bytes_read = 72455LL * 32 * 1024 * 1024;  // Host_Reads_32MiB
         d.bytes_written = 30245LL * 32 * 1024 * 1024;
         d.smartctl_type = "sat";
       })},
      {"../smart_logs/ata_860evo_extended_logs.json", "/dev/sda", expect([](StorageDevice& d) {
         d.device = "/dev/sda";
         d.index = 0;
         d.model = "Samsung SSD 860 EVO 500GB";
         d.serial = "S3YZNB0KB00864E";
         d.firmware = "RVT02B6Q";
         d.protocol = d.interface_ = "ATA";
         d.device_type = "SSD";
         d.capacity_gb = 500.108;
         d.smart_passed = true;
         d.health_remaining_percent = 81.0;  // 177 Wear_Leveling_Count
         d.wear_percent = 19.0;
         d.temperature_c = 36.0;
         d.power_on_hours = 14551;
         d.power_cycles = 13;
         d.media_errors = 0;
         d.reallocated_sectors = 0;
         d.bytes_written = 64777770148LL * 512;
         d.smartctl_type = "sat";
       })},
      {"scsi_seagate_st373453lc.json", "/dev/sda", expect([](StorageDevice& d) {
         d.device = "/dev/sda";
         d.index = 0;
         d.model = "SEAGATE ST373453LC";
         d.serial = "REDACTED";
         d.firmware = "DX10";
         d.protocol = d.interface_ = "SCSI";
         d.device_type = "HDD";
         d.capacity_gb = 73.408;
         d.smart_passed = true;
         d.temperature_c = 34.0;
         d.power_on_hours = 91691;
         // Its grown defect list and error counter log, both empty.
         d.reallocated_sectors = 0;
         d.media_errors = 0;
         d.smartctl_type = "scsi";
       })},
  };
  for (const auto& c : cases) {
    const auto got = detail::smartctl_device(fixture(c.file), c.requested, false);
    EXPECT_EQ(to_json(got), to_json(c.want)) << c.file;
  }
}

TEST(SmartctlDevice, EdgeCasesOfTheNormalisedView) {
  struct Case {
    const char* name;
    const char* report;
    std::function<void(const StorageDevice&)> check;
  };
  const Case cases[] = {
      {"NVMe power cycles 0 fall back to attribute 12, which NVMe lacks",
       R"({"device": {"name": "/dev/nvme0", "type": "nvme", "protocol": "NVMe"},
           "nvme_smart_health_information_log": {"power_cycles": 0, "critical_warning": 0}})",
       [](const StorageDevice& d) {
         EXPECT_EQ(d.power_cycles, std::nullopt);
         EXPECT_EQ(d.smart_passed, true);
       }},
      {"critical warning without a verdict fails the drive; wear past 100 is clamped",
       R"({"device": {"name": "/dev/nvme1"},
           "nvme_smart_health_information_log": {"critical_warning": 4, "percentage_used": 150,
                                                 "temperature": 318}})",
       [](const StorageDevice& d) {
         EXPECT_EQ(d.device_type, "NVMe");
         EXPECT_EQ(d.smart_passed, false);
         EXPECT_EQ(d.wear_percent, 100.0);
         EXPECT_EQ(d.health_remaining_percent, 0.0);
         EXPECT_NEAR(d.temperature_c.value_or(0), 44.85, 1e-9);
       }},
      {"an unnamed 231 gives way to a 245 named for remaining life",
       R"({"device": {"name": "/dev/sda", "protocol": "ATA"}, "rotation_rate": 0,
           "ata_smart_attributes": {"table": [
             {"id": 231, "name": "Unknown_Attribute", "value": 80, "raw": {"value": 0}},
             {"id": 245, "name": "Remaining_Life_Percentage", "value": 70, "raw": {"value": 0}}]}})",
       [](const StorageDevice& d) {
         EXPECT_EQ(d.health_remaining_percent, 70.0);
         EXPECT_EQ(d.wear_percent, 30.0);
         EXPECT_EQ(d.device_type, "SSD");
       }},
      {"an unnamed 233 alone is taken",
       R"({"device": {"name": "/dev/sda", "protocol": "ATA"}, "solid_state_device": true,
           "ata_smart_attributes": {"table": [
             {"id": 233, "name": "Media_Wearout_Indicator", "value": 91},
             {"id": 202, "name": "Percent_Lifetime_Remain", "value": "x"}]}})",
       [](const StorageDevice& d) {
         EXPECT_EQ(d.health_remaining_percent, 91.0);
         EXPECT_EQ(d.device_type, "SSD");
       }},
      {"a bad current temperature falls through to the sensors, then to attribute 194",
       R"({"device": {"name": "/dev/sdb", "protocol": "ATA"},
           "temperature": {"current": 175, "sensors": [{"value": null}, {"temperature": 41}]},
           "ata_smart_attributes": {"table": [{"id": 194, "raw": {"value": 30}}]}})",
       [](const StorageDevice& d) { EXPECT_EQ(d.temperature_c, 41.0); }},
      {"-41 is no reading",
       R"({"device": {"name": "/dev/sdb", "protocol": "ATA"}, "temperature": {"current": -41},
           "ata_smart_attributes": {"table": [{"id": 190, "raw": {"value": 29}}]}})",
       [](const StorageDevice& d) { EXPECT_EQ(d.temperature_c, 29.0); }},
      {"a USB interface clears the verdict, health, wear and spare",
       R"({"device": {"name": "/dev/sdc", "type": "usbcypress"}, "model_name": "Stick",
           "smart_status": {"passed": true},
           "ata_smart_attributes": {"table": [{"id": 231, "name": "SSD_Life_Left", "value": 90}]}})",
       [](const StorageDevice& d) {
         EXPECT_EQ(d.interface_, "usbcypress");
         EXPECT_EQ(d.smart_passed, std::nullopt);
         EXPECT_EQ(d.health_remaining_percent, std::nullopt);
         EXPECT_EQ(d.wear_percent, std::nullopt);
       }},
      {"a USB bridge is known by smartctl's type even where it passes the drive's protocol",
       R"({"device": {"name": "/dev/sdc", "info_name": "/dev/sdc [USB NVMe JMicron]",
                      "type": "sntjmicron", "protocol": "NVMe"},
           "smart_status": {"passed": false},
           "nvme_smart_health_information_log": {"percentage_used": 3, "available_spare": 100}})",
       [](const StorageDevice& d) {
         // The drive's own FAILED stands; what the bridge may garble does not.
         EXPECT_EQ(d.smart_passed, false);
         EXPECT_EQ(d.health_remaining_percent, std::nullopt);
         EXPECT_EQ(d.available_spare_percent, std::nullopt);
         EXPECT_EQ(d.protocol, "NVMe");
         EXPECT_EQ(d.smartctl_type, "sntjmicron");
       }},
      {"lifetime counters in the unit their names state, LBAs by the logical sector size",
       R"({"device": {"name": "/dev/sda", "type": "sat", "protocol": "ATA"},
           "logical_block_size": 4096,
           "ata_smart_attributes": {"table": [
             {"id": 241, "name": "Total_LBAs_Written", "value": 100, "raw": {"value": 1000}},
             {"id": 242, "name": "Total_LBAs_Read", "value": 100, "raw": {"value": 10}}]}})",
       [](const StorageDevice& d) {
         EXPECT_EQ(d.bytes_written, 4096000);
         EXPECT_EQ(d.bytes_read, 40960);
       }},
      {"a used Kingston A400 counts GiB and reports its life left in 231",
       R"({"device": {"name": "/dev/sda", "type": "sat", "protocol": "ATA"},
           "model_name": "KINGSTON SA400S37240G",
           "ata_smart_attributes": {"table": [
             {"id": 231, "name": "SSD_Life_Left", "value": 88, "raw": {"value": 88}},
             {"id": 241, "name": "Lifetime_Writes_GiB", "value": 100, "raw": {"value": 9214}},
             {"id": 242, "name": "Lifetime_Reads_GiB", "value": 100, "raw": {"value": 7730}}]}})",
       [](const StorageDevice& d) {
         EXPECT_EQ(d.bytes_written, 9214LL << 30);
         EXPECT_EQ(d.bytes_read, 7730LL << 30);
         EXPECT_EQ(d.health_remaining_percent, 88.0);
       }},
      {"decimal units, and names that state no unit give no figure",
       R"({"device": {"name": "/dev/sda", "protocol": "ATA"},
           "ata_smart_attributes": {"table": [
             {"id": 241, "name": "Host_Writes_100GB", "value": 100, "raw": {"value": 3}},
             {"id": 242, "name": "Unknown_Attribute", "value": 100, "raw": {"value": 5}}]}})",
       [](const StorageDevice& d) {
         EXPECT_EQ(d.bytes_written, 300'000'000'000LL);
         EXPECT_EQ(d.bytes_read, std::nullopt);
       }},
      {"a count whose bytes leave 64 bits is no figure",
       R"({"device": {"name": "/dev/sda", "protocol": "ATA"},
           "ata_smart_attributes": {"table": [
             {"id": 241, "name": "Host_Writes_9999PiB", "value": 100, "raw": {"value": 2}}]}})",
       [](const StorageDevice& d) { EXPECT_EQ(d.bytes_written, std::nullopt); }},
      {"Wear_Leveling_Count counts by its name only; erase counts under 177 do not",
       R"({"device": {"name": "/dev/sda", "protocol": "ATA"},
           "ata_smart_attributes": {"table": [
             {"id": 177, "name": "Wear_Range_Delta", "value": 100, "raw": {"value": 2}}]}})",
       [](const StorageDevice& d) { EXPECT_EQ(d.health_remaining_percent, std::nullopt); }},
      {"a disk behind a RAID controller keeps the type smartctl reached it with",
       R"({"device": {"name": "/dev/bus/0", "info_name": "/dev/bus/0 [megaraid_disk_01]",
                      "type": "megaraid,1", "protocol": "SCSI"},
           "scsi_vendor": "TOSHIBA", "scsi_product": "MG08SCA16TEY"})",
       [](const StorageDevice& d) {
         EXPECT_EQ(d.smartctl_type, "megaraid,1");
         EXPECT_EQ(d.model, "TOSHIBA MG08SCA16TEY");
       }},
      {"identity falls back through product, revision and the NAA id; index from the report",
       R"({"device": {"info_name": "/dev/sdd", "protocol": "SCSI", "index": 4},
           "product": "ST600MM0006", "scsi_naa_id": 5764824127493808127, "revision": "0004",
           "transport_protocol": "SAS"})",
       [](const StorageDevice& d) {
         EXPECT_EQ(d.device, "/dev/sdd");
         EXPECT_EQ(d.index, 4);
         EXPECT_EQ(d.model, "ST600MM0006");
         EXPECT_EQ(d.serial, "5764824127493808127");
         EXPECT_EQ(d.firmware, "0004");
         EXPECT_EQ(d.protocol, "SAS");
         EXPECT_EQ(d.interface_, "SCSI");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(detail::smartctl_device(J(c.report), "/dev/requested", true));
  }
  // Without any name in the report the requested one is used.
  EXPECT_EQ(detail::smartctl_device(J("{}"), "/dev/sdq", true).device, "/dev/sdq");
}

// ---- NVMe health log rows.

TEST(NvmeRows, HealthLogBecomesARowNamedAfterItsController) {
  NvmeHealthLog log;
  log.disk_index = kLinuxNvmeIndexBase + 2;
  log.critical_warning = 1;
  log.temperature_c = 37.0;
  log.available_spare = 98;
  log.percentage_used = 3;
  log.data_units_read = 1044;
  log.data_units_written = UINT64_MAX;  // no 64-bit byte count
  log.power_on_hours = 408;
  log.power_cycles = 4;
  log.unsafe_shutdowns = 1;
  log.media_errors = 2;
  log.error_log_entries = 9;
  const auto d = detail::device_from_health_log(log);
  StorageDevice want;
  want.device = "/dev/nvme2";
  want.index = kLinuxNvmeIndexBase + 2;
  want.protocol = want.interface_ = want.device_type = "NVMe";
  want.smart_passed = false;
  want.health_remaining_percent = 97.0;
  want.wear_percent = 3.0;
  want.available_spare_percent = 98.0;
  want.temperature_c = 37.0;
  want.power_on_hours = 408;
  want.power_cycles = 4;
  want.unsafe_shutdowns = 1;
  want.media_errors = 2;
  want.data_integrity_errors = 9;
  want.bytes_read = 1044LL * 512000;
  want.source = std::string(kSourceLinuxNvmeIoctl);
  EXPECT_EQ(to_json(d), to_json(want));
}

// ---- Merging.

StorageDevice row(std::optional<std::int64_t> index, std::optional<std::string> serial,
                  std::string source, std::function<void(StorageDevice&)> more = {}) {
  StorageDevice d;
  d.index = index;
  d.device = index ? "disk" + std::to_string(*index) : "nameless";
  d.serial = std::move(serial);
  d.source = std::move(source);
  if (more) more(d);
  return d;
}

TEST(StorageMerge, PrimaryWinsFieldByFieldAndEmptyOrZeroCountsAsMissing) {
  const auto primary = row(0, "", "smartctl", [](StorageDevice& d) {
    d.model = "";
    d.capacity_gb = 0.0;
    d.temperature_c = 40.0;
    d.smart_passed = false;
  });
  const auto fallback = row(0, "S1", "ps", [](StorageDevice& d) {
    d.device = "\\\\.\\PhysicalDrive0";
    d.model = "Disk";
    d.capacity_gb = 500.107;
    d.temperature_c = 35.0;
    d.smart_passed = true;
    d.power_on_hours = 10;
  });
  const auto out = detail::merge_storage_lists({primary}, {fallback});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].device, "disk0");
  EXPECT_EQ(out[0].model, "Disk");
  EXPECT_EQ(out[0].serial, "S1");
  EXPECT_EQ(out[0].capacity_gb, 500.107);
  EXPECT_EQ(out[0].temperature_c, 40.0);
  EXPECT_EQ(out[0].smart_passed, false);
  EXPECT_EQ(out[0].power_on_hours, 10);
  EXPECT_EQ(out[0].source, "smartctl");

  EXPECT_EQ(detail::merge_storage_lists({}, {fallback}), std::vector{fallback});
  EXPECT_EQ(detail::merge_storage_lists({primary}, {}), std::vector{primary});
}

TEST(StorageMerge, PartnersByIndexThenSerialAndLeftoversOnlyWhenNew) {
  auto model = [](const char* m, double cap) {
    return [=](StorageDevice& d) {
      d.model = m;
      d.capacity_gb = cap;
    };
  };
  const std::vector<StorageDevice> primary{
      row(0, "AAA", "smartctl", model("M1", 500.0)),
      row(std::nullopt, " bbb ", "smartctl", model("M2", 250.0)),
      row(5, "CCC", "smartctl", model("M3", 1000.0)),
  };
  const std::vector<StorageDevice> fallback{
      row(0, "zzz", "ps"),                              // index partner of the first
      row(1, "BBB", "ps"),                              // serial partner of the second
      row(2, "ccc", "ps"),                              // same serial as the third: not new
      row(3, std::nullopt, "ps", model("M3", 1000.0)),  // same model and capacity: not new
      row(4, "DDD", "ps", model("M3", 1000.0)),         // same model, other serial: a drive
      row(6, std::nullopt, "ps", model("M4", 1.0)),     // new
  };
  const auto out = detail::merge_storage_lists(primary, fallback);
  std::vector<std::string> devices;
  for (const auto& d : out) devices.push_back(d.device + "/" + d.source);
  EXPECT_EQ(devices, (std::vector<std::string>{"disk0/smartctl", "nameless/smartctl",
                                               "disk5/smartctl", "disk4/ps", "disk6/ps"}));
  EXPECT_EQ(out[1].index, 1);  // filled from the serial partner
  EXPECT_EQ(out[0].serial, "AAA");
}

TEST(StorageMerge, OneFallbackRowMayPartnerSeveralPrimaryRows) {
  const auto out =
      detail::merge_storage_lists({row(0, std::nullopt, "a"), row(std::nullopt, "S", "b")},
                                  {row(0, "S", "ps", [](StorageDevice& d) { d.firmware = "F1"; })});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].firmware, "F1");
  EXPECT_EQ(out[1].firmware, "F1");
}

// ---- The inventory's order of sources.

struct Recorded {
  std::vector<DiskIndices> nvme_calls, smart_calls;
};

detail::InventorySources sources(Recorded& rec, std::vector<StorageDevice> system,
                                 std::vector<StorageDevice> nvme,
                                 std::optional<std::vector<StorageDevice>> smart) {
  detail::InventorySources s;
  s.system_list = [system] { return system; };
  s.nvme_health = [&rec, nvme](const DiskIndices& i) {
    rec.nvme_calls.push_back(i);
    return nvme;
  };
  s.smartctl_path = [smart]() -> std::optional<std::filesystem::path> {
    if (!smart) return std::nullopt;
    return "/opt/smartctl";
  };
  s.smartctl_list = [&rec, smart](const std::filesystem::path&, const DiskIndices& i) {
    rec.smart_calls.push_back(i);
    return smart.value_or(std::vector<StorageDevice>{});
  };
  return s;
}

StorageDevice nvme_row(std::string source, std::function<void(StorageDevice&)> more = {}) {
  return row(0, std::nullopt, std::move(source), [&](StorageDevice& d) {
    d.device_type = "NVMe";
    if (more) more(d);
  });
}

TEST(Inventory, WithoutTheSystemListOnlyDiskZeroIsAsked) {
  Recorded rec;
  const auto out = detail::build_inventory(sources(rec, {}, {}, std::vector<StorageDevice>{}));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(rec.nvme_calls, (std::vector<DiskIndices>{{0}}));
  EXPECT_EQ(rec.smart_calls, (std::vector<DiskIndices>{{0}}));
}

TEST(Inventory, NvmeSeenByAllThreeEndsWithTheLogsFigures) {
  Recorded rec;
  const auto ps = row(0, "SER", std::string(kSourcePowerShell), [](StorageDevice& d) {
    d.device = "\\\\.\\PhysicalDrive0";
    d.model = "Friendly";
    d.capacity_gb = 1000.205;
    d.protocol = "NVMe";
    d.temperature_c = 30.0;
  });
  auto ioctl = detail::device_from_health_log([] {
    NvmeHealthLog l;
    l.disk_index = 0;
    l.temperature_c = 41.0;
    l.percentage_used = 2;
    l.power_on_hours = 408;
    return l;
  }());
  const auto smart = row(0, "SER", "smartctl", [](StorageDevice& d) {
    d.device = "/dev/nvme0";
    d.device_type = "NVMe";
    d.model = "Model From Smartctl";
    d.firmware = "FW1";
    d.power_on_hours = 400;
    d.temperature_c = 39.0;
  });
  const auto out =
      detail::build_inventory(sources(rec, {ps, row(1, "X", "ps")}, {ioctl}, {{smart}}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(rec.nvme_calls, (std::vector<DiskIndices>{{0, 1}}));
  EXPECT_EQ(out[0].device, ioctl.device);
  EXPECT_EQ(out[0].source, ioctl.source);
  EXPECT_EQ(out[0].power_on_hours, 408);
  EXPECT_EQ(out[0].temperature_c, 41.0);
  EXPECT_EQ(out[0].health_remaining_percent, 98.0);
  EXPECT_EQ(out[0].model, "Model From Smartctl");
  EXPECT_EQ(out[0].serial, "SER");
  EXPECT_EQ(out[0].capacity_gb, 1000.205);
  EXPECT_EQ(out[0].firmware, "FW1");
}

TEST(Inventory, NvmeHealthFromTheSystemViewAloneIsNotBelieved) {
  Recorded rec;
  const auto ps = nvme_row(std::string(kSourcePowerShell), [](StorageDevice& d) {
    d.model = "NVMe Disk";
    d.temperature_c = 44.0;
    d.power_on_hours = 99;
    d.wear_percent = 3.0;
    d.smart_passed = true;
    d.bytes_written = 5;
  });
  const auto out = detail::build_inventory(sources(rec, {ps}, {}, std::nullopt));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].model, "NVMe Disk");
  EXPECT_EQ(out[0].temperature_c, 44.0);
  EXPECT_EQ(out[0].bytes_written, 5);
  EXPECT_EQ(out[0].power_on_hours, std::nullopt);
  EXPECT_EQ(out[0].wear_percent, std::nullopt);
  EXPECT_EQ(out[0].smart_passed, std::nullopt);
  EXPECT_TRUE(rec.smart_calls.empty());  // no smartctl, no reading
}

TEST(Inventory, SmartctlVerdictWinsOverWindowsUndeterminedHealth) {
  for (const bool smartctl_has_verdict : {false, true}) {
    Recorded rec;
    const auto ps = row(0, "S", std::string(kSourcePowerShell), [](StorageDevice& d) {
      d.device_type = "SSD";
      d.smart_passed = false;  // "Unknown" health status
    });
    auto smart = row(0, "S", "smartctl");
    if (smartctl_has_verdict) smart.smart_passed = true;
    const auto out = detail::build_inventory(sources(rec, {ps}, {}, {{smart}}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].smart_passed, smartctl_has_verdict);
  }
}

// Without root smartctl opens no drive on Linux: the rows it could not fill say so.
TEST(Inventory, RowsWithoutSmartSayWhenItNeedsRoot) {
  struct Case {
    bool needs_root;
    std::optional<std::vector<StorageDevice>> smart;
    std::string source;
  };
  const Case cases[] = {
      {true, std::vector<StorageDevice>{}, "sysfs (SMART requer root)"},
      {true, std::nullopt, "sysfs (SMART requer root)"},
      {false, std::vector<StorageDevice>{}, "sysfs"},
      {true,
       std::vector<StorageDevice>{
           row(0, "S", "smartctl", [](StorageDevice& d) { d.smart_passed = true; })},
       "smartctl"},
  };
  for (const auto& c : cases) {
    Recorded rec;
    auto s = sources(rec, {row(0, "S", "sysfs")}, {}, c.smart);
    s.smart_needs_root = c.needs_root;
    const auto out = detail::build_inventory(s);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].source, c.source);
  }
}

TEST(Inventory, AThrowingSourceContributesNothing) {
  Recorded rec;
  auto s = sources(rec, {row(0, "S", "ps")}, {}, std::vector<StorageDevice>{});
  s.nvme_health = [](const DiskIndices&) -> std::vector<StorageDevice> {
    throw std::runtime_error("driver gone");
  };
  s.smartctl_path = []() -> std::optional<std::filesystem::path> {
    throw std::filesystem::filesystem_error("no cache", std::error_code());
  };
  const auto out = detail::build_inventory(s);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].source, "ps");
}

TEST(Inventory, PrimaryNvmePick) {
  auto dict = [](const char* kind, std::optional<double> temp, std::optional<double> health,
                 const char* name) {
    StorageDevice d;
    d.device = name;
    d.device_type = kind;
    d.temperature_c = temp;
    d.health_remaining_percent = health;
    return to_json(d);
  };
  struct Case {
    const char* name;
    std::vector<Json> rows;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"first NVMe with a figure",
       {dict("SSD", 30.0, {}, "a"), dict("NVMe", {}, {}, "b"), dict("NVMe", {}, 90.0, "c")},
       "c"},
      {"first NVMe without figures", {dict("HDD", 30.0, {}, "a"), dict("NVMe", {}, {}, "b")}, "b"},
      {"no NVMe: first drive with a figure",
       {dict("HDD", {}, {}, "a"), dict("SSD", 33.0, {}, "b")},
       "b"},
      {"no NVMe and no figures: the first",
       {dict("HDD", {}, {}, "a"), dict("SSD", {}, {}, "b")},
       "a"},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = pick_primary_nvme(c.rows);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ((*got)["device"], *c.want) << c.name;
    }
  }
  // The protocol speaks when the type is empty.
  Json by_protocol = dict("", {}, {}, "p");
  by_protocol["protocol"] = "NVMe";
  EXPECT_EQ((*pick_primary_nvme({dict("SSD", 30.0, {}, "a"), by_protocol}))["device"], "p");
}

TEST(Inventory, DevicesAsDictsCopiesObjectsAndDropsTheRest) {
  EXPECT_TRUE(devices_as_dicts(std::vector<StorageDevice>{}).empty());
  const auto dicts = devices_as_dicts(J(R"([{"device": "x"}, 3, "y", null, {"device": "z"}])"));
  ASSERT_EQ(dicts.size(), 2u);
  EXPECT_EQ(dicts[1]["device"], "z");
  EXPECT_TRUE(devices_as_dicts(J(R"({"device": "x"})")).empty());
  StorageDevice d;
  d.device = "/dev/sda";
  EXPECT_EQ(devices_as_dicts(std::vector{d}), std::vector{to_json(d)});
}

// ---- Linux's own view of its disks.

TEST(SysfsList, FixtureTreeGivesOneRowPerDrive) {
  const auto rows = detail::list_from_sysfs(ORVO_TESTDATA "/sysfs/sys");
  std::vector<Json> got;
  for (const auto& r : rows) got.push_back(to_json(r));
  auto want = [](const char* device, std::int64_t index, std::optional<std::string> model,
                 std::optional<std::string> serial, std::optional<std::string> firmware,
                 const char* transport, std::optional<std::string> type, double gb) {
    StorageDevice d;
    d.device = device;
    d.index = index;
    d.model = std::move(model);
    d.serial = std::move(serial);
    d.firmware = std::move(firmware);
    d.protocol = d.interface_ = transport;
    d.device_type = std::move(type);
    d.capacity_gb = gb;
    d.source = std::string(kSourceSysfs);
    return to_json(d);
  };
  const std::vector<Json> expected{
      want("/dev/sda", 0, "Samsung SSD 870", "S6PTNM0R100001A", "SVT0", "ATA", "SSD", 500.108),
      want("/dev/sdb", 1, "SanDisk Cruzer Blade", std::nullopt, "1.00", "USB", std::nullopt,
           15.631),
      want("/dev/nvme0", 1000, "Sabrent Rocket 4.0 1TB", "6D1107091C9583054511", "RKT401.3", "NVMe",
           "NVMe", 1000.205),
      want("/dev/vda", 2000, std::nullopt, "vm-disk-01", std::nullopt, "VirtIO", "HDD", 274.878),
      want("/dev/mmcblk0", 3000, "SD32G", "0x1a2b3c4d", "0x0", "SD", "SSD", 31.915),
  };
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(detail::list_from_sysfs("/nonexistent").empty());
}

// The digit of an NVMe block name is the subsystem's; the controller whose health log belongs to
// the drive is the one its device link leads to.
TEST(SysfsList, NvmeNamespacesAreNumberedAfterTheirControllers) {
  const auto rows = detail::list_from_sysfs(ORVO_TESTDATA "/sysfs/nvme_subsystems/sys");
  struct Want {
    const char* device;
    std::int64_t index;
    const char* model;
    double gb;
  };
  const Want want[] = {
      {"/dev/nvme0", kLinuxNvmeIndexBase, "Drive On Controller Zero", 1000.205},    // nvme1n1
      {"/dev/nvme1", kLinuxNvmeIndexBase + 1, "Drive On Controller One", 256.061},  // nvme0n1
      // A multipath namespace hangs on its subsystem: its lowest controller stands for it.
      {"/dev/nvme3", kLinuxNvmeIndexBase + 3, "Dual Port Drive", 3840.756},  // nvme2n1
  };
  ASSERT_EQ(rows.size(), std::size(want));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(want[i].device);
    EXPECT_EQ(rows[i].device, want[i].device);
    EXPECT_EQ(rows[i].index, want[i].index);
    EXPECT_EQ(rows[i].model, want[i].model);
    EXPECT_EQ(rows[i].capacity_gb, want[i].gb);
  }
}

}  // namespace
}  // namespace orvo::diskevents
