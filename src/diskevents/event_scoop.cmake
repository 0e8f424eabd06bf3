# The event-log collection is a PowerShell script kept as a file, compiled into the library so the
# collector and its tests use exactly that text.
orvo_embed_text(TARGET orvo_diskevents FILE scripts/event_scoop_collect.ps1 SYMBOL PS_COLLECT
                HEADER diskevents/event_scoop.h NAMESPACE orvo::diskevents::detail)
