zor_gtest(niaclhdl_test SOURCES ${ZOR_TEST_DIR}/niaclhdl_test.cpp LIBS zorni zorsi)
