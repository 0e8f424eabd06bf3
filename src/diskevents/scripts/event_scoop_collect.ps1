$ErrorActionPreference = 'SilentlyContinue'
$ProgressPreference = 'SilentlyContinue'
try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false } catch {}
$now = Get-Date
$start = $now.AddDays(-45)
$recent = $now.AddDays(-14)
function LevelName([int]$n) {
  switch ($n) {
    1 { return 'Cr' + [char]0xED + 'tico' }
    2 { return 'Erro' }
    3 { return 'Aviso' }
    4 { return 'Informa' + [char]0xE7 + [char]0xE3 + 'o' }
    5 { return 'Verbose' }
    default { return 'N' + [char]0xED + 'vel ' + $n }
  }
}
function ToEvent($e) {
  $msg = ''
  try { $msg = [string]$e.Message } catch { $msg = '' }
  if ($null -eq $msg) { $msg = '' }
  if ($msg.Length -gt 1200) {
    $cut = 1200
    if ([char]::IsHighSurrogate($msg[1199])) { $cut = 1199 }
    $msg = $msg.Substring(0, $cut) + '...'
  }
  $t = $null
  if ($e.TimeCreated) { $t = $e.TimeCreated.ToString('o') }
  [ordered]@{
    time = $t; id = [int]$e.Id; level = (LevelName ([int]$e.Level)); level_num = [int]$e.Level
    provider = [string]$e.ProviderName; log = [string]$e.LogName; message = $msg
  }
}
function Events([hashtable]$filter, [int]$max) {
  $list = @()
  try {
    $list = @(Get-WinEvent -FilterHashtable $filter -MaxEvents $max -ErrorAction Stop | ForEach-Object { ToEvent $_ })
  } catch { $list = @() }
  return ,$list
}
$cs = Get-CimInstance -ClassName Win32_ComputerSystem
$os = Get-CimInstance -ClassName Win32_OperatingSystem
$bios = Get-CimInstance -ClassName Win32_BIOS
$bb = Get-CimInstance -ClassName Win32_BaseBoard
$ram = $null
if ($cs.TotalPhysicalMemory) { $ram = [math]::Round([double]$cs.TotalPhysicalMemory / 1GB, 1) }
$boot = $null
if ($os.LastBootUpTime) { $boot = ([datetime]$os.LastBootUpTime).ToString('o') }
$machine = [ordered]@{
  computer = $env:COMPUTERNAME; user = $env:USERNAME
  manufacturer = [string]$cs.Manufacturer; model = [string]$cs.Model; total_ram_gb = $ram
  os = [string]$os.Caption; os_version = [string]$os.Version; os_build = [string]$os.BuildNumber
  last_boot = $boot
  bios = ('' + $bios.Manufacturer + ' ' + $bios.SMBIOSBIOSVersion).Trim()
  board = ('' + $bb.Manufacturer + ' ' + $bb.Product).Trim()
  collected_at = $now.ToString('o'); days_lookback = 45
}
$keyIds = @(41, 1001, 6008, 1074, 219, 7000, 7009, 7023, 7026, 7031, 7034, 10010, 1040, 1041, 55, 50, 7, 11, 51, 129, 153, 157)
$dumps = @()
if (Test-Path -LiteralPath 'C:\Windows\Minidump') {
  $dumps = @(Get-ChildItem -LiteralPath 'C:\Windows\Minidump' -Filter '*.dmp' -File -Force |
    Sort-Object LastWriteTime -Descending | Select-Object -First 20 | ForEach-Object {
      [ordered]@{ name = $_.Name; size_kb = [math]::Round($_.Length / 1KB, 1); modified = $_.LastWriteTime.ToString('o') } })
}
$memdmp = $null
$mf = Get-Item -LiteralPath 'C:\Windows\MEMORY.DMP' -Force
if ($mf) { $memdmp = [ordered]@{ name = $mf.Name; size_mb = [math]::Round($mf.Length / 1MB, 1); modified = $mf.LastWriteTime.ToString('o') } }
$measured = @()
if (Test-Path -LiteralPath 'C:\WINDOWS\Logs\MeasuredBoot') {
  $measured = @(Get-ChildItem -LiteralPath 'C:\WINDOWS\Logs\MeasuredBoot' -Filter '*.json' -File -Force |
    Where-Object { $_.Length -lt 200KB } | Sort-Object LastWriteTime -Descending | Select-Object -First 5 | ForEach-Object {
      $text = $null
      try {
        $b = [System.IO.File]::ReadAllBytes($_.FullName)
        if ($b.Length -ge 2 -and (($b[0] -eq 0xFF -and $b[1] -eq 0xFE) -or $b[1] -eq 0)) {
          $text = [System.Text.Encoding]::Unicode.GetString($b).TrimStart([char]0xFEFF)
        } else {
          $text = [System.Text.Encoding]::UTF8.GetString($b).TrimStart([char]0xFEFF)
        }
        if ($text.Length -gt 3500) { $text = $text.Substring(0, 3500) + '...' }
      } catch { $text = $null }
      [ordered]@{ name = $_.Name; modified = $_.LastWriteTime.ToString('o'); size_kb = [math]::Round($_.Length / 1KB, 1); json = $text } })
}
$result = [ordered]@{
  machine = $machine
  system_critical_error = (Events @{ LogName = 'System'; Level = 1, 2; StartTime = $start } 200)
  system_key_ids = (Events @{ LogName = 'System'; Id = $keyIds; StartTime = $start } 250)
  kernel_pnp = (Events @{ LogName = 'System'; ProviderName = 'Microsoft-Windows-Kernel-PnP'; Level = 2, 3; StartTime = $recent } 80)
  kernel_power = (Events @{ LogName = 'System'; ProviderName = 'Microsoft-Windows-Kernel-Power'; StartTime = $start } 40)
  whea = (Events @{ LogName = 'System'; ProviderName = 'Microsoft-Windows-WHEA-Logger'; StartTime = $start } 40)
  application_errors = (Events @{ LogName = 'Application'; Level = 1, 2; StartTime = $recent } 80)
  boot_markers = (Events @{ LogName = 'System'; Id = 6005, 6006, 6008, 6009, 6013, 12, 13; StartTime = $start } 40)
  minidumps = $dumps
  memory_dmp = $memdmp
  measured_boot = $measured
}
$json = ConvertTo-Json -InputObject $result -Depth 8 -Compress
$path = Join-Path $env:TEMP ('orvoscoop_' + [guid]::NewGuid().ToString('N') + '.json')
[System.IO.File]::WriteAllText($path, $json, (New-Object System.Text.UTF8Encoding $false))
Write-Output $path
