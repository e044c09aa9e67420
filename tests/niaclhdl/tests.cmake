zor_gtest(niaclhdl_test SOURCES ${ZOR_TEST_DIR}/niaclhdl_test.cpp LIBS zorni zorsi)
zor_gtest(niacl_allocfail_test SOURCES ${ZOR_TEST_DIR}/niacl_allocfail_test.cpp LIBS zorni zorsi)
zor_gtest(niacl_shared_test THREADS SOURCES ${ZOR_TEST_DIR}/niacl_shared_test.cpp LIBS zorni zorsi)
