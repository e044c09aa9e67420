add_executable(u16tracedrv ${ZOR_TEST_DIR}/u16tracedrv.cpp)
target_compile_options(u16tracedrv PRIVATE ${ZOR_WARNINGS})
target_link_libraries(u16tracedrv PRIVATE zoru16)
zor_pytest(u16aux_trace ${ZOR_TEST_DIR}/test_u16trace.py)
