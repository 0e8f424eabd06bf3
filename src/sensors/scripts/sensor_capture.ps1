$ErrorActionPreference = 'SilentlyContinue'
$ProgressPreference = 'SilentlyContinue'
try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false } catch { }

function Text($v) { if ($null -eq $v) { return $null }; return [string]$v }
function PosNum($v) {
  if ($null -eq $v -or $v -is [bool]) { return $false }
  $d = $v -as [double]
  return ($null -ne $d -and $d -gt 0)
}
function Celsius($raw) { return [math]::Round(([double]$raw) / 10 - 273.15, 1) }
function Instances([string]$ns, [string]$cls) {
  try { return @(Get-CimInstance -Namespace $ns -ClassName $cls -ErrorAction Stop) } catch { return @() }
}
function PropMap($inst, [string]$skip, [bool]$bytes) {
  $m = [ordered]@{}
  if ($null -eq $inst) { return $m }
  foreach ($p in $inst.PSObject.Properties) {
    if ($p.Name -match $skip) { continue }
    $v = $null
    try { $v = $p.Value } catch { continue }
    if ($null -eq $v) { continue }
    if ($bytes -and $v -is [byte[]]) { $m[$p.Name] = 'bytes[' + $v.Length + ']'; continue }
    $m[$p.Name] = [string]$v
  }
  return $m
}
function MethodNames([string]$ns, [string]$cls) {
  $names = @()
  try { $names = @((Get-CimClass -Namespace $ns -ClassName $cls -ErrorAction Stop).CimClassMethods | ForEach-Object { $_.Name }) } catch { }
  if ($names.Count -eq 0) {
    try { $names = @(([wmiclass]('root\wmi:' + $cls)).Methods | ForEach-Object { $_.Name }) } catch { }
  }
  return ,$names
}
function CallMethod($inst, [string]$method, $arguments) {
  if ($inst -is [Microsoft.Management.Infrastructure.CimInstance]) {
    if ($null -eq $arguments) { return Invoke-CimMethod -InputObject $inst -MethodName $method -ErrorAction Stop }
    return Invoke-CimMethod -InputObject $inst -MethodName $method -Arguments $arguments -ErrorAction Stop
  }
  $in = $inst.GetMethodParameters($method)
  if ($null -ne $arguments) { foreach ($k in $arguments.Keys) { $in[$k] = $arguments[$k] } }
  return $inst.InvokeMethod($method, $in, $null)
}
function OutValue($res, [string[]]$names) {
  if ($null -eq $res) { return $null }
  foreach ($n in $names) {
    $v = $null
    try { $v = $res.$n } catch { }
    if ($null -ne $v) { return ,$v }
  }
  return $null
}
function PresentName($res, [string[]]$names) {
  if ($null -eq $res) { return $null }
  foreach ($n in $names) { if ($null -ne $res.PSObject.Properties[$n]) { return $n } }
  return $null
}
function Hex([uint64]$v) { return '0x' + $v.ToString('X') }

# Identity
$cs = Instances 'root/cimv2' 'Win32_ComputerSystem' | Select-Object -First 1
$bios = Instances 'root/cimv2' 'Win32_BIOS' | Select-Object -First 1
$bb = Instances 'root/cimv2' 'Win32_BaseBoard' | Select-Object -First 1
$csp = Instances 'root/cimv2' 'Win32_ComputerSystemProduct' | Select-Object -First 1
$os = Instances 'root/cimv2' 'Win32_OperatingSystem' | Select-Object -First 1
$isAdmin = $false
try {
  $principal = New-Object Security.Principal.WindowsPrincipal([Security.Principal.WindowsIdentity]::GetCurrent())
  $isAdmin = [bool]$principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)
} catch { }
$identity = [ordered]@{
  manufacturer = Text $cs.Manufacturer
  model = Text $cs.Model
  system_sku = Text $cs.SystemSKUNumber
  bios_version = Text $bios.SMBIOSBIOSVersion
  bios_serial = Text $bios.SerialNumber
  board_product = Text $bb.Product
  board_manufacturer = Text $bb.Manufacturer
  board_version = Text $bb.Version
  board_serial = Text $bb.SerialNumber
  csp_name = Text $csp.Name
  csp_version = Text $csp.Version
  csp_identifying_number = Text $csp.IdentifyingNumber
  os = Text $os.Caption
  os_build = Text $os.BuildNumber
  captured_at = (Get-Date).ToString('yyyy-MM-ddTHH:mm:ss')
  is_admin = $isAdmin
}

# Generic fans and thermal zones
$win32Fan = @()
foreach ($f in (Instances 'root/cimv2' 'Win32_Fan')) {
  $win32Fan += [ordered]@{
    Name = Text $f.Name; DeviceID = Text $f.DeviceID; Status = Text $f.Status
    DesiredSpeed = $f.DesiredSpeed; VariableSpeed = $f.VariableSpeed; ActiveCooling = $f.ActiveCooling
    stub = -not ((PosNum $f.DesiredSpeed) -or (PosNum $f.VariableSpeed))
  }
}
$acpiThermal = @()
foreach ($z in (Instances 'root/wmi' 'MSAcpi_ThermalZoneTemperature')) {
  $c = $null
  if ($null -ne ($z.CurrentTemperature -as [double])) { $c = Celsius $z.CurrentTemperature }
  $critC = $null
  if (PosNum $z.CriticalTripPoint) { $critC = Celsius $z.CriticalTripPoint }
  $acpiThermal += [ordered]@{
    InstanceName = Text $z.InstanceName; CurrentTemperature_raw = $z.CurrentTemperature
    celsius = $c; stub = ($null -eq $c -or $c -lt 18.0)
    CriticalTripPoint_raw = $z.CriticalTripPoint; CriticalTripPoint_c = $critC
  }
}
$perfThermal = @()
foreach ($t in (Instances 'root/cimv2' 'Win32_PerfFormattedData_Counters_ThermalZoneInformation')) {
  # HighPrecisionTemperature is in tenths of a kelvin, Temperature in whole kelvins.
  $raw = $t.Temperature
  $tenths = $false
  if ($null -ne $t.HighPrecisionTemperature) { $raw = $t.HighPrecisionTemperature; $tenths = $true }
  if (-not (PosNum $raw)) { continue }
  if ($tenths) { $c = Celsius $raw } else { $c = [math]::Round([double]$raw - 273.15, 1) }
  $perfThermal += [ordered]@{ Name = Text $t.Name; raw = $raw; celsius = $c; stub = ($c -lt 18.0) }
}

# Class inventory
$allWmi = @()
try { $allWmi = @(Get-CimClass -Namespace root/wmi -ErrorAction Stop | ForEach-Object { $_.CimClassName }) } catch { }
$classNames = @($allWmi | Where-Object {
    ($_ -match '^(Lenovo|Acer|Asus|ATK|Dell|HP|Battery|MSAcpi|Thermal|Fan)' -or
     $_ -match 'Gaming|Predator|Nitro|Gamezone|Utility|EmbeddedController|EC_|ThermalZone|FanMethod|FanSpeed') -and
    $_ -notmatch '^MSNdis|^Msft|^MSiSCSI|^Sam|^Kerb|^TcpIp|^Wifi|^Ipsec|^Bcd'
  } | Sort-Object -Unique)
$lenovoClasses = @($allWmi | Where-Object { $_ -like 'Lenovo*' } | Sort-Object -Unique)
$namespaces = @()
foreach ($ns in @('root/Lenovo', 'root/Lenovo_Gaming', 'root/WMI')) {
  $found = @()
  try { $found = @(Get-CimClass -Namespace $ns -ErrorAction Stop | ForEach-Object { $_.CimClassName } | Where-Object { $_ -match 'Fan|Thermal|Temp|Game|Battery|Sensor' }) } catch { }
  if ($found.Count -gt 0) { $namespaces += [ordered]@{ namespace = $ns; classes = @($found | Select-Object -First 40) } }
}

# Batteries
$batteryTemperature = [ordered]@{ present = $false; instance_count = 0; error = $null; samples = @() }
try {
  $bt = @(Get-CimInstance -Namespace root/wmi -ClassName BatteryTemperature -ErrorAction Stop)
  $batteryTemperature.present = $bt.Count -gt 0
  $batteryTemperature.instance_count = $bt.Count
  $samples = @()
  foreach ($i in ($bt | Select-Object -First 8)) {
    $m = PropMap $i 'CimClass|CimInstance|CimSystem|PSComputer' $false
    if ($m.Count -gt 0) { $samples += $m }
  }
  $batteryTemperature.samples = $samples
} catch { $batteryTemperature.error = $_.Exception.Message }
$lenovoBattery = [ordered]@{ present = $false; instance_count = 0; rows = @(); error = $null }
try {
  $lb = @(Get-CimInstance -Namespace root/wmi -ClassName Lenovo_BatteryInformation -ErrorAction Stop)
  $lenovoBattery.present = $lb.Count -gt 0
  $lenovoBattery.instance_count = $lb.Count
  $rows = @()
  foreach ($i in $lb) {
    $m = PropMap $i 'CimClass|CimInstance|CimSystem|PSComputer' $true
    if ($m.Count -gt 0) { $rows += $m }
  }
  $lenovoBattery.rows = $rows
} catch { $lenovoBattery.error = $_.Exception.Message }

# Acer
$acer = [ordered]@{ present = $false }
$ai = Instances 'root/wmi' 'AcerGamingFunction' | Select-Object -First 1
if ($null -eq $ai) {
  try { $ai = @(Get-WmiObject -Namespace root\wmi -Class AcerGamingFunction -ErrorAction Stop) | Select-Object -First 1 } catch { }
}
if ($null -ne $ai) {
  $acer.present = $true
  $acer.instance = Text $ai.InstanceName
  $props = [ordered]@{}
  foreach ($p in $ai.PSObject.Properties) {
    if (@('CimClass', 'CimInstanceProperties', 'CimSystemProperties', 'PSComputerName') -contains $p.Name) { continue }
    try { $props[$p.Name] = [string]$p.Value } catch { $props[$p.Name] = '(err)' }
  }
  $acer.properties = $props
  $acer.methods = MethodNames 'root/wmi' 'AcerGamingFunction'
  $fanRows = @()
  for ($i = 0; $i -le 7; $i++) {
    $row = [ordered]@{ index = $i; ok = $false }
    foreach ($an in @('fanIndex', 'gmInput', 'Data', 'index', 'FanIndex')) {
      try {
        $res = CallMethod $ai 'GetGamingFanSpeed' @{ $an = [uint32]$i }
        $row.ok = $true
        $row.arg = $an
        # The first output the result has, even when it is empty: a status code further down the
        # list is not a fan reading.
        $v = $null
        $out = PresentName $res @('gmOutput', 'Data', 'ReturnValue')
        if ($null -ne $out) { $v = $res.$out }
        $raw = $null
        try { $raw = [uint64]$v } catch { }
        if ($null -ne $v -and $null -ne $raw) {
          $row.raw = $raw
          $row.raw_hex = Hex $raw
          $row.byte0 = $raw -band [uint64]0xFF
          $row.byte1 = ($raw -shr 8) -band [uint64]0xFF
          $row.low16 = $raw -band [uint64]0xFFFF
          $row.mid16 = ($raw -shr 8) -band [uint64]0xFFFF
        }
        break
      } catch { $row['err_' + $an] = $_.Exception.Message }
    }
    $fanRows += $row
  }
  $acer.GetGamingFanSpeed = $fanRows
  $sysRows = @()
  foreach ($code in @(0x0001, 0x0101, 0x0201, 0x0301, 0x0401, 0x0501, 0x0601, 0x0701, 0x0801, 0x0901, 0x0A01, 0x0010, 0x0020)) {
    $row = [ordered]@{ code = $code; code_hex = '0x' + $code.ToString('X4'); ok = $false }
    foreach ($an in @('gmInput', 'Data')) {
      try {
        $res = CallMethod $ai 'GetGamingSysInfo' @{ $an = [uint64]$code }
        $row.ok = $true
        $row.arg = $an
        $v = OutValue $res @('gmOutput', 'Data', 'ReturnValue')
        $raw = $null
        try { $raw = [uint64]$v } catch { }
        if ($null -ne $v -and $null -ne $raw) {
          $row.raw = $raw
          $row.raw_hex = Hex $raw
          $row.mid16 = ($raw -shr 8) -band [uint64]0xFFFF
          $row.low16 = $raw -band [uint64]0xFFFF
        }
        break
      } catch { $row['err_' + $an] = $_.Exception.Message }
    }
    $sysRows += $row
  }
  $acer.GetGamingSysInfo = $sysRows
}

# ASUS
$asus = [ordered]@{ present = $false }
$ak = Instances 'root/wmi' 'AsusAtkWmi_WMNB' | Select-Object -First 1
if ($null -ne $ak) {
  $asus.present = $true
  $dsts = @()
  foreach ($id in @(0x00110012, 0x00110013, 0x00110014, 0x00110015, 0x00110022, 0x00110023, 0x00110031, 0x00120013, 0x00120014, 0x00120094, 0x00120097)) {
    $row = [ordered]@{ device_id = $id; device_id_hex = '0x' + ([uint32]$id).ToString('X8'); ok = $false }
    try {
      $res = CallMethod $ak 'DSTS' @{ Device_ID = [uint32]$id }
      $v = OutValue $res @('device_status')
      $st = $null
      if ($null -ne $v) { $st = [uint64]$v }
      $row.ok = $true
      if ($null -ne $st) {
        $row.device_status = $st
        $row.device_status_hex = '0x' + $st.ToString('X8')
        $row.low16 = $st -band [uint64]0xFFFF
      }
    } catch { $row.err = $_.Exception.Message }
    $dsts += $row
  }
  $asus.dsts = $dsts
}

# Lenovo
$lenovo = [ordered]@{ present = $false; classes = @() }
$ecRpm = $false
$lenovoEntries = @()
$lenovoMethods = @('GetIRTemp', 'GetCPUTemp', 'GetGPUTemp', 'GetCPUTemperature', 'GetGPUTemperature', 'GetFanList', 'GetFanCount', 'GetFan1Speed', 'GetFan2Speed', 'GetFanMaxSpeed', 'GetSmartFanMode', 'GetThermalMode', 'GetCPUFrequency', 'GetFanSpeed', 'GetGPUPow', 'GetProductInfo', 'GetTriggerTemperatureValue')
foreach ($cn in @('LENOVO_GAMEZONE_DATA', 'LENOVO_UTILITY_DATA', 'Lenovo_FanMethod', 'Lenovo_ThermalSensor', 'LENOVO_SUPERKEY_DATA')) {
  $inst = Instances 'root/wmi' $cn | Select-Object -First 1
  if ($null -eq $inst) { continue }
  $methods = MethodNames 'root/wmi' $cn
  $calls = @()
  foreach ($m in $lenovoMethods) {
    if ($methods.Count -gt 0 -and $methods -notcontains $m) { continue }
    if ($m -eq 'GetFanSpeed') {
      for ($idx = 0; $idx -le 3; $idx++) {
        $row = [ordered]@{ method = $m; index = $idx; ok = $false }
        foreach ($an in @('idx', 'Data', 'Index', 'fanIndex')) {
          try {
            $res = CallMethod $inst $m @{ $an = [uint32]$idx }
            $v = OutValue $res @('Data', 'ReturnValue', 'gmOutput')
            $row.ok = $true
            $row.arg = $an
            $row.value = $v
            $row.value_s = Text $v
            break
          } catch { $row['err_' + $an] = $_.Exception.Message }
        }
        $calls += $row
      }
      continue
    }
    $row = [ordered]@{ method = $m; ok = $false }
    try {
      $res = CallMethod $inst $m $null
      $v = OutValue $res @('Data', 'ReturnValue', 'gmOutput', 'Temperature')
      $row.ok = $true
      $row.value = $v
      $row.value_s = Text $v
    } catch { $row.err = $_.Exception.Message }
    $calls += $row
  }
  foreach ($call in $calls) {
    if ($call.ok -and $call.method -like '*Fan*' -and (PosNum $call.value)) { $ecRpm = $true }
  }
  $lenovoEntries += [ordered]@{ class = $cn; instance = Text $inst.InstanceName; methods = $methods; calls = $calls }
}
$lenovo.present = $lenovoEntries.Count -gt 0
$lenovo.classes = $lenovoEntries
$ecNote = 'Sem Gamezone/EC fan methods'
if ($ecRpm) { $ecNote = 'Gamezone/EC expoe RPM ou %' } elseif ($lenovo.present) { $ecNote = 'Gamezone presente mas sem tach (ex.: 81JN) ' + [char]0x2014 + ' aceitavel' }
$lenovoInventory = [ordered]@{ root_wmi_classes = $lenovoClasses; namespaces = $namespaces; ec_rpm_available = $ecRpm; ec_rpm_note = $ecNote }

# Dell
$dellFan = @()
foreach ($d in (Instances 'root/wmi' 'Dell_Fan')) { $dellFan += PropMap $d 'Cim|PSComputer' $false }

# Samples of every other interesting class
$skipSamples = @('AcerGamingFunction', 'AsusAtkWmi_WMNB', 'Lenovo_BatteryInformation', 'BatteryTemperature', 'MSAcpi_ThermalZoneTemperature')
$wmiSamples = [ordered]@{}
foreach ($cn in $classNames) {
  if ($skipSamples -contains $cn) { continue }
  $inst = @(Instances 'root/wmi' $cn | Select-Object -First 3)
  if ($inst.Count -eq 0) { continue }
  $maps = @()
  foreach ($i in $inst) { $maps += PropMap $i 'CimClass|CimInstance|CimSystem|PSComputer' $true }
  $wmiSamples[$cn] = $maps
}

$dump = [ordered]@{
  identity = $identity
  win32_fan = $win32Fan
  acpi_thermal = $acpiThermal
  perf_thermal = $perfThermal
  wmi_class_names = $classNames
  lenovo_inventory = $lenovoInventory
  battery_temperature = $batteryTemperature
  lenovo_battery_information = $lenovoBattery
  acer_gaming = $acer
  asus_atk = $asus
  lenovo_gamezone = $lenovo
  dell_fan = $dellFan
  wmi_samples = $wmiSamples
}
$dump | ConvertTo-Json -Depth 8 -Compress
