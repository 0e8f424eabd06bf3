$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$rows = New-Object System.Collections.ArrayList
$source = 'Get-BitLockerVolume'
function DiskNumberOf([string]$mount) {
  $l = $mount.TrimEnd('\').TrimEnd(':')
  if ($l.Length -ne 1) { return $null }
  try { return [int]((Get-Partition -DriveLetter $l -ErrorAction Stop | Select-Object -First 1).DiskNumber) } catch { return $null }
}
try {
  Import-Module BitLocker -ErrorAction Stop -WarningAction SilentlyContinue | Out-Null
  foreach ($v in @(Get-BitLockerVolume -ErrorAction Stop)) {
    if (-not $v.MountPoint) { continue }
    $prot = ([string]$v.ProtectionStatus -match '^\s*(On|1)\s*$') -or ([string]$v.VolumeStatus -match 'Encrypted|EncryptionInProgress|EncryptionPaused')
    $types = @($v.KeyProtector | Where-Object { $_ } | ForEach-Object { [string]$_.KeyProtectorType })
    [void]$rows.Add([ordered]@{
      MountPoint = [string]$v.MountPoint; DiskNumber = (DiskNumberOf ([string]$v.MountPoint))
      VolumeStatus = [string]$v.VolumeStatus; ProtectionStatus = [string]$v.ProtectionStatus
      LockStatus = [string]$v.LockStatus; EncryptionPercentage = $v.EncryptionPercentage
      EncryptionMethod = [string]$v.EncryptionMethod; VolumeType = [string]$v.VolumeType
      KeyProtectors = $types; Protected = [bool]$prot; Source = 'Get-BitLockerVolume'
      QueryOk = $true; Detail = $null })
  }
} catch { $source = 'Get-BitLockerVolume-denied' }
if ($rows.Count -eq 0) {
  $convMap = @{ 0 = 'FullyDecrypted'; 1 = 'FullyEncrypted'; 2 = 'EncryptionInProgress'; 3 = 'DecryptionInProgress'; 4 = 'EncryptionPaused'; 5 = 'DecryptionPaused' }
  $protMap = @{ 0 = 'Off'; 1 = 'On'; 2 = 'Unknown' }
  $methMap = @{ 0 = 'None'; 1 = 'AES128Diffuser'; 2 = 'AES256Diffuser'; 3 = 'AES128'; 4 = 'AES256'; 5 = 'Hardware'; 6 = 'XtsAes128'; 7 = 'XtsAes256' }
  function MapCode($map, $n) {
    if ($null -eq $n) { return $null }
    $k = [int]$n
    if ($map.ContainsKey($k)) { return $map[$k] }
    return [string]$k
  }
  try {
    $vols = @(Get-CimInstance -Namespace 'root/CIMV2/Security/MicrosoftVolumeEncryption' -ClassName Win32_EncryptableVolume -ErrorAction Stop)
    $source = 'Win32_EncryptableVolume'
    foreach ($w in $vols) {
      $dl = [string]$w.DriveLetter
      if (-not $dl) { continue }
      if (-not $dl.EndsWith(':')) { $dl = $dl + ':' }
      $conv = $w.ConversionStatus
      $pct = 0
      try {
        $r = Invoke-CimMethod -InputObject $w -MethodName GetConversionStatus -ErrorAction Stop
        if ($r.ReturnValue -eq 0 -and $null -ne $r.ConversionStatus) { $conv = $r.ConversionStatus; $pct = $r.EncryptionPercentage }
      } catch { $pct = 0 }
      $protText = MapCode $protMap $w.ProtectionStatus
      $prot = ($protText -eq 'On') -or (@(1, 2, 4) -contains [int]$conv)
      [void]$rows.Add([ordered]@{
        MountPoint = $dl; DiskNumber = (DiskNumberOf $dl)
        VolumeStatus = (MapCode $convMap $conv); ProtectionStatus = $protText
        LockStatus = $null; EncryptionPercentage = $pct
        EncryptionMethod = (MapCode $methMap $w.EncryptionMethod); VolumeType = [string]$w.VolumeType
        KeyProtectors = @(); Protected = [bool]$prot; Source = 'Win32_EncryptableVolume'
        QueryOk = $true; Detail = $null })
    }
  } catch { $source = 'WMI-denied' }
}
if ($rows.Count -eq 0) {
  ConvertTo-Json -Compress -InputObject ([ordered]@{
    MountPoint = ''; DiskNumber = $null; VolumeStatus = $null; ProtectionStatus = $null
    LockStatus = $null; EncryptionPercentage = $null; EncryptionMethod = $null; VolumeType = $null
    KeyProtectors = @(); Protected = $null; Source = $source; QueryOk = $false
    Detail = 'BitLocker API indisponivel sem administrador' })
} else {
  ConvertTo-Json -Compress -Depth 4 -InputObject @($rows.ToArray())
}
