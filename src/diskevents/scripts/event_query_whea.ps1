
$noEvents = '(?i)No events were found|NoMatchingEventsFound|Nenhum evento'
try {
  $ev = Get-WinEvent -FilterHashtable @{ LogName = 'System'; StartTime = $start; ProviderName = 'Microsoft-Windows-WHEA-Logger' }
  Emit-Events $ev 0 $false
} catch {
  if (("$($_.Exception.Message) $($_.FullyQualifiedErrorId)") -match $noEvents) { '{"events":[]}'; exit 0 }
  try {
    $ev = Get-WinEvent -FilterHashtable @{ LogName = 'System'; StartTime = $start } -MaxEvents 80 |
      Where-Object { $_.ProviderName -match 'WHEA' -or $_.Message -match 'WHEA|Machine Check|ECC' }
    Emit-Events $ev 0 $false
  } catch { '{"events":[]}' }
}
