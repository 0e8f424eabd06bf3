# The BitLocker query is a PowerShell script kept as a file, compiled into the library so the
# state reader and its tests use exactly that text.
orvo_embed_text(TARGET orvo_diskevents FILE scripts/bitlocker_status.ps1 SYMBOL PS_SCRIPT
                HEADER diskevents/bitlocker_status.h NAMESPACE orvo::diskevents::detail)
