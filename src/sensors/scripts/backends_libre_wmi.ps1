$ErrorActionPreference = 'SilentlyContinue'
foreach ($ns in @('root/LibreHardwareMonitor', 'root/OpenHardwareMonitor')) {
  $sensors = @(Get-CimInstance -Namespace $ns -ClassName Sensor -ErrorAction SilentlyContinue)
  if ($sensors.Count -eq 0) { continue }
  $rows = @(foreach ($s in $sensors) {
    $v = $s.Value
    if ($null -ne $v -and [double]::IsNaN([double]$v)) { $v = $null }
    [ordered]@{ SensorType = [string]$s.SensorType; Name = [string]$s.Name; Value = $v; Parent = [string]$s.Parent }
  })
  [ordered]@{ namespace = $ns; sensors = $rows } | ConvertTo-Json -Compress -Depth 5
  break
}
