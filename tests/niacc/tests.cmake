zor_gtest(niacc_test SOURCES ${ZOR_TEST_DIR}/niacc_test.cpp LIBS zorni zorsi)
