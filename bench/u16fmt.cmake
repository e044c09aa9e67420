# The UTF-16 printf engine beside glibc's swprintf and snprintf on the same
# formats and values.
add_executable(bench_u16fmt ${CMAKE_CURRENT_LIST_DIR}/u16fmtbench.cpp)
target_compile_options(bench_u16fmt PRIVATE ${ZOR_WARNINGS} -Wno-format-nonliteral)
target_link_libraries(bench_u16fmt PRIVATE zoru16)
