zor_gtest(u16str_test SOURCES ${ZOR_TEST_DIR}/u16str_test.cpp LIBS zoru16)
