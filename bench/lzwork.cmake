# Matching work per byte: models of the LZH and zlib level 2 matchers, checked
# against the tokens of the real streams.
find_package(ZLIB REQUIRED)
add_executable(bench_lzwork ${CMAKE_CURRENT_LIST_DIR}/lzwork.cpp)
target_compile_options(bench_lzwork PRIVATE ${ZOR_WARNINGS})
target_link_libraries(bench_lzwork PRIVATE zorcs ZLIB::ZLIB)
