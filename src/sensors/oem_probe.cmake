# The vendor probe's WMI script, kept as a PowerShell file so it can be read and tried as it is.
orvo_embed_text(TARGET orvo_sensors FILE scripts/oem_probe.ps1 SYMBOL kProbeScript
                HEADER sensors/oem_probe_scripts.h NAMESPACE orvo::sensors::oem::detail)
