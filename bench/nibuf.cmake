# Buffered network-interface handles beside a plain-socket writer with the
# same framing: streaming small messages to a sink on loopback.
add_executable(bench_nibuf ${CMAKE_CURRENT_LIST_DIR}/nibufbench.cpp)
target_compile_options(bench_nibuf PRIVATE ${ZOR_WARNINGS})
target_link_libraries(bench_nibuf PRIVATE zorni zorsi)
