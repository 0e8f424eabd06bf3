# The back-ends' WMI queries, kept as PowerShell files so they can be read and tried as they are.
orvo_embed_text(TARGET orvo_sensors FILE scripts/backends_libre_wmi.ps1 SYMBOL kLibreWmiScript
                HEADER sensors/sensor_backends_scripts.h NAMESPACE orvo::sensors::detail)
orvo_embed_text(TARGET orvo_sensors FILE scripts/backends_asus_fans.ps1 SYMBOL kAsusFansScript
                HEADER sensors/sensor_backends_scripts.h NAMESPACE orvo::sensors::detail)
