# zcp: converts standard input to standard output between two code pages.
add_executable(zcp ${CMAKE_CURRENT_LIST_DIR}/zcp.cpp)
target_compile_options(zcp PRIVATE ${ZOR_WARNINGS})
target_link_libraries(zcp PRIVATE zorrscp)
target_include_directories(zcp PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_lean_start(zcp)
