zor_gtest(fi_test SOURCES ${ZOR_TEST_DIR}/fi_test.cpp LIBS zorsi)
