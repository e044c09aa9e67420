zor_gtest(nisel_test SOURCES ${ZOR_TEST_DIR}/nisel_test.cpp LIBS zorni zorsi)
