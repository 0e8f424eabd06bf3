// The inventory sources that run outside programs: smartctl and PowerShell are fake scripts
// that print recorded outputs, and the real smartctl of this machine answers its scan.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/text.h"
#include "diskevents/records/round_trip_test_util.h"
#include "diskevents/storage.h"
#include "platform/files.h"
#include "testing/test_util.h"

namespace orvo::diskevents {
namespace {

namespace fs = std::filesystem;
using common::Json;
using detail::DiskIndices;

const std::string kData = ORVO_TESTDATA;

// A stand-in for an outside program: prints the file mapped to its exact argument line (nothing
// for any other), can hang on one, and logs every call.
class FakeTool {
 public:
  FakeTool(const fs::path& dir, std::string name)
      : path_(dir / name), log_(dir / (name + ".log")) {}
  FakeTool& on(const std::string& args, const fs::path& file) {
    cases_ += "'" + args + "') cat '" + file.string() + "' ;;\n";
    return *this;
  }
  FakeTool& hang_on(const std::string& args) {
    cases_ += "'" + args + "') exec sleep 30 ;;\n";
    return *this;
  }
  fs::path write() const {
    return testing::write_script(path_, "printf '%s\\n' \"$*\" >> '" + log_.string() +
                                            "'\ncase \"$*\" in\n" + cases_ + "esac\nexit 0\n");
  }
  std::vector<std::string> calls() const {
    const auto text = platform::read_file(log_);
    return text ? common::split_lines(*text) : std::vector<std::string>{};
  }

 private:
  fs::path path_, log_;
  std::string cases_;
};

std::string smartctl_file(const std::string& name) { return kData + "/smartctl/" + name; }
const std::string kNoAnswer = smartctl_file("local_vda_no_answer.json");

// A copy of a recorded report that names another device.
fs::path renamed_report(const fs::path& dir, const std::string& file, const std::string& device) {
  auto j = *common::parse_json(*platform::read_file(smartctl_file(file)));
  j["device"]["name"] = device;
  j["device"]["info_name"] = device;
  const auto out = dir / (common::replace_all(device, "/", "_") + ".json");
  testing::write_text(out, common::dump(j));
  return out;
}

detail::SmartctlOptions linux_mode() { return {.windows = false, .run = {}}; }
detail::SmartctlOptions windows_mode() { return {.windows = true, .run = {}}; }

std::vector<std::string> field(const std::vector<StorageDevice>& rows,
                               std::optional<std::string> StorageDevice::*member) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back((r.*member).value_or("-"));
  return out;
}

// ---- smartctl.

TEST(SmartctlList, ScanEntriesAreReadWithTheirTypeAndSilentDrivesYieldNothing) {
  testing::TempDir dir;
  FakeTool tool(dir.path(), "smartctl");
  tool.on("--scan-open -j", smartctl_file("scan_sat_nvme.json"))
      .on("-aj -d sat /dev/sda", smartctl_file("sat_samsung_pm883.json"))
      .on("-aj -d nvme /dev/nvme0", smartctl_file("nvme_sabrent_rocket4.json"))
      .on("-aj -d nvme /dev/nvme1", kNoAnswer)
      .on("-aj /dev/nvme1", kNoAnswer);
  const auto rows = detail::list_from_smartctl(tool.write(), {}, linux_mode());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].device, "/dev/sda");
  EXPECT_EQ(rows[0].index, 0);
  EXPECT_EQ(rows[1].device, "/dev/nvme0");
  EXPECT_EQ(rows[1].index, kLinuxNvmeIndexBase);
  EXPECT_EQ(field(rows, &StorageDevice::device_type), (std::vector<std::string>{"SSD", "NVMe"}));
  EXPECT_EQ(tool.calls(), (std::vector<std::string>{"--scan-open -j", "-aj -d sat /dev/sda",
                                                    "-aj -d nvme /dev/nvme0",
                                                    "-aj -d nvme /dev/nvme1", "-aj /dev/nvme1"}));
}

TEST(SmartctlList, AnEmptyScanOpenFallsBackToScanAndEmptyAnswersGiveAnEmptyList) {
  testing::TempDir dir;
  FakeTool with_scan(dir.path(), "smartctl");
  with_scan.on("--scan-open -j", smartctl_file("local_scan_open_empty.json"))
      .on("--scan -j", smartctl_file("scan_scsi.json"))
      .on("-aj -d scsi /dev/sdc", smartctl_file("scsi_seagate_st373453lc.json"));
  const auto rows = detail::list_from_smartctl(with_scan.write(), {}, linux_mode());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].device, "/dev/sda");                   // the name the report gives wins
  EXPECT_EQ(with_scan.calls().size(), 2u + 7u * 2u - 1u);  // sdc answers its first run

  FakeTool empty(dir.path(), "smartctl-empty");
  empty.on("--scan-open -j", smartctl_file("local_scan_open_empty.json"))
      .on("--scan -j", smartctl_file("local_scan_open_empty.json"));
  EXPECT_TRUE(detail::list_from_smartctl(empty.write(), {}, linux_mode()).empty());
  EXPECT_EQ(empty.calls(), (std::vector<std::string>{"--scan-open -j", "--scan -j"}));

  EXPECT_TRUE(detail::list_from_smartctl(dir / "missing-smartctl", {}, linux_mode()).empty());
}

TEST(SmartctlList, TwoDrivesOfOneModelWithDifferentSerialsStayTwo) {
  testing::TempDir dir;
  testing::write_text(dir / "scan.json",
                      R"({"devices": [{"name": "/dev/sdb", "type": "sat"},
                                      {"name": "/dev/sdc", "type": "sat"}]})");
  FakeTool tool(dir.path(), "smartctl");
  tool.on("--scan-open -j", dir / "scan.json")
      .on("-aj -d sat /dev/sdb", smartctl_file("sat_wd140edfz_hdd.json"))
      .on("-aj -d sat /dev/sdc", smartctl_file("sat_wd140edfz_hdd_second.json"));
  const auto exe = tool.write();
  for (const auto& options : {linux_mode(), windows_mode()}) {
    const auto rows = detail::list_from_smartctl(exe, {1, 2}, options);
    EXPECT_EQ(field(rows, &StorageDevice::serial),
              (std::vector<std::string>{"9RK1XXXX", "9RK2YYYY"}))
        << "windows " << options.windows;
  }
}

TEST(SmartctlList, WindowsCandidatesReadEachNameTypePairOnce) {
  testing::TempDir dir;
  testing::write_text(dir / "scan.json", R"({"devices": [{"name": "/dev/SDA", "type": "NVME"}]})");
  FakeTool tool(dir.path(), "smartctl");
  tool.on("--scan-open -j", dir / "scan.json")
      .on("-aj -d NVME /dev/SDA", smartctl_file("nvme_sabrent_rocket4.json"));
  const auto rows = detail::list_from_smartctl(tool.write(), {0}, windows_mode());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].index, 0);
  const auto calls = tool.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "-aj -d NVME /dev/SDA"), 1);
  // Only the untyped candidate's retry asks with "-d nvme" again: the typed one was the scan's.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "-aj -d nvme /dev/sda"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "-aj /dev/sda"), 1);
}

TEST(SmartctlList, WindowsSataDriveAnswersThePlainRunAndCollapsesToOneRow) {
  testing::TempDir dir;
  FakeTool tool(dir.path(), "smartctl");
  tool.on("-aj -d nvme /dev/sda", kNoAnswer)
      .on("-aj /dev/sda", smartctl_file("ata_850pro_ssd_windows.json"));
  const auto rows = detail::list_from_smartctl(tool.write(), {}, windows_mode());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].model, "X SSD 850 PRO 128GB");
  EXPECT_EQ(rows[0].index, 0);
  EXPECT_EQ(tool.calls(), (std::vector<std::string>{
                              "--scan-open -j", "--scan -j", "-aj -d nvme /dev/sda", "-aj /dev/sda",
                              "-aj /dev/sda", "-aj -d nvme /dev/nvme0", "-aj /dev/nvme0",
                              "-aj -d nvme /dev/nvme0n1", "-aj /dev/nvme0n1"}));
}

TEST(SmartctlList, WindowsNvmeAnsweringUnderThreeNamesIsOneRowAndTheLastReadingWins) {
  testing::TempDir dir;
  FakeTool tool(dir.path(), "smartctl");
  const std::string file = "nvme_sabrent_rocket4.json";
  tool.on("-aj -d nvme /dev/sda", renamed_report(dir.path(), file, "/dev/sda"))
      .on("-aj /dev/sda", renamed_report(dir.path(), file, "/dev/sda"))
      .on("-aj -d nvme /dev/nvme0", renamed_report(dir.path(), file, "/dev/nvme0"))
      .on("-aj -d nvme /dev/nvme0n1", renamed_report(dir.path(), file, "/dev/nvme0n1"));
  const auto rows = detail::list_from_smartctl(tool.write(), {0}, windows_mode());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].index, 0);
  EXPECT_EQ(rows[0].device, "/dev/nvme0n1");
}

TEST(SmartctlList, WindowsCandidateNumbersAndTheExtraNvmeAttempt) {
  testing::TempDir dir;
  testing::write_text(dir / "scan.json", R"({"devices": [{"name": "\\\\.\\PhysicalDrive1"},
                                                         {"name": ""}, {"type": "sat"}, 7]})");
  FakeTool tool(dir.path(), "smartctl");
  tool.on("--scan-open -j", dir / "scan.json");
  DiskIndices indices{std::nullopt, 30};
  for (std::int64_t i = 2; i < 12; ++i) indices.push_back(i);
  EXPECT_TRUE(detail::list_from_smartctl(tool.write(), indices, windows_mode()).empty());
  const auto calls = tool.calls();
  auto called = [&](const std::string& c) { return std::count(calls.begin(), calls.end(), c); };
  EXPECT_EQ(called("-aj \\\\.\\PhysicalDrive1"), 1);
  EXPECT_EQ(called("-aj -d nvme \\\\.\\PhysicalDrive1"), 0);  // physical drives get no nvme retry
  EXPECT_EQ(called("-aj /dev/sda"), 2);                       // 30 is past "z": the letter is "a"
  EXPECT_EQ(called("-aj -d nvme /dev/nvme30"), 1);
  EXPECT_EQ(called("-aj -d nvme /dev/sdc"), 2);    // typed candidate, then the untyped retry
  EXPECT_EQ(called("-aj -d nvme /dev/nvme8"), 1);  // the eighth number
  EXPECT_EQ(called("-aj -d nvme /dev/nvme9"), 0);  // past the first eight
}

TEST(SmartctlList, AHangingDriveIsKilledAtTheTimeOutAndTheNextAttemptRuns) {
  testing::TempDir dir;
  testing::write_text(dir / "scan.json", R"({"devices": [{"name": "/dev/sda", "type": "sat"}]})");
  FakeTool tool(dir.path(), "smartctl");
  tool.on("--scan-open -j", dir / "scan.json")
      .hang_on("-aj -d sat /dev/sda")
      .on("-aj /dev/sda", smartctl_file("sat_samsung_pm883.json"));
  auto options = linux_mode();
  options.run.timeout = std::chrono::milliseconds(2000);  // a loaded machine starts scripts slowly
  const auto rows = detail::list_from_smartctl(tool.write(), {}, options);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].model, "SAMSUNG MZ7LH480HAHQ-00005");
}

TEST(SmartctlList, RealSmartctlScansThisMachine) {
  auto exe = platform::find_program("smartctl");
  if (!exe && fs::exists("/usr/sbin/smartctl")) exe = "/usr/sbin/smartctl";
  ASSERT_TRUE(exe) << "smartctl (Debian smartmontools) is a dependency of the tests";
  const auto scan = detail::run({exe->string(), "--scan-open", "-j"}, {});
  ASSERT_TRUE(scan);
  const auto doc = detail::load_json(scan->out);
  ASSERT_TRUE(doc && doc->is_object());
  const Json* devices = detail::nested(*doc, {"devices"});
  const bool none_listed = !devices || !devices->is_array() || devices->empty();
  const auto rows = detail::list_from_smartctl(*exe, {}, linux_mode());
  if (none_listed) {
    EXPECT_TRUE(rows.empty());
  } else {
    for (const auto& r : rows) EXPECT_EQ(r.source, "smartctl");
  }
}

// ---- Finding smartctl.

runtime::AssetLayout layout_in(const testing::TempDir& dir) {
  return {dir / "app", std::nullopt, dir / "user"};
}

TEST(SmartctlPath, ToolsFolderThenSearchPathThenProgramFiles) {
  testing::TempDir dir;
  fs::create_directories(dir / "app");
  fs::create_directories(dir / "bin");
  testing::ScopedEnv path("PATH", (dir / "bin").string());
  testing::ScopedEnv pf("ProgramFiles", std::nullopt);
  testing::ScopedEnv pf86("ProgramFiles(x86)", std::nullopt);
  testing::ScopedEnv w6432("ProgramW6432", std::nullopt);
  {
    runtime::ToolLocator tools(layout_in(dir));
    EXPECT_EQ(detail::smartctl_path(tools), std::nullopt);
  }
  testing::ScopedEnv pf_set("ProgramFiles", (dir / "pf").string());
  const auto in_program_files =
      testing::write_script(dir / "pf" / "smartmontools" / "bin" / runtime::smartctl_exe(), "");
  {
    runtime::ToolLocator tools(layout_in(dir));
    EXPECT_EQ(detail::smartctl_path(tools), in_program_files);
  }
  const auto on_path = testing::write_script(dir / "bin" / "smartctl", "");
  {
    runtime::ToolLocator tools(layout_in(dir));
    EXPECT_EQ(detail::smartctl_path(tools), on_path);
  }
  const auto packaged = testing::write_script(dir / "app" / "tools" / runtime::smartctl_exe(), "");
  {
    runtime::ToolLocator tools(layout_in(dir));
    EXPECT_EQ(detail::smartctl_path(tools), fs::canonical(packaged));
  }
}

TEST(SmartctlPath, ResourcePathFallsBackToTheFirstRoot) {
  testing::TempDir dir;
  fs::create_directories(dir / "app");
  runtime::ToolLocator tools(layout_in(dir));
  EXPECT_EQ(resource_path("nothing/here.txt", tools),
            fs::weakly_canonical(dir / "app" / "nothing" / "here.txt"));
  testing::write_text(dir / "user" / "tools" / "drivedb.h", "x");
  EXPECT_EQ(resource_path("drivedb.h", tools), fs::canonical(dir / "user" / "tools" / "drivedb.h"));
}

// ---- PowerShell.

class PowerShellList : public ::testing::Test {
 protected:
  // Puts a fake powershell.exe first on PATH that prints `file`.
  std::vector<StorageDevice> list_with(const std::string& output_file) {
    testing::write_script(dir_ / "bin" / "powershell.exe",
                          "printf '%s|%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" \"$4\" "
                          "\"$(printf '%s' \"$5\" | grep -c 'Get-PhysicalDisk')\" >> '" +
                              (dir_ / "calls.log").string() + "'\ncat '" + output_file + "'\n");
    testing::PathPrepend path(dir_ / "bin");
    return detail::list_from_powershell();
  }
  std::string calls() { return platform::read_file(dir_ / "calls.log").value_or(""); }
  testing::TempDir dir_;
};

TEST_F(PowerShellList, WorkstationDisksBecomeRows) {
  const auto rows = list_with(kData + "/powershell/workstation.json");
  EXPECT_EQ(calls(), "-NoLogo|-NoProfile|-NonInteractive|-Command|1\n");
  ASSERT_EQ(rows.size(), 4u);
  auto row = [](std::function<void(StorageDevice&)> fill) {
    StorageDevice d;
    d.source = std::string(kSourcePowerShell);
    fill(d);
    return to_json(d);
  };
  const std::vector<Json> want{
      row([](StorageDevice& d) {  // NVMe: Windows' own health figures are not taken
        d.device = "\\\\.\\PhysicalDrive0";
        d.index = 0;
        d.model = "Sabrent Rocket 4.0 1TB";
        d.serial = "6D1107091C9583054511";
        d.firmware = "RKT401.3";
        d.protocol = d.interface_ = d.device_type = "NVMe";
        d.capacity_gb = 1000.205;
        d.temperature_c = 38.0;
      }),
      row([](StorageDevice& d) {  // SATA, partner found by its friendly name
        d.device = "\\\\.\\PhysicalDrive1";
        d.index = 1;
        d.model = "WDC WD140EDFZ-11A0VA0";
        d.serial = "9RK1XXXX";
        d.firmware = "81.00A81";
        d.protocol = d.interface_ = "SATA";
        d.device_type = "HDD";
        d.capacity_gb = 14000.52;
        d.smart_passed = false;  // "Warning"
        d.temperature_c = 35.0;
        d.power_on_hours = 20111;
        d.power_cycles = 3400;
        d.media_errors = 2;
      }),
      row([](StorageDevice& d) {  // USB: no verdict, wear or counters
        d.device = "\\\\.\\PhysicalDrive2";
        d.index = 2;
        d.model = "SanDisk Cruzer Blade";
        d.serial = "4C530001230512110520";
        d.protocol = d.interface_ = "USB";
        d.capacity_gb = 15.631;
        d.temperature_c = 30.0;
      }),
      row([](StorageDevice& d) {  // no partner, no number
        d.device = "PhysicalDisk3";
        d.model = "Msft Virtual Disk";
        d.protocol = d.interface_ = "File Backed Virtual";
        d.smart_passed = true;
      }),
  };
  std::vector<Json> got;
  for (const auto& r : rows) got.push_back(to_json(r));
  EXPECT_EQ(got, want);
}

TEST_F(PowerShellList, TwoDisksOfOneModelKeepTheirOwnNumbers) {
  const auto rows = list_with(kData + "/powershell/same_model_pair.json");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].device, "\\\\.\\PhysicalDrive0");
  EXPECT_EQ(rows[1].device, "\\\\.\\PhysicalDrive1");
  EXPECT_EQ(field(rows, &StorageDevice::serial),
            (std::vector<std::string>{"S6PTNM0R100001A", "S6PTNM0R100002B"}));
}

TEST_F(PowerShellList, SingleObjectsAfterAWarningLine) {
  const auto rows = list_with(kData + "/powershell/single_disk_after_warning.json");
  ASSERT_EQ(rows.size(), 1u);
  const auto& d = rows[0];
  EXPECT_EQ(d.index, 0);
  EXPECT_EQ(d.device_type, "SSD");
  EXPECT_EQ(d.smart_passed, false);  // "Unhealthy"
  EXPECT_EQ(d.wear_percent, 30.0);
  EXPECT_EQ(d.health_remaining_percent, 70.0);
  EXPECT_EQ(d.media_errors, 4);
  EXPECT_NEAR(d.temperature_c.value_or(0), 44.85, 1e-9);  // 318 K
}

TEST_F(PowerShellList, UnusableOutputGivesNoRows) {
  const std::pair<const char*, const char*> cases[] = {
      {"empty", ""},
      {"not JSON", "Get-PhysicalDisk : Access denied"},
      {"an array", "[1, 2]"},
      {"Physical missing", R"({"Disks": []})"},
      {"Physical is text", R"({"Physical": "x", "Disks": []})"},
      {"Disks is a number", R"({"Physical": [], "Disks": 3})"},
  };
  for (const auto& [name, text] : cases) {
    testing::write_text(dir_ / "out.txt", text);
    EXPECT_TRUE(list_with((dir_ / "out.txt").string()).empty()) << name;
  }
  testing::write_text(dir_ / "out.txt", R"({"Physical": [7, null], "Disks": []})");
  EXPECT_TRUE(list_with((dir_ / "out.txt").string()).empty());
}

TEST(PowerShellMissing, NoPowerShellGivesNoRows) {
  testing::TempDir dir;
  testing::ScopedEnv path("PATH", dir.path().string());
  EXPECT_TRUE(detail::list_from_powershell().empty());
}

// ---- Whole inventories from the recorded outputs.

std::vector<StorageDevice> health_rows(const DiskIndices& asked, int present, bool windows) {
  std::ifstream in(kData + "/nvme/health_page_41c.bin", std::ios::binary);
  const HealthPage page{std::istreambuf_iterator<char>(in), {}};
  std::vector<StorageDevice> out;
  for (const auto& i : asked) {
    if (i == present)
      out.push_back(
          detail::device_from_health_log(*detail::parse_health_log(present, page), windows));
  }
  return out;
}

const StorageDevice* by_device(const std::vector<StorageDevice>& rows, const std::string& d) {
  for (const auto& r : rows) {
    if (r.device == d) return &r;
  }
  return nullptr;
}

TEST(InventoryFromRecordings, WindowsMachineWithNvmeSataAndUsb) {
  testing::TempDir dir;
  testing::write_script(dir / "bin" / "powershell.exe",
                        "cat '" + kData + "/powershell/workstation.json'\n");
  FakeTool smartctl(dir / "bin", "smartctl");
  smartctl.on("-aj -d nvme /dev/sda", smartctl_file("nvme_sabrent_rocket4.json"))
      .on("-aj /dev/sdb", smartctl_file("sat_wd140edfz_hdd.json"));
  smartctl.write();
  testing::PathPrepend path(dir / "bin");
  fs::create_directories(dir / "app");
  runtime::ToolLocator tools(layout_in(dir));

  detail::InventorySources s;
  s.system_list = [] { return detail::list_from_powershell(); };
  std::vector<DiskIndices> asked;
  s.nvme_health = [&](const DiskIndices& i) {
    asked.push_back(i);
    return health_rows(i, 0, true);  // the drive's log page stands in for the storage driver
  };
  s.smartctl_path = [&] { return detail::smartctl_path(tools); };
  s.smartctl_list = [](const fs::path& exe, const DiskIndices& i) {
    return detail::list_from_smartctl(exe, i, windows_mode());
  };
  const auto rows = detail::build_inventory(s);
  EXPECT_EQ(asked, (std::vector<DiskIndices>{{0, 1, 2}}));
  ASSERT_EQ(rows.size(), 4u);

  const auto* nvme = by_device(rows, "\\\\.\\PhysicalDrive0");
  ASSERT_TRUE(nvme);
  EXPECT_EQ(nvme->source, kSourceWindowsNvmeIoctl);
  EXPECT_EQ(nvme->temperature_c, 41.0);
  EXPECT_EQ(nvme->power_on_hours, 408);
  EXPECT_EQ(nvme->data_integrity_errors, 0);
  EXPECT_EQ(nvme->model, "Sabrent Rocket 4.0 1TB");
  EXPECT_EQ(nvme->firmware, "RKT401.3");
  EXPECT_EQ(nvme->capacity_gb, 1000.205);

  const auto* hdd = by_device(rows, "/dev/sdb");
  ASSERT_TRUE(hdd);
  EXPECT_EQ(hdd->index, 1);
  EXPECT_EQ(hdd->source, "smartctl");
  EXPECT_EQ(hdd->smart_passed, true);  // smartctl's verdict over Windows' "Warning"
  EXPECT_EQ(hdd->media_errors, 0);
  EXPECT_EQ(hdd->power_on_hours, 1730);

  const auto* usb = by_device(rows, "\\\\.\\PhysicalDrive2");
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->smart_passed, std::nullopt);
  EXPECT_EQ(usb->temperature_c, 30.0);
  EXPECT_TRUE(by_device(rows, "PhysicalDisk3"));
  for (const auto& row : rows) records_test::expect_round_trip(row, storage_device_from_json);
}

TEST(InventoryFromRecordings, LinuxMachineFromSysfsTheNvmeLogAndSmartctl) {
  testing::TempDir dir;
  testing::write_text(dir / "scan.json",
                      R"({"devices": [{"name": "/dev/sda", "type": "sat"},
                                      {"name": "/dev/nvme0", "type": "nvme"}]})");
  FakeTool smartctl(dir.path(), "smartctl");
  smartctl.on("--scan-open -j", dir / "scan.json")
      .on("-aj -d sat /dev/sda", smartctl_file("sat_samsung_pm883.json"))
      .on("-aj -d nvme /dev/nvme0", smartctl_file("nvme_sabrent_rocket4.json"));
  const auto exe = smartctl.write();

  detail::InventorySources s;
  s.system_list = [] { return detail::list_from_sysfs(kData + "/sysfs/sys"); };
  s.nvme_health = [](const DiskIndices& i) { return health_rows(i, kLinuxNvmeIndexBase, false); };
  s.smartctl_path = [&] { return std::optional(exe); };
  s.smartctl_list = [](const fs::path& e, const DiskIndices& i) {
    return detail::list_from_smartctl(e, i, linux_mode());
  };
  const auto rows = detail::build_inventory(s);
  std::vector<std::string> devices;
  for (const auto& r : rows) devices.push_back(r.device);
  std::sort(devices.begin(), devices.end());
  EXPECT_EQ(devices, (std::vector<std::string>{"/dev/mmcblk0", "/dev/nvme0", "/dev/sda", "/dev/sdb",
                                               "/dev/vda"}));
  const auto* nvme = by_device(rows, "/dev/nvme0");
  const auto* sata = by_device(rows, "/dev/sda");
  const auto* usb = by_device(rows, "/dev/sdb");
  ASSERT_TRUE(nvme && sata && usb);
  EXPECT_EQ(nvme->source, kSourceLinuxNvmeIoctl);
  EXPECT_EQ(nvme->index, kLinuxNvmeIndexBase);
  EXPECT_EQ(nvme->temperature_c, 41.0);
  EXPECT_EQ(nvme->model, "Sabrent Rocket 4.0 1TB");
  EXPECT_EQ(sata->source, "smartctl");
  EXPECT_EQ(sata->power_on_hours, 7753);
  EXPECT_EQ(usb->device_type, std::nullopt);
}

TEST(InventoryOnThisMachine, EveryDiskUnderSysBlockIsListed) {
  testing::TempDir dir;
  testing::ScopedEnv local("LOCALAPPDATA", dir.path().string());  // keep the tools cache here
  const auto disks = detail::list_from_sysfs();
  const auto rows = list_storage_devices();
  for (const auto& d : disks) EXPECT_TRUE(by_device(rows, d.device)) << d.device;
  for (const auto& r : rows) EXPECT_NE(r.source, "unknown") << r.device;
}

}  // namespace
}  // namespace orvo::diskevents
