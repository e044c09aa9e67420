# Streaming through a small output room: the UTF methods of the code-page
# library (16 MB through 4 KiB per call) beside glibc iconv doing the same.
#   ninja -C build bench_rscputfstream && build/bench/bench_rscputfstream [MB]
add_executable(bench_rscputfstream ${CMAKE_CURRENT_LIST_DIR}/rscputfstreambench.cpp)
target_compile_options(bench_rscputfstream PRIVATE ${ZOR_WARNINGS})
target_link_libraries(bench_rscputfstream PRIVATE zorrscp)
target_include_directories(bench_rscputfstream PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
