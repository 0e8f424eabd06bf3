
$ErrorActionPreference = 'Stop'
$drives = @{}
try {
  foreach ($d in @(Get-CimInstance -ClassName Win32_DiskDrive -ErrorAction Stop)) {
    $drives[[string]$d.Index] = [pscustomobject]@{
      Model = $d.Model; SerialNumber = $d.SerialNumber; InterfaceType = $d.InterfaceType
      MediaType = $d.MediaType; Size = $d.Size; FirmwareRevision = $d.FirmwareRevision
    }
  }
} catch { $drives = @{} }
$physical = @(Get-PhysicalDisk | ForEach-Object {
  $p = $_
  $r = $null
  try { $r = $p | Get-StorageReliabilityCounter -ErrorAction Stop } catch { $r = $null }
  $w = $drives[[string]$p.DeviceId]
  $fw = $null
  if ($w) { $fw = $w.FirmwareRevision }
  $o = [ordered]@{
    DeviceId = $p.DeviceId
    FriendlyName = $p.FriendlyName
    SerialNumber = $p.SerialNumber
    Firmware = $fw
    MediaType = [string]$p.MediaType
    BusType = [string]$p.BusType
    Size = $p.Size
    HealthStatus = [string]$p.HealthStatus
    OperationalStatus = (@($p.OperationalStatus) | ForEach-Object { [string]$_ }) -join ', '
    Temperature = $null; PowerOnHours = $null; StartStopCycleCount = $null; Wear = $null
    ReadErrorsTotal = $null; WriteErrorsTotal = $null; ReadLatencyMax = $null; WriteLatencyMax = $null
  }
  if ($r) {
    $o.Temperature = $r.Temperature
    $o.PowerOnHours = $r.PowerOnHours
    $o.StartStopCycleCount = $r.StartStopCycleCount
    $o.Wear = $r.Wear
    $o.ReadErrorsTotal = $r.ReadErrorsTotal
    $o.WriteErrorsTotal = $r.WriteErrorsTotal
    $o.ReadLatencyMax = $r.ReadLatencyMax
    $o.WriteLatencyMax = $r.WriteLatencyMax
  }
  $o
})
$disks = @(Get-Disk | ForEach-Object {
  [ordered]@{
    Number = $_.Number
    FriendlyName = $_.FriendlyName
    SerialNumber = $_.SerialNumber
    BusType = [string]$_.BusType
    Size = $_.Size
    HealthStatus = [string]$_.HealthStatus
  }
})
[ordered]@{ Physical = $physical; Disks = $disks } | ConvertTo-Json -Compress -Depth 5
