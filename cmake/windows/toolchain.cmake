# The Windows program: Debian's MinGW-w64 -posix compilers (std::thread and std::mutex need the
# POSIX thread model; the system alternative points at -win32) with the libraries that
# scripts/build-windows builds from Debian's sources, each in its own prefix of the cache.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER /usr/bin/x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/x86_64-w64-mingw32-windres)

# The prefixes: from the environment while scripts/build-windows builds a library, else from the
# file it writes into the clone's build folder before it configures the workbench.
if(DEFINED ENV{ORVO_WINDOWS_PREFIXES})
  string(REPLACE ":" ";" ORVO_WINDOWS_PREFIXES "$ENV{ORVO_WINDOWS_PREFIXES}")
elseif(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../../build/windows-libs.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/../../build/windows-libs.cmake)
endif()
set(CMAKE_FIND_ROOT_PATH ${ORVO_WINDOWS_PREFIXES} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefixes' own .pc files and never the host's.
set(pc "")
foreach(p IN LISTS ORVO_WINDOWS_PREFIXES)
  list(APPEND pc ${p}/lib/pkgconfig ${p}/share/pkgconfig)
endforeach()
string(REPLACE ";" ":" pc "${pc}")
set(ENV{PKG_CONFIG_LIBDIR} "${pc}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Qt's build tools (moc, uic, rcc) are the host's, of the same version as the Windows Qt.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
