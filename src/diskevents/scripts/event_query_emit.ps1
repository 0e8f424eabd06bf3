
function Emit-Events($ev, $cut, $ws) {
  $list = @()
  foreach ($e in @($ev)) {
    if ($null -eq $e) { continue }
    $m = ''
    try { $m = [string]$e.Message } catch { $m = '' }
    $m = ($m -replace '[\x00-\x1F\x7F]+', ' ')
    if ($ws) { $m = ($m -replace '\s+', ' ') }
    $m = $m.Trim()
    if ($cut -gt 0 -and $m.Length -gt $cut) { $m = $m.Substring(0, $cut) }
    $t = $null
    if ($e.TimeCreated) { $t = $e.TimeCreated.ToString('o') }
    $list += [pscustomobject]@{ record_id = $e.RecordId; time = $t; provider = [string]$e.ProviderName;
      id = $e.Id; level = [string]$e.LevelDisplayName; message = $m }
  }
  [pscustomobject]@{ events = $list } | ConvertTo-Json -Compress -Depth 4
}
