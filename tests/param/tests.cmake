# Profile parameter store and the Linux settings check, end to end through
# a small driver on profile files in a temporary directory.
add_executable(param_probe ${ZOR_TEST_DIR}/param_probe.cpp)
target_compile_options(param_probe PRIVATE ${ZOR_WARNINGS})
target_link_libraries(param_probe PRIVATE zorkrn)
zor_pytest(param_test ${ZOR_TEST_DIR}/test_param.py)
set_property(TEST param_test APPEND PROPERTY ENVIRONMENT "PARAM_PROBE=$<TARGET_FILE:param_probe>")
zor_gtest(param_levels_test SOURCES ${ZOR_TEST_DIR}/param_levels_test.cpp LIBS zorkrn)
# The store when operator new fails at each allocation in turn (a
# replacement allocator of the test).
zor_gtest(param_alloc_test SOURCES ${ZOR_TEST_DIR}/param_alloc_test.cpp LIBS zorkrn)
