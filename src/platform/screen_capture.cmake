# The window picture's Windows side draws through GDI.
if(WIN32)
  target_link_libraries(orvo_platform PUBLIC gdi32 user32)
endif()
