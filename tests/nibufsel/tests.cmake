zor_gtest(nibufsel_test SOURCES ${ZOR_TEST_DIR}/nibufsel_test.cpp LIBS zorni zorsi)
