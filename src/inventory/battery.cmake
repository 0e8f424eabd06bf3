# The battery readers and the battery report parse powercfg's XML.
find_package(pugixml REQUIRED)
target_link_libraries(orvo_inventory PUBLIC pugixml::pugixml)

# The readers' WMI queries, kept as PowerShell files so they can be read and tried as they are.
orvo_embed_text(TARGET orvo_inventory FILE scripts/battery_wmi_health.ps1 SYMBOL kWmiHealthScript
                HEADER inventory/battery_scripts.h NAMESPACE orvo::inventory::detail)
orvo_embed_text(TARGET orvo_inventory FILE scripts/battery_wmi_live.ps1 SYMBOL kWmiLiveScript
                HEADER inventory/battery_scripts.h NAMESPACE orvo::inventory::detail)
orvo_embed_text(TARGET orvo_inventory FILE scripts/battery_presence.ps1 SYMBOL kPresenceScript
                HEADER inventory/battery_scripts.h NAMESPACE orvo::inventory::detail)
