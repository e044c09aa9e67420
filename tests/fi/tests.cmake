zor_gtest(fi_test THREADS SOURCES ${ZOR_TEST_DIR}/fi_test.cpp LIBS zorsi)
