
$ErrorActionPreference = 'SilentlyContinue'
foreach ($ns in @('root/LibreHardwareMonitor', 'root/OpenHardwareMonitor')) {
  $temps = @(Get-CimInstance -Namespace $ns -ClassName Sensor |
    Where-Object { $_.SensorType -eq 'Temperature' -and $_.Value -gt 0 })
  if ($temps.Count -gt 0) {
    $cpu = @($temps | Where-Object { $_.Name -match 'CPU|Tctl|Tdie|Package|Core' -and
      $_.Name -notmatch 'GPU|HDD|SSD|Ambient' })
    if ($cpu.Count -eq 0) { $cpu = $temps }
    ($cpu | Measure-Object -Property Value -Maximum).Maximum
    break
  }
}
