# Compression benchmark: the Cs LZH method beside zlib on the same 64 KiB pieces.
find_package(ZLIB REQUIRED)
add_executable(bench_compress ${CMAKE_CURRENT_LIST_DIR}/csbench.cpp)
target_compile_options(bench_compress PRIVATE ${ZOR_WARNINGS})
target_link_libraries(bench_compress PRIVATE zorcs ZLIB::ZLIB)
