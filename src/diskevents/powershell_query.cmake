# The fixed parts of the watchers' event queries are PowerShell kept as files; only the head with
# the start time is written at run time.
orvo_embed_text(TARGET orvo_diskevents FILE scripts/event_query_emit.ps1 SYMBOL EVENT_QUERY_EMIT
                HEADER diskevents/event_query_scripts.h NAMESPACE orvo::diskevents::detail)
orvo_embed_text(TARGET orvo_diskevents FILE scripts/event_query_whea.ps1 SYMBOL EVENT_QUERY_WHEA
                HEADER diskevents/event_query_scripts.h NAMESPACE orvo::diskevents::detail)
orvo_embed_text(TARGET orvo_diskevents FILE scripts/event_query_gpu.ps1 SYMBOL EVENT_QUERY_GPU
                HEADER diskevents/event_query_scripts.h NAMESPACE orvo::diskevents::detail)
