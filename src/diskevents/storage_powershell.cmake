# Windows' own view of its disks is a PowerShell script kept as a file, compiled into the library
# so the inventory and its tests use exactly that text.
orvo_embed_text(TARGET orvo_diskevents FILE scripts/storage_scan.ps1 SYMBOL POWERSHELL_SCRIPT
                HEADER diskevents/storage.h NAMESPACE orvo::diskevents::detail)
