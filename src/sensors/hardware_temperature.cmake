# The temperature chain's WMI queries, kept as PowerShell files so they can be read and tried as
# they are.
orvo_embed_text(TARGET orvo_sensors FILE scripts/cpu_temperature_libre.ps1
                SYMBOL kLibreTemperatureScript HEADER sensors/hardware_temperature_scripts.h
                NAMESPACE orvo::sensors::detail)
orvo_embed_text(TARGET orvo_sensors FILE scripts/cpu_temperature_acpi.ps1
                SYMBOL kAcpiTemperatureScript HEADER sensors/hardware_temperature_scripts.h
                NAMESPACE orvo::sensors::detail)
