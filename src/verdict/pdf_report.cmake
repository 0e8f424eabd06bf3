# The verdict sheet is drawn with libharu (Debian libhpdf-dev), which ships no CMake or pkg-config
# file of its own.
find_path(HPDF_INCLUDE_DIR hpdf.h REQUIRED)
find_library(HPDF_LIBRARY hpdf REQUIRED)
target_include_directories(orvo_verdict SYSTEM PUBLIC ${HPDF_INCLUDE_DIR})
target_link_libraries(orvo_verdict PUBLIC ${HPDF_LIBRARY})
