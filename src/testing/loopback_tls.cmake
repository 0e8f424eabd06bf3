# The loopback HTTPS servers and the test PKI: cpp-httplib built with OpenSSL, in the test process.
find_package(OpenSSL REQUIRED)
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(orvo_testing PUBLIC PkgConfig::CPP_HTTPLIB OpenSSL::SSL OpenSSL::Crypto
                      Threads::Threads)
