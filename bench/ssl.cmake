# The SSL adapter beside OpenSSL used directly: bulk MB/s and handshakes/s
# against one OpenSSL server on loopback (run: bench_ssl <libzorcrypto.so>).
find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)
add_executable(bench_ssl ${CMAKE_CURRENT_LIST_DIR}/sslbench.cpp)
target_compile_options(bench_ssl PRIVATE ${ZOR_WARNINGS})
target_include_directories(bench_ssl PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl ${PROJECT_SOURCE_DIR}/src/trace
  ${PROJECT_SOURCE_DIR}/src/si ${PROJECT_SOURCE_DIR}/src/ni ${PROJECT_SOURCE_DIR}/src/dl)
target_link_libraries(bench_ssl PRIVATE zorsec zorsi zorni OpenSSL::SSL OpenSSL::Crypto ${CMAKE_DL_LIBS} Threads::Threads)
add_dependencies(bench_ssl zorcrypto)
