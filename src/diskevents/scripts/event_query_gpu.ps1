
$noEvents = '(?i)No events were found|NoMatchingEventsFound|Nenhum evento|nenhum evento correspondente'
$providers = @('Display','Microsoft-Windows-Display','nvlddmkm','dxgkrnl','Microsoft-Windows-DxgKrnl','amdkmdag','amdwddmg')
try {
  $ev = Get-WinEvent -FilterHashtable @{ LogName = 'System'; StartTime = $start; ProviderName = $providers }
  Emit-Events $ev 800 $true
} catch {
  try {
    $ev = Get-WinEvent -FilterHashtable @{ LogName = 'System'; StartTime = $start } -MaxEvents 200 |
      Where-Object { $providers -contains $_.ProviderName -or $_.ProviderName -match 'nvlddmkm|dxgkrnl|amdkmdag|amdwddmg|Display' }
    Emit-Events $ev 800 $true
  } catch {
    $msg = "$($_.Exception.Message) $($_.FullyQualifiedErrorId)"
    if ($msg -match $noEvents) { '{"events":[]}'; exit 0 }
    $msg = ($msg -replace '[\x00-\x1F\x7F]+', ' ').Trim()
    if ($msg.Length -gt 400) { $msg = $msg.Substring(0, 400) }
    [pscustomobject]@{ error = $msg } | ConvertTo-Json -Compress
  }
}
