# The battery readers and the battery report parse powercfg's XML.
find_package(pugixml REQUIRED)
target_link_libraries(orvo_inventory PUBLIC pugixml::pugixml)
