# Socket select sets (poll and select forms) and the NI select set beside a
# plain epoll loop over the same loopback sockets: wait-and-dispatch cost
# per ready socket.
add_executable(bench_sel ${CMAKE_CURRENT_LIST_DIR}/selbench.cpp)
target_compile_options(bench_sel PRIVATE ${ZOR_WARNINGS})
target_link_libraries(bench_sel PRIVATE zorni zorsi)
