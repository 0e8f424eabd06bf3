# The CIM queries of the Windows inventory, kept as PowerShell files so they can be read and tried
# as they are. Each file is one line without a final line feed; keep it so, as the text is sent
# byte for byte.
orvo_embed_text(TARGET orvo_inventory FILE scripts/cim_cpu.ps1 SYMBOL kCpuScript
                HEADER inventory/system_inventory.h NAMESPACE orvo::inventory)
orvo_embed_text(TARGET orvo_inventory FILE scripts/cim_memory.ps1 SYMBOL kMemoryScript
                HEADER inventory/system_inventory.h NAMESPACE orvo::inventory)
orvo_embed_text(TARGET orvo_inventory FILE scripts/cim_memory_array.ps1 SYMBOL kMemoryArrayScript
                HEADER inventory/system_inventory.h NAMESPACE orvo::inventory)
orvo_embed_text(TARGET orvo_inventory FILE scripts/cim_video.ps1 SYMBOL kVideoScript
                HEADER inventory/system_inventory.h NAMESPACE orvo::inventory)
orvo_embed_text(TARGET orvo_inventory FILE scripts/cim_board.ps1 SYMBOL kBoardScript
                HEADER inventory/system_inventory.h NAMESPACE orvo::inventory)
