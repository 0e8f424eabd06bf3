$ErrorActionPreference = 'Stop'
$o = Get-CimInstance -Namespace root/wmi -ClassName AsusAtkWmi_WMNB | Select-Object -First 1
if (-not $o) { exit 0 }
$rows = @()
foreach ($id in @(0x00110013, 0x00110014, 0x00110031)) {
  try {
    $r = Invoke-CimMethod -InputObject $o -MethodName DSTS -Arguments @{ Device_ID = [uint32]$id }
    if ($null -ne $r.device_status) { $rows += ,([ordered]@{ device_id = [int64]$id; device_status = [int64]$r.device_status }) }
  } catch { }
}
[ordered]@{ dsts = $rows } | ConvertTo-Json -Compress -Depth 3
