// The Windows probe: one hidden PowerShell run that asks the makers' WMI classes for their raw
// words, writes them to a file of its own in the temporary folder and prints that file's path.
// The words are decoded by the vendor rules, not by the script.
#include <chrono>
#include <fstream>
#include <sstream>

#include "common/regex.h"
#include "common/text.h"
#include "sensors/oem_probe.h"
#include "platform/powershell.h"

namespace orvo::sensors::oem {
namespace fs = std::filesystem;
namespace {

using common::Json;

constexpr std::string_view kProbeScript = R"PS($ErrorActionPreference = 'Stop'
function Instances($ns, $cls) {
  try { @(Get-CimInstance -Namespace $ns -ClassName $cls -ErrorAction Stop) } catch { @() }
}
function Call($inst, [string]$method, [hashtable]$arguments) {
  if ($inst -is [Microsoft.Management.Infrastructure.CimInstance]) {
    return Invoke-CimMethod -InputObject $inst -MethodName $method -Arguments $arguments -ErrorAction Stop
  }
  $in = $inst.GetMethodParameters($method)
  foreach ($k in $arguments.Keys) { $in[$k] = $arguments[$k] }
  return $inst.InvokeMethod($method, $in, $null)
}
function Pick($res, [string[]]$names) {
  if ($null -eq $res) { return $null }
  $o = [ordered]@{}
  foreach ($n in $names) { $v = $res.$n; if ($null -ne $v) { $o[$n] = $v } }
  return $o
}
function SomeProps($inst, [string[]]$names) {
  $o = [ordered]@{}
  foreach ($n in $names) { $v = $inst.$n; if ($null -ne $v) { $o[$n] = $v } }
  return $o
}
function NumProps($inst) {
  $o = [ordered]@{}
  foreach ($p in $inst.CimInstanceProperties) {
    $v = $p.Value
    if ($null -ne $v -and $v.GetType().IsPrimitive -and -not ($v -is [bool]) -and -not ($v -is [char])) { $o[$p.Name] = $v }
  }
  return $o
}

$out = [ordered]@{ manufacturer = $null; model = $null; system_sku = $null }
try {
  $cs = @(Get-CimInstance -ClassName Win32_ComputerSystem -ErrorAction Stop) | Select-Object -First 1
  $out.manufacturer = [string]$cs.Manufacturer
  $out.model = [string]$cs.Model
  $out.system_sku = [string]$cs.SystemSKUNumber
} catch { }

$asus = @(Instances 'root/wmi' 'AsusAtkWmi_WMNB') | Select-Object -First 1
if ($asus) {
  $rows = @()
  foreach ($id in @(0x00110013, 0x00110014, 0x00110031, 0x00110022, 0x00110023, 0x00120094, 0x00120097, 0x00120013, 0x00120014)) {
    try {
      $r = Call $asus 'DSTS' @{ Device_ID = [uint32]$id }
      if ($null -ne $r.device_status) { $rows += ,([ordered]@{ device_id = [int64]$id; device_status = [int64]$r.device_status }) }
    } catch { }
  }
  $out.asus = [ordered]@{ dsts = $rows }
}

$acer = @(Instances 'root/wmi' 'AcerGamingFunction') | Select-Object -First 1
if (-not $acer) {
  try { $acer = @(Get-WmiObject -Namespace 'root\wmi' -Class AcerGamingFunction -ErrorAction Stop) | Select-Object -First 1 } catch { }
}
if ($acer) {
  $sys = @()
  foreach ($code in @(0x0201, 0x0601, 0x0101, 0x0A01, 0x0301)) {
    $res = $null
    foreach ($name in 'gmInput', 'Data') {
      try { $res = Call $acer 'GetGamingSysInfo' @{ $name = [uint64]$code }; break } catch { }
    }
    $sys += ,([ordered]@{ code = $code; out = (Pick $res @('gmOutput', 'Data')) })
  }
  $speeds = @()
  foreach ($i in 0, 1) {
    $res = $null
    foreach ($arg in @(@{ gmInput = [uint64]$i }, @{ Data = [uint64]$i }, @{ fanIndex = [uint32]$i })) {
      try { $res = Call $acer 'GetGamingFanSpeed' $arg; break } catch { }
    }
    $speeds += ,([ordered]@{ index = $i; out = (Pick $res @('gmOutput', 'Data', 'ReturnValue')) })
  }
  $out.acer = [ordered]@{ sysinfo = $sys; fan_speed = $speeds }
}

$out.dell = [ordered]@{
  fans = @(foreach ($i in (Instances 'root/wmi' 'Dell_Fan')) { SomeProps $i @('FanSpeed', 'CurrentFanSpeed', 'Speed', 'RPM', 'InstanceName') })
  temps = @(foreach ($i in (Instances 'root/wmi' 'Dell_TempSensor')) { SomeProps $i @('Temperature', 'CurrentTemperature', 'Temp', 'InstanceName') })
}

$out.hp = @(foreach ($c in 'HP_FanSensor', 'HP_BIOSNumericSensor') { foreach ($i in (Instances 'root/wmi' $c)) { NumProps $i } })

$lenovo = @()
foreach ($c in 'LENOVO_GAMEZONE_DATA', 'LENOVO_UTILITY_DATA', 'LENOVO_SUPERKEY_DATA', 'Lenovo_FanMethod', 'Lenovo_ThermalSensor') {
  $inst = @(Instances 'root/wmi' $c) | Select-Object -First 1
  if (-not $inst) { continue }
  $methods = @()
  try { $methods = @((Get-CimClass -Namespace 'root/wmi' -ClassName $c -ErrorAction Stop).CimClassMethods | ForEach-Object { [string]$_.Name }) } catch { }
  $calls = [ordered]@{}
  foreach ($m in 'GetIRTemp', 'GetCPUTemp', 'GetGPUTemp', 'GetCPUTemperature', 'GetGPUTemperature', 'GetTriggerTemperatureValue', 'GetFan1Speed', 'GetFan2Speed') {
    if ($methods.Count -gt 0 -and $methods -notcontains $m) { continue }
    try { $calls[$m] = Pick (Call $inst $m @{}) @('Data', 'Temperature', 'ReturnValue', 'gmOutput') } catch { }
  }
  $speeds = @()
  if ($methods.Count -eq 0 -or $methods -contains 'GetFanSpeed') {
    foreach ($i in 0, 1) {
      $res = $null
      foreach ($name in 'idx', 'Data', 'Index') {
        try { $res = Call $inst 'GetFanSpeed' @{ $name = [uint32]$i }; break } catch { }
      }
      if ($null -ne $res) { $speeds += ,([ordered]@{ index = $i; out = (Pick $res @('Data', 'ReturnValue', 'gmOutput')) }) }
    }
  }
  $lenovo += ,([ordered]@{ class = $c; methods = $methods; calls = $calls; fan_speed = $speeds })
}
$out.lenovo = $lenovo

$oem = @()
foreach ($c in 'MSI_Fan', 'MSI_ACPI', 'SGBM_WMI', 'SAMSUNG_System', 'GB_WMIACPI_Function') {
  foreach ($i in (Instances 'root/wmi' $c)) { $oem += ,([ordered]@{ class = $c; props = (NumProps $i) }) }
}
$out.oem = $oem

$out.win32_fan = @(foreach ($i in (Instances 'root/cimv2' 'Win32_Fan')) { SomeProps $i @('Name', 'DesiredSpeed', 'VariableSpeed') })
$out.acpi_zones = @(foreach ($i in (Instances 'root/wmi' 'MSAcpi_ThermalZoneTemperature')) { SomeProps $i @('CurrentTemperature') })
$out.counter_zones = @(foreach ($i in (Instances 'root/cimv2' 'Win32_PerfFormattedData_Counters_ThermalZoneInformation')) { SomeProps $i @('Name', 'HighPrecisionTemperature', 'Temperature') })

$path = Join-Path ([System.IO.Path]::GetTempPath()) ('orvooem_' + [guid]::NewGuid().ToString('N') + '.json')
[System.IO.File]::WriteAllText($path, ($out | ConvertTo-Json -Compress -Depth 8), (New-Object System.Text.UTF8Encoding $false))
$path
)PS";

fs::path from_utf8(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Python's Windows-1252 codec has no character for these bytes and refuses the text.
bool cp1252_decodes(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) return false;
  }
  return true;
}

std::string strip_blanks_and_quotes(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f\"");
  if (first == std::string_view::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n\v\f\"");
  return std::string(s.substr(first, last - first + 1));
}

std::string path_key(const fs::path& p) {
  const auto u = p.lexically_normal().u8string();
  std::string s(u.begin(), u.end());
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return platform::kIsWindows ? common::to_lower(s) : s;
}

std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace

std::string_view detail::probe_script() { return kProbeScript; }

std::string decode_ps_output(std::string_view out, std::string_view err) {
  if (out.empty()) return common::sanitize_utf8(err);
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(out[i]); };
  const bool bom16 = out.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
  const bool zeros16 = out.size() >= 4 && byte(1) == 0 && byte(3) == 0;
  if (bom16 || zeros16) {
    return common::sanitize_utf8(common::utf16le_to_utf8(bom16 ? out.substr(2) : out));
  }
  if (common::is_valid_utf8(out)) return common::strip_utf8_bom(out);
  if (cp1252_decodes(out)) return common::cp1252_to_utf8(out);
  return common::sanitize_utf8(out);
}

std::string run_ps(std::string_view script, double timeout_s, const platform::Runner& runner) {
  platform::RunOptions opts;
  opts.timeout = std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000.0));
  platform::RunResult r;
  try {
    r = runner(platform::powershell_argv(script), opts);
  } catch (const std::exception&) {
    return "";
  }
  if (!r.started() || r.status == platform::RunResult::Status::timed_out) return "";
  return decode_ps_output(r.out, r.err);
}

bool detail::is_probe_file(const fs::path& path, const fs::path& temp_dir) {
  static const common::Regex& name_re =
      *new common::Regex("orvooem_[0-9a-fA-F]{32}\\.json", common::Regex::kIgnoreCase);
  const auto name = path.filename().u8string();
  const std::string name_s(name.begin(), name.end());
  if (!name_s.starts_with("orvooem_") || !name_re.full_match(name_s)) return false;
  if (temp_dir.empty() || !path.is_absolute()) return false;
  std::error_code ec;
  const auto parent = fs::weakly_canonical(path.parent_path(), ec);
  if (ec) return false;
  const auto temp = fs::weakly_canonical(temp_dir, ec);
  if (ec || path_key(parent) != path_key(temp)) return false;
  // A link could lead the read and the delete somewhere else.
  return fs::is_regular_file(fs::symlink_status(path, ec)) && !ec;
}

Json parse_json_blob(std::string_view output, const fs::path& temp_dir) {
  const auto lines = common::split_lines(output);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string line = strip_blanks_and_quotes(*it);
    if (line.size() < 5 || common::ascii_lower(line.substr(line.size() - 5)) != ".json") continue;
    const fs::path path = from_utf8(line);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    // Only the probe's own file is read and removed: the output names it, so it is not trusted
    // to name anything else.
    if (!detail::is_probe_file(path, temp_dir)) continue;
    const auto text = read_whole(path);
    fs::remove(path, ec);
    const auto parsed = text ? common::parse_json(common::sanitize_utf8(*text)) : std::nullopt;
    if (!parsed) break;
    return parsed->is_object() ? *parsed : Json::object();
  }
  const auto open = output.find('{');
  const auto close = output.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return Json::object();
  }
  const auto parsed = common::parse_json(output.substr(open, close - open + 1));
  return parsed && parsed->is_object() ? *parsed : Json::object();
}

ProbeReadings probe_windows(const platform::Runner& runner, const fs::path& temp_dir) {
  return decode_vendor_readings(
      parse_json_blob(run_ps(detail::probe_script(), PROBE_TIMEOUT_S, runner), temp_dir));
}

}  // namespace orvo::sensors::oem
