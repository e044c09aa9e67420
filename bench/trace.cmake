# Trace pattern matcher on long lines beside fnmatch.
add_executable(bench_wildmatch ${CMAKE_CURRENT_LIST_DIR}/wildbench.cpp)
target_compile_options(bench_wildmatch PRIVATE ${ZOR_WARNINGS})
target_link_libraries(bench_wildmatch PRIVATE zorkrn)
