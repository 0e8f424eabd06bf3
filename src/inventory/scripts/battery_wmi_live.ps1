
$ErrorActionPreference = 'SilentlyContinue'
$s = Get-CimInstance -Namespace root/wmi -ClassName BatteryStatus | Select-Object -First 1
if ($s) {
  (@($s.Voltage, $s.ChargeRate, $s.DischargeRate, $s.Charging, $s.PowerOnline, $s.RemainingCapacity) |
    ForEach-Object { if ($null -eq $_) { '' } else { [string]$_ } }) -join ';'
}
