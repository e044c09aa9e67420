zor_gtest(nitc_test SOURCES ${ZOR_TEST_DIR}/nitc_test.cpp LIBS zorni zorsi)
