
$ErrorActionPreference = 'Stop'
$propPattern = '(?i)Adapter|(^|_)AC($|_)|Watt|Power.?Supply'
$rows = @(); $errors = @()
foreach ($ns in @('root/dcim/sysman', 'root/dcim/sysman/wmisecurity', 'root/cimv2')) {
  try { $classes = @(Get-CimClass -Namespace $ns) }
  catch { $errors += ('{0}: {1}' -f $ns, $_.Exception.Message); continue }
  foreach ($c in $classes) {
    try {
      $props = @($c.CimClassProperties | Where-Object { $_.Name -match $propPattern } | ForEach-Object { $_.Name })
      if (-not ($c.CimClassName -match '(?i)Dell|DCIM|Command') -and $props.Count -eq 0) { continue }
      if ($props.Count -eq 0) { continue }
      foreach ($i in @(Get-CimInstance -Namespace $ns -ClassName $c.CimClassName)) {
        $kept = [ordered]@{}
        foreach ($p in $props) { $v = $i.$p; if ($null -ne $v -and "$v" -ne '') { $kept[$p] = $v } }
        if ($kept.Count -gt 0) { $rows += [ordered]@{ namespace = $ns; class = $c.CimClassName; properties = $kept } }
      }
    } catch { }
  }
}
[ordered]@{ rows = $rows; errors = $errors } | ConvertTo-Json -Compress -Depth 8
