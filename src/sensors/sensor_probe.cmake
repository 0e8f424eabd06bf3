# The capture's WMI dump, kept as a PowerShell file so it can be read and tried as it is. Keep
# double quotes out of it: the whole text travels as one command-line argument.
orvo_embed_text(TARGET orvo_sensors FILE scripts/sensor_capture.ps1 SYMBOL kCaptureScript
                HEADER sensors/sensor_probe_scripts.h NAMESPACE orvo::sensors::sensor_probe::detail)
