# Kernel runtime layer: storage blocks with checked trailers, runtime errors,
# the message-code printer and the session status record, one process per case.
add_executable(krnrt_probe ${ZOR_TEST_DIR}/krnrt_probe.cpp)
target_compile_options(krnrt_probe PRIVATE ${ZOR_WARNINGS})
target_link_libraries(krnrt_probe PRIVATE zorkrn)
zor_pytest(krnrt_test ${ZOR_TEST_DIR}/test_krnrt.py)
set_property(TEST krnrt_test APPEND PROPERTY ENVIRONMENT "KRNRT_PROBE=$<TARGET_FILE:krnrt_probe>")
zor_gtest(rstrio_test SOURCES ${ZOR_TEST_DIR}/rstrio_test.cpp LIBS zorkrn)
zor_gtest(krn_allocfail_test SOURCES ${ZOR_TEST_DIR}/krn_allocfail_test.cpp LIBS zorkrn)
