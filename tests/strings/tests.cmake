zor_gtest(strings_test SOURCES ${ZOR_TEST_DIR}/bounded_test.cpp LIBS zoru16)
