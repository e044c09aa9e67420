zor_gtest(trace_test SOURCES ${ZOR_TEST_DIR}/trace_test.cpp LIBS zorkrn)
zor_gtest(thr_test SOURCES ${ZOR_TEST_DIR}/thr_test.cpp LIBS zorkrn)

# The call-stack test is built position independent like the tool itself,
# so the dump must relocate the symbol values of the executable's file.
zor_gtest(cstack_test SOURCES ${ZOR_TEST_DIR}/cstack_test.cpp LIBS zorkrn)
target_compile_options(cstack_test PRIVATE -g -fno-omit-frame-pointer)
zor_gtest(wildmatch_test SOURCES ${ZOR_TEST_DIR}/wildmatch_test.cpp LIBS zorkrn)
zor_gtest(trace_allocfail_test SOURCES ${ZOR_TEST_DIR}/trace_allocfail_test.cpp LIBS zorkrn)
