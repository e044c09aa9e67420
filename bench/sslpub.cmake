# TLS client through the SSL layer's public calls beside OpenSSL used
# directly, against one OpenSSL server thread on loopback: handshakes/s and
# bulk MB/s.   ./build/bench/bench_sslpub build/src/zorcrypto/libzorcrypto.so
find_package(OpenSSL 3 REQUIRED)
add_executable(bench_sslpub ${CMAKE_CURRENT_LIST_DIR}/sslpubbench.cpp)
target_compile_options(bench_sslpub PRIVATE ${ZOR_WARNINGS})
target_include_directories(bench_sslpub PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl)
target_compile_definitions(bench_sslpub PRIVATE ZOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(bench_sslpub PRIVATE zorsec zorni zorsi OpenSSL::SSL OpenSSL::Crypto)
add_dependencies(bench_sslpub zorcrypto)
