zor_gtest(u16io_num_test SOURCES ${ZOR_TEST_DIR}/u16io_num_test.cpp LIBS zoru16)
