zor_gtest(nisel_test SOURCES ${ZOR_TEST_DIR}/nisel_test.cpp LIBS zorni zorsi)
zor_gtest(nisel_load_test SLOW SOURCES ${ZOR_TEST_DIR}/nisel_load_test.cpp LIBS zorni zorsi)
