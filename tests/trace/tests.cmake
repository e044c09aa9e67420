zor_gtest(trace_test SOURCES ${ZOR_TEST_DIR}/trace_test.cpp LIBS zorkrn)
zor_gtest(thr_test SOURCES ${ZOR_TEST_DIR}/thr_test.cpp LIBS zorkrn)

# The call-stack test reads the executable's own symbol table, so its
# addresses must be the file's: built without position independence.
zor_gtest(cstack_test SOURCES ${ZOR_TEST_DIR}/cstack_test.cpp LIBS zorkrn)
set_target_properties(cstack_test PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_compile_options(cstack_test PRIVATE -g -fno-pie -fno-omit-frame-pointer)
target_link_options(cstack_test PRIVATE -no-pie)
zor_gtest(wildmatch_test SOURCES ${ZOR_TEST_DIR}/wildmatch_test.cpp LIBS zorkrn)
