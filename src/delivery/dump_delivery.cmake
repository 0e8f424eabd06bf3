# The dump's zip is written with libzip.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(orvo_delivery PUBLIC PkgConfig::LIBZIP)
if(TARGET orvo_delivery_tests)
  target_sources(orvo_delivery_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/testhelpers/loopback_smtp.cpp)
  target_compile_definitions(orvo_delivery_tests PRIVATE
    ORVO_SMTP_SERVER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/testhelpers/smtp_server.py")
endif()
