# Message-file look-ups (ErrGetTxt) beside the previous main's way of
# reading the file (getline over the whole line).
add_executable(bench_errtxt ${CMAKE_CURRENT_LIST_DIR}/errtxtbench.cpp)
target_compile_options(bench_errtxt PRIVATE ${ZOR_WARNINGS})
target_link_libraries(bench_errtxt PRIVATE zorkrn)
