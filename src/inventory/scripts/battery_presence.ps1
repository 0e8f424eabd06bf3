
$ErrorActionPreference = 'SilentlyContinue'
if (Get-CimInstance -ClassName Win32_Battery) { 'YES' }
elseif (Get-CimInstance -Namespace root/wmi -ClassName BatteryStatus) { 'YES' }
else { 'NO' }
