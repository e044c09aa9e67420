# Network-interface handles beside a plain-socket client with the same
# framing: ping-pong latency and streaming throughput on loopback.
add_executable(bench_ni ${CMAKE_CURRENT_LIST_DIR}/nibench.cpp)
target_compile_options(bench_ni PRIVATE ${ZOR_WARNINGS})
target_link_libraries(bench_ni PRIVATE zorni zorsi)
