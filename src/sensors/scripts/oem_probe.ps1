$ErrorActionPreference = 'Stop'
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
