# zcs: compresses or decompresses one file through the Cs library.
add_executable(zcs ${CMAKE_CURRENT_LIST_DIR}/zcs.cpp)
target_compile_options(zcs PRIVATE ${ZOR_WARNINGS})
target_link_libraries(zcs PRIVATE zorcs)
