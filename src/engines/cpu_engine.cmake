# The CPU test's dense maths: matrix products (OpenBLAS), FFTs (FFTW3) and SHA-256 (OpenSSL).
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
find_package(OpenSSL REQUIRED)
target_link_libraries(orvo_engines PUBLIC PkgConfig::OPENBLAS PkgConfig::FFTW3 OpenSSL::Crypto)
# Keeps the CPU worker kind in every program that links the engines (see worker_runtime.h).
target_link_options(orvo_engines INTERFACE "LINKER:--undefined=orvo_worker_kind_cpu")
