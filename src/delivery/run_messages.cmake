# The END text lists the memory-hungry applications in the engines' own wording.
target_link_libraries(orvo_delivery PUBLIC orvo_engines)
