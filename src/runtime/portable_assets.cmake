# SHA-256 for the check of tool copies that may be run with administrator rights.
find_package(OpenSSL REQUIRED)
target_link_libraries(orvo_runtime PUBLIC OpenSSL::Crypto)
