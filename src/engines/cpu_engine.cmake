# The CPU test's dense maths: matrix products (OpenBLAS), FFTs (FFTW3) and SHA-256 (OpenSSL).
# The RAM test's load phase uses the same OpenBLAS for its matrix products.
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
find_package(OpenSSL REQUIRED)
# OpenBLAS is opened at run time (engines/blas.h): only its headers are used here.
target_include_directories(orvo_engines SYSTEM PUBLIC ${OPENBLAS_INCLUDE_DIRS})
target_link_libraries(orvo_engines PUBLIC PkgConfig::FFTW3 OpenSSL::Crypto ${CMAKE_DL_LIBS})
