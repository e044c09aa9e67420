zor_gtest(niwakeup_test THREADS SOURCES ${ZOR_TEST_DIR}/niwakeup_test.cpp LIBS zorni zorsi)
