# Hash module beside openssl dgst and zlib's crc32 on one 1 GB file, and the
# manifest of 10,000 and 100,000 files (build, parse, compare).
find_package(ZLIB REQUIRED)
add_executable(bench_hash ${CMAKE_CURRENT_LIST_DIR}/hashbench.cpp)
target_compile_options(bench_hash PRIVATE ${ZOR_WARNINGS})
target_include_directories(bench_hash PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/snt)
target_link_libraries(bench_hash PRIVATE zorsnt ZLIB::ZLIB)
