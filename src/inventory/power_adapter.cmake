# The adapter reader's WMI queries, kept as PowerShell files so they can be read and tried as
# they are.
orvo_embed_text(TARGET orvo_inventory FILE scripts/power_adapter_base.ps1 SYMBOL kAdapterBaseScript
                HEADER inventory/power_adapter_scripts.h NAMESPACE orvo::inventory::detail)
orvo_embed_text(TARGET orvo_inventory FILE scripts/power_adapter_discovery.ps1
                SYMBOL kAdapterDiscoveryScript HEADER inventory/power_adapter_scripts.h
                NAMESPACE orvo::inventory::detail)
