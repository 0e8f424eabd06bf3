
$ErrorActionPreference = 'SilentlyContinue'
$vals = @()
foreach ($z in @(Get-CimInstance -Namespace root/wmi -ClassName MSAcpi_ThermalZoneTemperature)) {
  $c = [math]::Round($z.CurrentTemperature / 10 - 273.15, 1)
  if ($c -gt 1 -and $c -lt 120) { $vals += $c }
}
foreach ($z in @(Get-CimInstance -ClassName Win32_PerfFormattedData_Counters_ThermalZoneInformation)) {
  $raw = $null
  if ($z.HighPrecisionTemperature -gt 0) { $raw = $z.HighPrecisionTemperature }
  elseif ($z.Temperature -gt 0) { $raw = $z.Temperature }
  if ($raw) {
    $c = [math]::Round($raw / 10 - 273.15, 1)
    if ($c -gt 1 -and $c -lt 120) { $vals += $c }
  }
}
if ($vals.Count -gt 0) { ($vals | Measure-Object -Maximum).Maximum }
