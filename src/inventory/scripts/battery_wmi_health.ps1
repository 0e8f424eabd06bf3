
$ErrorActionPreference = 'SilentlyContinue'
$r = [ordered]@{ Name = ''; Chemistry = ''; Design = ''; Full = ''; Cycles = '' }
$b = Get-CimInstance -ClassName Win32_Battery | Select-Object -First 1
if ($b) {
  if ($b.Name) { $r.Name = [string]$b.Name }
  if ($null -ne $b.Chemistry) { $r.Chemistry = [string]$b.Chemistry }
  if ($b.DesignCapacity) { $r.Design = [string]$b.DesignCapacity }
  if ($b.FullChargeCapacity) { $r.Full = [string]$b.FullChargeCapacity }
}
$c = Get-CimInstance -Namespace root/wmi -ClassName BatteryCycleCount | Select-Object -First 1
if ($c -and $null -ne $c.CycleCount) { $r.Cycles = [string]$c.CycleCount }
$s = Get-CimInstance -Namespace root/wmi -ClassName BatteryStaticData | Select-Object -First 1
if ($s) {
  if (-not $r.Name -and $s.DeviceName) { $r.Name = [string]$s.DeviceName }
  if ($s.DesignedCapacity) { $r.Design = [string]$s.DesignedCapacity }
  if ($null -ne $s.CycleCount) { $r.Cycles = [string]$s.CycleCount }
}
$f = Get-CimInstance -Namespace root/wmi -ClassName BatteryFullChargedCapacity | Select-Object -First 1
if ($f -and $f.FullChargedCapacity) { $r.Full = [string]$f.FullChargedCapacity }
(@($r.GetEnumerator() | Where-Object { $_.Value -ne '' } | ForEach-Object { "$($_.Key)=$($_.Value)" })) -join ';'
