zor_gtest(nidg_test SOURCES ${ZOR_TEST_DIR}/nidg_test.cpp LIBS zorni zorsi)
