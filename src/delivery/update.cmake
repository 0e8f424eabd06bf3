# The update package is a zip archive.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(orvo_delivery PUBLIC PkgConfig::LIBZIP)
