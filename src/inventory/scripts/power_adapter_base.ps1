
$ErrorActionPreference = 'Stop'
$o = [ordered]@{ manufacturer = $null; battery_status = @(); error = $null }
$o.manufacturer = [string](Get-CimInstance -ClassName Win32_ComputerSystem | Select-Object -First 1).Manufacturer
try {
  $o.battery_status = @(Get-CimInstance -Namespace root/wmi -ClassName BatteryStatus | ForEach-Object {
    [ordered]@{ PowerOnline = $_.PowerOnline; Charging = $_.Charging; ChargeRate = $_.ChargeRate;
                DischargeRate = $_.DischargeRate; InstanceName = $_.InstanceName } })
} catch { $o.error = $_.Exception.Message }
$o | ConvertTo-Json -Compress -Depth 6
